// Test programs do not run from the application folder, whose lib/ holds the
// engines module: they use the engines linked into them instead.
#include "imaging/ImagingEngines.h"

namespace {
[[maybe_unused]] const bool g_linked = [] {
    ImagingEngines::useLinked(&linkedImagingEngines());
    return true;
}();
} // namespace
