#pragma once

#include "core/ModuleLoader.h"
#include "imaging/engines/ImagingEngineFactory.h"

#include <QImage>

// The imaging engines the program uses by default, from the imaging engines
// module, opened on first use so that OpenCV, Tesseract and their libraries
// are not loaded until a scan, face search or cut-out needs them.
TypedModule<ImagingEngineFactory>& imagingEngines();

namespace ImagingEngines {

// The module's Lanczos scaler; null when the module cannot be loaded.
QImage lanczosResize(const QImage& image, double scale);

} // namespace ImagingEngines
