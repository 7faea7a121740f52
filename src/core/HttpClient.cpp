/*
 * Hands each HTTP request to a transport obtained from the network module on first use and kept
 * for the client's life. All four public verbs funnel into send(), which opens the module only
 * while no transport exists yet. When the module cannot be had, the caller gets a reply that has
 * already failed instead of null.
 */
#include "core/HttpClient.h"

#include "core/HttpReply.h"
#include "core/NetworkModule.h"

#include <QDebug>

namespace {

// The answer when there is no network stack to send with.
class UnsentReply final : public HttpReply
{
public:
    UnsentReply(const QString& why, QObject* parent) : HttpReply(parent), m_why(why)
    {
        // Queued rather than emitted here, so finished() fires after the caller has returned from
        // get() or post() and connected to it; an emit in the constructor would reach no receiver.
        QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
    }

    bool isFinished() const override { return true; }
    int status() const override { return 0; }
    QString reasonPhrase() const override { return QString(); }
    std::optional<qint64> contentLength() const override { return std::nullopt; }
    QUrl redirectTarget() const override { return QUrl(); }
    int error() const override { return kUnknownNetworkError; }
    QString errorString() const override { return QStringLiteral("network module unavailable: ") + m_why; }
    QByteArray readAll() override { return QByteArray(); }
    void abort() override {}

private:
    const QString m_why;
};

} // namespace

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

// Replies still pending go with the transport, as they would with Qt's manager.
HttpClient::~HttpClient() = default;

HttpReply* HttpClient::get(const OutgoingRequest& request)
{
    return send(HttpOperation::Get, QByteArray(), request, QByteArray());
}

HttpReply* HttpClient::post(const OutgoingRequest& request, const QByteArray& body)
{
    return send(HttpOperation::Post, QByteArray(), request, body);
}

HttpReply* HttpClient::put(const OutgoingRequest& request, const QByteArray& body)
{
    return send(HttpOperation::Put, QByteArray(), request, body);
}

HttpReply* HttpClient::sendCustomRequest(const OutgoingRequest& request, const QByteArray& verb, const QByteArray& body)
{
    return send(HttpOperation::Custom, verb, request, body);
}

HttpReply* HttpClient::send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                            const QByteArray& body)
{
    // A failed lookup leaves m_transport null, so each later request tries the module again rather
    // than failing for good.
    if (!m_transport) {
        QString why;
        const NetworkModuleFactory* network = networkModule().get(&why);
        if (!network) {
            qWarning().noquote() << "HttpClient: no network module, request not sent:" << why;
            // Parented to the client, so it is deleted with the client if its owner never deletes
            // it.
            return new UnsentReply(why, this);
        }
        m_transport = network->transport();
    }
    return m_transport->send(operation, verb, request, body);
}
