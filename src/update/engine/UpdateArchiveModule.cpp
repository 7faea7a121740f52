#include "update/engine/UpdateArchiveModule.h"

#include "core/ModuleLoader.h"

namespace {

ModuleFactory& module()
{
    static ModuleFactory factory(QStringLiteral("update-engine.so"), TAV_UPDATE_ENGINE_MODULE_SYMBOL);
    return factory;
}

} // namespace

namespace UpdateArchiveModule {

QString moduleFileName()
{
    return module().fileName();
}

const UpdateArchiveFactory* get(QString* error)
{
    return static_cast<const UpdateArchiveFactory*>(module().get(error));
}

void useLinked(const UpdateArchiveFactory* archive)
{
    module().useLinked(archive);
}

} // namespace UpdateArchiveModule
