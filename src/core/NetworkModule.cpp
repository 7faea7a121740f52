#include "core/NetworkModule.h"

#include "core/ModuleLoader.h"

namespace {

ModuleFactory& module()
{
    static ModuleFactory factory(QStringLiteral("network.so"), TAV_NETWORK_MODULE_SYMBOL);
    return factory;
}

} // namespace

namespace NetworkModule {

QString moduleFileName()
{
    return module().fileName();
}

const NetworkModuleFactory* get(QString* error)
{
    return static_cast<const NetworkModuleFactory*>(module().get(error));
}

void useLinked(const NetworkModuleFactory* network)
{
    module().useLinked(network);
}

} // namespace NetworkModule
