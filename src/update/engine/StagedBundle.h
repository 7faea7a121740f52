#pragma once

#include <QString>

// Checks an extracted application folder before it may replace the running
// one: an executable bin/tavrinel, the same bundle identifier, the version the
// feed announced, every link resolving inside the folder, and nothing that
// would collide with the install's own work folder.
namespace StagedBundle {

bool validate(const QString& root, const QString& bundleIdentifier, const QString& version, QString* error);

} // namespace StagedBundle
