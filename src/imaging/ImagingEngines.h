#pragma once

#include "imaging/engines/ImagingEngineFactory.h"

#include <QString>

// The imaging engines the program uses by default, from the imaging engines
// module, opened on first use so that OpenCV, Tesseract and their libraries
// are not loaded until a scan, face search or cut-out needs them.
namespace ImagingEngines {

// The module's file name in the modules folder.
QString moduleFileName();

// The engines; null with a description when the module cannot be loaded (a
// later call tries again). Any thread.
const ImagingEngineFactory* get(QString* error = nullptr);

// Uses `engines` instead of the module (test programs, which link the engines
// and do not run from the application folder); null goes back to the module.
void useLinked(const ImagingEngineFactory* engines);

// The module's Lanczos scaler; null when the module cannot be loaded.
QImage lanczosResize(const QImage& image, double scale);

} // namespace ImagingEngines
