#include "imaging/ImagingEngines.h"

#include "imaging/ModuleLoader.h"

#include <QMutex>

namespace {

QMutex g_mutex;
const ImagingEngineFactory* g_linked = nullptr;
const ImagingEngineFactory* g_loaded = nullptr;

} // namespace

namespace ImagingEngines {

QString moduleFileName()
{
    return QStringLiteral("imaging-engines.so");
}

const ImagingEngineFactory* get(QString* error)
{
    QMutexLocker lock(&g_mutex);
    if (g_linked)
        return g_linked;
    if (g_loaded)
        return g_loaded;
    using Entry = const ImagingEngineFactory* (*)();
    const auto entry =
        reinterpret_cast<Entry>(ModuleLoader::resolve(moduleFileName(), TAV_IMAGING_ENGINES_SYMBOL, error));
    if (!entry)
        return nullptr;
    g_loaded = entry();
    return g_loaded;
}

void useLinked(const ImagingEngineFactory* engines)
{
    QMutexLocker lock(&g_mutex);
    g_linked = engines;
}

QImage lanczosResize(const QImage& image, double scale)
{
    const ImagingEngineFactory* engines = get();
    return engines ? engines->lanczosResize(image, scale) : QImage();
}

} // namespace ImagingEngines
