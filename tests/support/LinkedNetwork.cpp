// Test programs do not run from the application folder, whose lib/ holds the
// network module: they use the module code linked into them instead.
#include "core/NetworkModule.h"

namespace {
[[maybe_unused]] const bool g_linked = [] {
    networkModule().useLinked(&linkedNetworkModule());
    return true;
}();
} // namespace
