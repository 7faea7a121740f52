// The entry point of the network module, which the program opens on its first
// request or reachability check.
#include "core/NetworkModuleFactory.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT const void* tavrinel_network_v1()
{
    return &linkedNetworkModule();
}
