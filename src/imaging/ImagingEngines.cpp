/*
 * Holds the one shared loader for the imaging engines module and passes Lanczos scaling on to it.
 */
#include "imaging/ImagingEngines.h"

TypedModule<ImagingEngineFactory>& imagingEngines()
{
    static TypedModule<ImagingEngineFactory> module(QStringLiteral("imaging-engines.so"), TAV_IMAGING_ENGINES_SYMBOL);
    return module;
}

namespace ImagingEngines {

QImage lanczosResize(const QImage& image, double scale)
{
    const ImagingEngineFactory* engines = imagingEngines().get();
    // A module that cannot be loaded gives a null image rather than an error.
    return engines ? engines->lanczosResize(image, scale) : QImage();
}

} // namespace ImagingEngines
