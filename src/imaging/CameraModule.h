#pragma once

#include "core/ModuleLoader.h"
#include "imaging/CameraModuleFactory.h"

// The camera module, opened when the camera is first started, so that Qt
// Multimedia and the sound and video libraries behind it are not loaded
// until then.
TypedModule<CameraModuleFactory>& cameraModule();
