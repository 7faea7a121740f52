#pragma once

#include <QString>

// Checks an extracted application folder before it may replace the running
// one: an executable bin/tavrinel, the same bundle identifier, the version the
// feed announced, every link resolving inside the folder (checked before
// anything is read, and as the folder will sit after the swap), an Info.plist
// that is a regular file itself, and nothing that would collide with the
// install's own work folder.
namespace StagedBundle {

bool validate(const QString& root, const QString& bundleIdentifier, const QString& version, QString* error);

} // namespace StagedBundle
