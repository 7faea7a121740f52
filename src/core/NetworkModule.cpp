/*
 * One shared handle, built on first call; nothing loads until get().
 */
#include "core/NetworkModule.h"

TypedModule<NetworkModuleFactory>& networkModule()
{
    static TypedModule<NetworkModuleFactory> module(QStringLiteral("network.so"), TAV_NETWORK_MODULE_SYMBOL);
    return module;
}
