#pragma once

#include "core/ModuleLoader.h"
#include "core/NetworkModuleFactory.h"

// The network module, opened on the first request or reachability check, so
// that QtNetwork and the libraries behind it (Kerberos, proxy lookup, the
// network-status plugins) stay out of a program that sends nothing.
TypedModule<NetworkModuleFactory>& networkModule();
