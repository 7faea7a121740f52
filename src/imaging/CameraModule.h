#pragma once

#include "imaging/CameraModuleFactory.h"

#include <QString>

// The camera module, opened when the camera is first started, so that Qt
// Multimedia and the sound and video libraries behind it are not loaded
// until then.
namespace CameraModule {

QString moduleFileName();
// Null with a description when the module cannot be loaded (a later call tries again).
const CameraModuleFactory* get(QString* error = nullptr);
// Uses `camera` instead of the module (test programs); null goes back to the module.
void useLinked(const CameraModuleFactory* camera);

} // namespace CameraModule
