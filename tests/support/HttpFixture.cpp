#include "support/HttpFixture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A self-signed certificate for 127.0.0.1 and for proxied.localhost, a name
// the proxies of tests tunnel to loopback (EC P-256, valid 2000 to 2100),
// made for these tests alone.
const char kTlsCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBbjCCARWgAwIBAgIBAjAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w
LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM
CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABG3m2VsqD2oSqcw8
ZcHoUgjPXzzmqUY3Ksg6/AltzTrp/Ys5Ed5BJZxLjwxAZBMNtdOcT4o0hHUFGHLn
gzOPZZ6jVjBUMA8GA1UdEwEB/wQFMAMBAf8wIgYDVR0RBBswGYcEfwAAAYIRcHJv
eGllZC5sb2NhbGhvc3QwHQYDVR0OBBYEFD3hsGdSkFFJ0sT+A2R97IgqaRQeMAoG
CCqGSM49BAMCA0cAMEQCIHBupqlCZ9ViTW/dTsa2wlX2HZCV9Jti8AAKydnqslDg
AiBmprtZJ+EiEjontvo/Q8v4WgkRDDlN/rEwEJYKMwn6Zw==
-----END CERTIFICATE-----
)";
const char kTlsKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgS7E6tRwjcchXybho
A4NFLoze5OQYmak8ZmMRWmQGWhyhRANCAARt5tlbKg9qEqnMPGXB6FIIz1885qlG
NyrIOvwJbc066f2LORHeQSWcS48MQGQTDbXTnE+KNIR1BRhy54Mzj2We
-----END PRIVATE KEY-----
)";

constexpr qint64 kStreamChunkBytes = 64 * 1024;
// What a fast stream keeps queued on its socket at most.
constexpr qint64 kStreamQueueBytes = 1024 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// HttpRequest / HttpResponse

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpResponse HttpResponse::json(int status, const QByteArray& body)
{
    return text(status, body, "application/json");
}

HttpResponse HttpResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.headers.append({"Content-Type", contentType});
    return r;
}

HttpResponse HttpResponse::neverAnswer()
{
    HttpResponse r;
    r.action = Action::NeverAnswer;
    return r;
}

HttpResponse HttpResponse::closeWithoutStatus()
{
    HttpResponse r;
    r.action = Action::CloseWithoutStatus;
    return r;
}

HttpResponse HttpResponse::stopReadingAfter(qint64 bodyBytes)
{
    HttpResponse r;
    r.action = Action::StopReading;
    r.stopAfterBytes = qMax<qint64>(0, bodyBytes);
    return r;
}

HttpResponse HttpResponse::stallBodyAfter(int status, const QByteArray& body, qint64 bodyBytes)
{
    HttpResponse r;
    r.action = Action::StallBody;
    r.status = status;
    r.body = body;
    r.stallAfterBytes = qBound<qint64>(0, bodyBytes, body.size());
    return r;
}

HttpResponse HttpResponse::cutBodyAfter(int status, const QByteArray& body, qint64 bodyBytes)
{
    HttpResponse r = stallBodyAfter(status, body, bodyBytes);
    r.action = Action::CutBody;
    return r;
}

HttpResponse HttpResponse::tunnelTo(quint16 port)
{
    HttpResponse r;
    r.action = Action::Tunnel;
    r.reason = "Connection established";
    r.tunnelPort = port;
    return r;
}

HttpResponse HttpResponse::endlessBody(int status, int intervalMs)
{
    HttpResponse r;
    r.action = Action::Stream;
    r.status = status;
    r.streamIntervalMs = qMax(0, intervalMs);
    return r.withHeader("Content-Type", "text/html");
}

HttpResponse& HttpResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

HttpResponse& HttpResponse::late(int ms)
{
    delayMs = ms;
    return *this;
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// ---------------------------------------------------------------------------
// Script

struct HttpFixture::Script {
    struct Key {
        QByteArray method;
        QString path;
    };
    QList<QPair<Key, HttpResponse>> routeQueue;
    QList<QPair<Key, HttpResponse>> routes;
    QList<HttpResponse> queue;
    Handler handler;
    HttpResponse fallback = HttpResponse::text(404, QByteArray());

    static bool matches(const Key& k, const HttpRequest& r)
    {
        return (k.method == "*" || k.method == r.method) && k.path == r.path;
    }
};

// ---------------------------------------------------------------------------
// Server side (lives on the fixture's thread)

class HttpFixtureConnection : public QObject {
public:
    HttpFixtureConnection(HttpFixture* fixture, QTcpSocket* socket, int id)
        : QObject(socket), m_fixture(fixture), m_socket(socket), m_id(id)
    {
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    enum class State { Headers, Body, Chunked, Waiting, Stalled, Dead };

    void onReadable()
    {
        if (m_state == State::Stalled)
            return;  // leave the bytes in the kernel: the sender's upload stalls
        m_buffer += m_socket->readAll();
        if (m_state == State::Dead || m_state == State::Waiting) {
            if (m_state == State::Dead)
                m_buffer.clear();
            return;
        }
        process();
    }

    void process()
    {
        for (;;) {
            if (m_state == State::Headers) {
                if (!parseHeaders())
                    return;
            }
            if (m_state == State::Body || m_state == State::Chunked) {
                if (!readBody())
                    return;
            }
            if (m_state == State::Stalled || m_state == State::Dead || m_state == State::Waiting)
                return;
        }
    }

    bool parseHeaders()
    {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > 1024 * 1024)
                closeNow();
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 3) {
            closeNow();
            return false;
        }
        m_req = HttpRequest();
        m_req.connection = m_id;
        m_req.method = first.at(0);
        m_req.target = first.at(1);
        m_httpVersion = first.at(2);
        const int q = m_req.target.indexOf('?');
        const QByteArray rawPath = q < 0 ? m_req.target : m_req.target.left(q);
        m_req.path = QUrl::fromPercentEncoding(rawPath);
        if (q >= 0)
            m_req.query = QUrlQuery(QString::fromUtf8(m_req.target.mid(q + 1)));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        m_req.body.clear();
        m_req.bodyComplete = false;
        m_chunkRemaining = -1;

        m_scripted = m_fixture->pickScripted(m_req, &m_response);
        if (m_req.header("transfer-encoding").toLower().contains("chunked")) {
            m_state = State::Chunked;
            m_bodyLength = -1;
        } else {
            m_bodyLength = m_req.header("content-length").toLongLong();
            m_state = State::Body;
        }
        return true;
    }

    // Appends up to `want` bytes of m_buffer to the body, honouring a stop point.
    qint64 takeBody(qint64 want)
    {
        if (m_scripted && m_response.action == HttpResponse::Action::StopReading) {
            const qint64 room = m_response.stopAfterBytes - m_req.body.size();
            want = qMin(want, qMax<qint64>(0, room));
        }
        want = qMin<qint64>(want, m_buffer.size());
        m_req.body += m_buffer.left(want);
        m_buffer.remove(0, want);
        return want;
    }

    bool stopPointReached() const
    {
        return m_scripted && m_response.action == HttpResponse::Action::StopReading
            && m_req.body.size() >= m_response.stopAfterBytes;
    }

    bool readBody()
    {
        if (m_state == State::Body) {
            takeBody(m_bodyLength - m_req.body.size());
            if (m_req.body.size() < m_bodyLength) {
                if (stopPointReached())
                    stall();
                return false;
            }
        } else {
            for (;;) {
                if (m_chunkRemaining == -1) {
                    const int eol = m_buffer.indexOf("\r\n");
                    if (eol < 0)
                        return false;
                    bool ok = false;
                    const QByteArray sizeText = m_buffer.left(eol).split(';').value(0).trimmed();
                    m_chunkRemaining = sizeText.toLongLong(&ok, 16);
                    m_buffer.remove(0, eol + 2);
                    if (!ok || m_chunkRemaining < 0) {
                        closeNow();
                        return false;
                    }
                    if (m_chunkRemaining == 0)
                        m_chunkRemaining = -2;
                }
                if (m_chunkRemaining == -2) {
                    // The last chunk; optional trailers end with an empty line.
                    if (m_buffer.size() < 2)
                        return false;
                    if (m_buffer.startsWith("\r\n")) {
                        m_buffer.remove(0, 2);
                        break;
                    }
                    const int end = m_buffer.indexOf("\r\n\r\n");
                    if (end < 0)
                        return false;
                    m_buffer.remove(0, end + 4);
                    break;
                }
                if (m_chunkRemaining > 0) {
                    m_chunkRemaining -= takeBody(m_chunkRemaining);
                    if (m_chunkRemaining > 0) {
                        if (stopPointReached())
                            stall();
                        return false;
                    }
                }
                if (m_buffer.size() < 2)
                    return false;  // chunk data is followed by CRLF
                m_buffer.remove(0, 2);
                m_chunkRemaining = -1;
            }
        }
        m_req.bodyComplete = true;
        complete();
        return true;
    }

    void stall()
    {
        m_state = State::Stalled;
        m_fixture->record(m_req);
        // Stop pulling bytes off the socket so the sender's buffers fill up.
        m_socket->setReadBufferSize(1);
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    }

    void complete()
    {
        m_fixture->record(m_req);
        HttpResponse response = m_scripted ? m_response : m_fixture->pickFinal(m_req);
        switch (response.action) {
        case HttpResponse::Action::StopReading:
            // The body ended before the stop point: nothing more to read, never answer.
        case HttpResponse::Action::NeverAnswer:
            m_state = State::Dead;
            return;
        case HttpResponse::Action::CloseWithoutStatus:
            m_state = State::Dead;
            m_socket->write(response.interim);
            m_socket->disconnectFromHost();
            return;
        case HttpResponse::Action::Reply:
        case HttpResponse::Action::StallBody:
        case HttpResponse::Action::CutBody:
        case HttpResponse::Action::Tunnel:
        case HttpResponse::Action::Stream:
            break;
        }
        m_state = State::Waiting;
        const bool head = m_req.method == "HEAD";
        const bool closeAfter = m_req.header("connection").toLower() == "close"
            || (m_httpVersion == "HTTP/1.0" && m_req.header("connection").toLower() != "keep-alive");
        if (response.delayMs > 0) {
            QTimer::singleShot(response.delayMs, this, [this, response, head, closeAfter] {
                send(response, head, closeAfter);
            });
        } else {
            send(response, head, closeAfter);
        }
    }

    void send(const HttpResponse& r, bool head, bool closeAfter)
    {
        QByteArray out = r.interim + "HTTP/1.1 " + QByteArray::number(r.status) + ' '
            + (r.reason.isEmpty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
        for (const auto& h : r.headers)
            out += h.first + ": " + h.second + "\r\n";
        if (r.action == HttpResponse::Action::Tunnel) {
            m_socket->write(out + "\r\n");
            tunnel(r.tunnelPort);
            return;
        }
        if (r.action == HttpResponse::Action::Stream) {
            m_socket->write(out + "Transfer-Encoding: chunked\r\n\r\n");
            m_state = State::Dead;
            stream(r.streamIntervalMs, r.streamChunkBytes > 0 ? r.streamChunkBytes : kStreamChunkBytes);
            return;
        }
        out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        if (closeAfter)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (r.action == HttpResponse::Action::StallBody || r.action == HttpResponse::Action::CutBody) {
            // The rest of the body never comes; the connection stays open, or closes.
            m_socket->write(out + r.body.left(r.stallAfterBytes));
            m_state = State::Dead;
            if (r.action == HttpResponse::Action::CutBody)
                m_socket->disconnectFromHost();
            return;
        }
        if (!head)
            out += r.body;
        m_socket->write(out);
        if (closeAfter) {
            m_state = State::Dead;
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::Headers;
        m_scripted = false;
        process();
    }

    // From here on the connection carries the bytes of another one: what
    // either side sends goes to the other, and either closing closes both.
    void tunnel(quint16 port)
    {
        m_state = State::Dead;
        auto* upstream = new QTcpSocket(this);
        const QByteArray early = std::exchange(m_buffer, QByteArray());
        QObject::disconnect(m_socket, &QTcpSocket::readyRead, this, nullptr);
        QObject::connect(upstream, &QTcpSocket::connected, this, [this, upstream, early] {
            upstream->write(early + m_socket->readAll());
        });
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this, upstream] {
            if (upstream->state() == QAbstractSocket::ConnectedState)
                upstream->write(m_socket->readAll());
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, this,
                         [this, upstream] { m_socket->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, m_socket, &QTcpSocket::disconnectFromHost);
        QObject::connect(upstream, &QTcpSocket::errorOccurred, m_socket, &QTcpSocket::disconnectFromHost);
        QObject::connect(m_socket, &QTcpSocket::disconnected, upstream, &QTcpSocket::abort);
        upstream->connectToHost(QHostAddress::LocalHost, port);
    }

    // The body of a Stream answer, until the client goes or the cap is reached.
    void stream(int intervalMs, qint64 chunkBytes)
    {
        if (intervalMs > 0) {
            auto* tick = new QTimer(this);
            QObject::connect(tick, &QTimer::timeout, this, [this] { sendChunks(1, 1); });
            tick->start(intervalMs);
            return;
        }
        // About 64 KiB of body a write, however small the chunks.
        const qint64 perWrite = qMax<qint64>(1, kStreamChunkBytes / chunkBytes);
        const auto pump = [this, chunkBytes, perWrite] {
            while (m_socket->state() == QAbstractSocket::ConnectedState
                   && m_socket->bytesToWrite() < kStreamQueueBytes && sendChunks(chunkBytes, perWrite)) {
            }
        };
        QObject::connect(m_socket, &QIODevice::bytesWritten, this, pump);
        pump();
    }

    bool sendChunks(qint64 bytes, qint64 count)
    {
        if (m_streamed + bytes * count > HttpFixture::kStreamCapBytes)
            return false;
        const QByteArray chunk = QByteArray::number(bytes, 16) + "\r\n" + QByteArray(bytes, 'x') + "\r\n";
        m_socket->write(chunk.repeated(count));
        m_streamed += bytes * count;
        m_fixture->m_streamed.fetchAndAddRelaxed(bytes * count);
        return true;
    }

    void closeNow()
    {
        m_state = State::Dead;
        m_socket->abort();
        m_socket->deleteLater();
    }

    HttpFixture* m_fixture;
    QTcpSocket* m_socket;
    int m_id;
    State m_state = State::Headers;
    QByteArray m_buffer;
    QByteArray m_httpVersion;
    HttpRequest m_req;
    HttpResponse m_response;
    bool m_scripted = false;
    qint64 m_bodyLength = 0;
    qint64 m_chunkRemaining = -1;
    qint64 m_streamed = 0;
};

class HttpFixtureServer : public QTcpServer {
public:
    HttpFixtureServer(HttpFixture* fixture, bool tls) : m_fixture(fixture), m_tls(tls) {}

    quint16 start()
    {
        if (!listen(QHostAddress::LocalHost, 0))
            return 0;
        return serverPort();
    }

    void closeAll()
    {
        const auto sockets = findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        for (QTcpSocket* s : sockets) {
            s->abort();
            s->deleteLater();
        }
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket* socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        if (m_tls) {
            auto* tls = static_cast<QSslSocket*>(socket);
            tls->setLocalCertificate(QSslCertificate(QByteArray(kTlsCertificate)));
            tls->setPrivateKey(QSslKey(QByteArray(kTlsKey), QSsl::Ec));
            tls->startServerEncryption();
        }
        new HttpFixtureConnection(m_fixture, socket, m_fixture->nextConnectionId());
    }

private:
    HttpFixture* m_fixture;
    const bool m_tls;
};

// ---------------------------------------------------------------------------
// HttpFixture

HttpFixture::HttpFixture(QObject* parent) : HttpFixture(Transport::Plain, parent) {}

HttpFixture::HttpFixture(Transport transport, QObject* parent)
    : QObject(parent), m_script(new Script), m_transport(transport)
{
    m_thread.setObjectName(QStringLiteral("HttpFixture"));
    m_thread.start();
    m_server = new HttpFixtureServer(this, transport == Transport::Tls);
    m_server->moveToThread(&m_thread);
    quint16 port = 0;
    QMetaObject::invokeMethod(m_server, [this, &port] { port = m_server->start(); },
                              Qt::BlockingQueuedConnection);
    m_port = port;
    if (m_port == 0)
        qWarning("HttpFixture: could not listen on 127.0.0.1");
}

HttpFixture::~HttpFixture()
{
    QMetaObject::invokeMethod(m_server, [this] {
        m_server->closeAll();
        m_server->close();
        delete m_server;
    }, Qt::BlockingQueuedConnection);
    m_server = nullptr;
    m_thread.quit();
    m_thread.wait();
    delete m_script;
}

void HttpFixture::trustTlsCertificate()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(QSslCertificate(QByteArray(kTlsCertificate)));
    QSslConfiguration::setDefaultConfiguration(config);
}

QString HttpFixture::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

QUrl HttpFixture::url(const QString& path) const
{
    return QUrl(baseUrl() + path);
}

void HttpFixture::enqueue(const HttpResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_script->queue.append(response);
}

void HttpFixture::enqueue(const QByteArray& method, const QString& path, const HttpResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_script->routeQueue.append({Script::Key{method, path}, response});
}

void HttpFixture::setRoute(const QByteArray& method, const QString& path, const HttpResponse& response)
{
    QMutexLocker lock(&m_mutex);
    for (auto& r : m_script->routes) {
        if (r.first.method == method && r.first.path == path) {
            r.second = response;
            return;
        }
    }
    m_script->routes.append({Script::Key{method, path}, response});
}

void HttpFixture::setHandler(Handler handler)
{
    QMutexLocker lock(&m_mutex);
    m_script->handler = std::move(handler);
}

void HttpFixture::setDefaultResponse(const HttpResponse& response)
{
    QMutexLocker lock(&m_mutex);
    m_script->fallback = response;
}

bool HttpFixture::pickScripted(const HttpRequest& r, HttpResponse* out)
{
    QMutexLocker lock(&m_mutex);
    for (int i = 0; i < m_script->routeQueue.size(); ++i) {
        if (Script::matches(m_script->routeQueue.at(i).first, r)) {
            *out = m_script->routeQueue.takeAt(i).second;
            return true;
        }
    }
    for (const auto& route : m_script->routes) {
        if (Script::matches(route.first, r)) {
            *out = route.second;
            return true;
        }
    }
    if (!m_script->queue.isEmpty()) {
        *out = m_script->queue.takeFirst();
        return true;
    }
    return false;
}

HttpResponse HttpFixture::pickFinal(const HttpRequest& complete)
{
    Handler handler;
    HttpResponse fallback;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_script->handler;
        fallback = m_script->fallback;
    }
    return handler ? handler(complete) : fallback;
}

void HttpFixture::record(const HttpRequest& request)
{
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }
    emit requestRecorded();
}

int HttpFixture::nextConnectionId()
{
    QMutexLocker lock(&m_mutex);
    return ++m_connections;
}

QList<HttpRequest> HttpFixture::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int HttpFixture::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_requests.size());
}

HttpRequest HttpFixture::lastRequest() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.isEmpty() ? HttpRequest() : m_requests.last();
}

QList<HttpRequest> HttpFixture::requestsTo(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    QList<HttpRequest> out;
    for (const auto& r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void HttpFixture::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

int HttpFixture::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

bool HttpFixture::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < count) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer poll;
        poll.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(this, &HttpFixture::requestRecorded, &loop, &QEventLoop::quit);
        poll.start(int(qMin<qint64>(20, qMax<qint64>(1, deadline.remainingTime()))));
        loop.exec();
    }
    return true;
}

void HttpFixture::closeAllConnections()
{
    QMetaObject::invokeMethod(m_server, [this] { m_server->closeAll(); },
                              Qt::BlockingQueuedConnection);
}
