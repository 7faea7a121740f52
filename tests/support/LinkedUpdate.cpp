// Test programs do not run from the application folder, whose lib/ holds the
// update engine module: they use the archive code linked into them instead.
#include "update/engine/UpdateArchiveModule.h"

namespace {
[[maybe_unused]] const bool g_linked = [] {
    updateArchiveModule().useLinked(&linkedUpdateArchive());
    return true;
}();
} // namespace
