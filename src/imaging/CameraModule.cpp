/*
 * Gives every caller one shared camera-module loader, built on first call.
 */
#include "imaging/CameraModule.h"

TypedModule<CameraModuleFactory>& cameraModule()
{
    static TypedModule<CameraModuleFactory> module(QStringLiteral("camera.so"), TAV_CAMERA_MODULE_SYMBOL);
    return module;
}
