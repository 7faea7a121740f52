#pragma once

// Carries the program's requests over libcurl on the event loop of the thread
// that made the transport. Every byte of an answer passes through the
// transport as it arrives, so a body cap or a held read buffer holds for any
// verb however busy the thread is; Qt's stack reads on unbounded until a
// limit set after the request started reaches its own thread, and does not
// hold an upload's answer at all. Otherwise it goes as Qt's stack would:
// through the proxy Qt chooses for each hop, trusting the certificates Qt
// trusts, over at most six connections a host, and abort() or deletion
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
