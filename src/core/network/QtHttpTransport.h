#pragma once

#include "core/NetworkModuleFactory.h"

#include <QNetworkAccessManager>

// HTTP over Qt's network access manager: the network module's transport.
class QtHttpTransport final : public HttpTransport
{
public:
    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body) override;

private:
    QNetworkAccessManager m_manager;
};
