#pragma once

#include "update/engine/UpdateArchiveFactory.h"

#include <QString>

// The update engine module, opened when a downloaded update is first checked,
// so that libsodium, libarchive and the libraries behind it are not loaded
// until an install needs them.
namespace UpdateArchiveModule {

QString moduleFileName();
// Null with a description when the module cannot be loaded (a later call tries again).
const UpdateArchiveFactory* get(QString* error = nullptr);
// Uses `archive` instead of the module (test programs); null goes back to the module.
void useLinked(const UpdateArchiveFactory* archive);

} // namespace UpdateArchiveModule
