// The entry point of the camera module, which the program opens when the
// camera is first started.
#include "imaging/CameraModuleFactory.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const void* tavrinel_camera_v1()
{
    return &linkedCameraModule();
}
