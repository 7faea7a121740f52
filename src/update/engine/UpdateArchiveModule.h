#pragma once

#include "core/ModuleLoader.h"
#include "update/engine/UpdateArchiveFactory.h"

// The update engine module, opened when a downloaded update is first checked,
// so that libsodium, libarchive and the libraries behind it are not loaded
// until an install needs them.
TypedModule<UpdateArchiveFactory>& updateArchiveModule();
