// Test programs do not run from the application folder, whose lib/ holds the
// keyring helper: they start the one built into the build tree's folder.
#include "cloud/KeyringHelper.h"

namespace {
[[maybe_unused]] const bool g_linked = [] {
    KeyringHelper::instance().setProgram(QStringLiteral(TAV_KEYRING_HELPER));
    return true;
}();
} // namespace
