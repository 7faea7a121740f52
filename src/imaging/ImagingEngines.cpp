#include "imaging/ImagingEngines.h"

#include "core/ModuleLoader.h"

namespace {

ModuleFactory& module()
{
    static ModuleFactory factory(QStringLiteral("imaging-engines.so"), TAV_IMAGING_ENGINES_SYMBOL);
    return factory;
}

} // namespace

namespace ImagingEngines {

QString moduleFileName()
{
    return module().fileName();
}

const ImagingEngineFactory* get(QString* error)
{
    return static_cast<const ImagingEngineFactory*>(module().get(error));
}

void useLinked(const ImagingEngineFactory* engines)
{
    module().useLinked(engines);
}

QImage lanczosResize(const QImage& image, double scale)
{
    const ImagingEngineFactory* engines = get();
    return engines ? engines->lanczosResize(image, scale) : QImage();
}

} // namespace ImagingEngines
