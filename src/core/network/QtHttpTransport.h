#pragma once

#include "core/NetworkModuleFactory.h"

#include <QNetworkAccessManager>

// HTTP over Qt's network access manager, which holds a GET's answer within
// its read buffer (requests that upload go over libcurl instead).
class QtHttpTransport final : public HttpTransport
{
public:
    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body) override;

private:
    QNetworkAccessManager m_manager;
};
