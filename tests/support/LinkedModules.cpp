// Test programs do not run from the application folder, whose lib/ holds the
// program's modules: they use the module code linked into them instead.
#include "imaging/CameraModule.h"
#include "imaging/ImagingEngines.h"

namespace {
[[maybe_unused]] const bool g_linked = [] {
    imagingEngines().useLinked(&linkedImagingEngines());
    cameraModule().useLinked(&linkedCameraModule());
    return true;
}();
} // namespace
