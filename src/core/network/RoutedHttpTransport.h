#pragma once

// Chooses the stack that carries each request. Qt's keeps a GET's answer
// within its read buffer; for requests that upload it does not (the answer
// gathers unread while the process grows), so every other verb goes over
// libcurl, which hands each byte over as it arrives. Both stacks take the
// same proxy for an address and end a request at once when asked.

#include "core/NetworkModuleFactory.h"

#include <memory>

class RoutedHttpTransport final : public HttpTransport
{
public:
    RoutedHttpTransport();
    ~RoutedHttpTransport() override;

    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body) override;

private:
    // Each made on its first request.
    std::unique_ptr<HttpTransport> m_qt;
    std::unique_ptr<HttpTransport> m_curl;
};
