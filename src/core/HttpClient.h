#pragma once

#include "core/OutgoingRequest.h"

#include <QObject>

#include <memory>

class HttpReply;
class HttpTransport;

// Starts the program's HTTP requests. The network module is opened on the
// first one, so that a program that sends nothing never loads the network
// stack. Use from the thread that made the client; replies are its children
// until their owner deletes them.
class HttpClient : public QObject
{
    Q_OBJECT

public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // Never null. Without the module the reply has already failed, as for a
    // server that cannot be reached (status 0, HttpReply::kUnknownNetworkError),
    // and emits finished() once control returns to the event loop.
    HttpReply* get(const OutgoingRequest& request);
    HttpReply* post(const OutgoingRequest& request, const QByteArray& body);
    HttpReply* put(const OutgoingRequest& request, const QByteArray& body);
    HttpReply* sendCustomRequest(const OutgoingRequest& request, const QByteArray& verb, const QByteArray& body);

private:
    HttpReply* send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                    const QByteArray& body);

    std::unique_ptr<HttpTransport> m_transport;
};
