#pragma once

#include "core/NetworkModuleFactory.h"

#include <QNetworkAccessManager>

// HTTP over Qt's network access manager, used for GETs (requests that upload
// go over libcurl). An answer read once finished is taken from Qt's small
// read buffer as it arrives and counted, so Qt reads no more than the cap and
// that buffer; one the caller reads as it arrives stays in a read buffer of
// the caller's size.
class QtHttpTransport final : public HttpTransport
{
public:
    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body) override;

private:
    QNetworkAccessManager m_manager;
};
