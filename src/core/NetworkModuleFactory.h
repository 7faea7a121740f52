#pragma once

#include "core/OutgoingRequest.h"

#include <memory>

class HttpReply;

// Sends requests over the network stack. Lives in the thread that made it;
// its replies are its children until their owner deletes them.
class HttpTransport
{
public:
    virtual ~HttpTransport() = default;
    // `verb` only for HttpOperation::Custom.
    virtual HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                            const QByteArray& body) = 0;
};

// What the platform says of the network: Unknown when it has no way to tell.
enum class NetworkReachability { Unknown, Disconnected, Connected };

// What the network module hands out.
struct NetworkModuleFactory {
    std::unique_ptr<HttpTransport> (*transport)();
    // Loads the platform's reachability backend on the first call. Main thread.
    NetworkReachability (*reachability)();
};

// The network code of the binary that links it: the module's, or a test's.
const NetworkModuleFactory& linkedNetworkModule();

// The name the module exports its factory under (a C symbol).
#define TAV_NETWORK_MODULE_SYMBOL "tavrinel_network_v1"
