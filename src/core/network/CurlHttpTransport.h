#pragma once

// Carries requests over libcurl on the event loop of the thread that made the
// transport. Every byte of an answer passes through the transport as it
// arrives, so a body cap or a held read buffer holds for any verb and any
// request body, which Qt's stack does not do for requests that upload.
// Otherwise it goes as Qt's stack would: through the proxy Qt chooses for
// each hop, over at most six connections a host, and abort() or deletion
// returns at once, even while a host name is being looked up.

#include "core/NetworkModuleFactory.h"

#include <memory>

class CurlEngine;

class CurlHttpTransport final : public HttpTransport
{
public:
    CurlHttpTransport();
    ~CurlHttpTransport() override;

    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body) override;

private:
    std::unique_ptr<CurlEngine> m_engine;
};
