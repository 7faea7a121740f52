#pragma once

#include "core/NetworkModuleFactory.h"

#include <QString>

// The network module, opened on the first request or reachability check, so
// that QtNetwork and the libraries behind it (Kerberos, proxy lookup, the
// network-status plugins) stay out of a program that sends nothing.
namespace NetworkModule {

QString moduleFileName();
// Null with a description when the module cannot be loaded (a later call tries again).
const NetworkModuleFactory* get(QString* error = nullptr);
// Uses `network` instead of the module (test programs); null goes back to the module.
void useLinked(const NetworkModuleFactory* network);

} // namespace NetworkModule
