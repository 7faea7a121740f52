#include "imaging/CameraModule.h"

#include "core/ModuleLoader.h"

namespace {

ModuleFactory& module()
{
    static ModuleFactory factory(QStringLiteral("camera.so"), TAV_CAMERA_MODULE_SYMBOL);
    return factory;
}

} // namespace

namespace CameraModule {

QString moduleFileName()
{
    return module().fileName();
}

const CameraModuleFactory* get(QString* error)
{
    return static_cast<const CameraModuleFactory*>(module().get(error));
}

void useLinked(const CameraModuleFactory* camera)
{
    module().useLinked(camera);
}

} // namespace CameraModule
