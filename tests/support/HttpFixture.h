#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for network tests.
//
// The server listens on an ephemeral port and runs on its own thread, so it
// keeps answering while the test thread is blocked (a nested event loop, a
// joined worker, a synchronous call). Every request is recorded; answers come
// from a script set up by the test.
//
// Typical use:
//
//     HttpFixture http;                                   // listening at once
//     http.enqueue("POST", "/batch/", HttpResponse::json(200, R"({"status":1})"));
//     client.setHost(http.baseUrl());                     // "http://127.0.0.1:<port>"
//     ... run the code under test ...
//     QVERIFY(http.waitForRequests(1));
//     const HttpRequest r = http.requests().first();
//     QCOMPARE(r.method, QByteArray("POST"));
//     QCOMPARE(r.header("content-type"), QByteArray("application/json"));
//
// Choosing the answer. When a request's headers have arrived, the first of
// these that applies is taken:
//   1. the queue for its method and path (enqueue(method, path, response)),
//      consumed one response per request;
//   2. the fixed answer for its method and path (setRoute);
//   3. the general queue (enqueue(response)), one response per request;
//   4. the handler (setHandler), called on the server thread once the whole
//      body has been read, with the complete request;
//   5. the default response (setDefaultResponse; 404 with an empty body unless set).
// Method "*" in enqueue/setRoute matches any method.
//
// Misbehaviour on purpose (HttpResponse::Action):
//   - NeverAnswer: the request is read and recorded, then nothing is sent; the
//     connection stays open until the client gives up or the fixture ends.
//   - CloseWithoutStatus: the request is read and recorded, then the
//     connection is closed without a status line. QNetworkAccessManager retries
//     such a request once on a new connection: script it with setRoute (not a
//     single queued answer) when every attempt must fail.
//   - StopReading: after `stopAfterBytes` body bytes the server stops reading
//     the connection (the client's upload stalls once the socket buffers are
//     full) and never answers. The request is recorded at once with
//     `bodyComplete` false.
//   - StallBody: sends the status, the headers (Content-Length of the whole
//     body) and the first `stallAfterBytes` of the body, then nothing more;
//     the connection stays open (a download that stops moving mid-body).
//   - CutBody: as StallBody, then the connection is closed (a transfer cut
//     off mid-body).
//   - Tunnel: the answer to a CONNECT: sends the status and the headers
//     given (no Content-Length is added), then relays the connection's bytes
//     both ways to 127.0.0.1:`tunnelPort` until either side closes.
//   - Stream: sends the status and the headers, then a chunked body that
//     never ends: as fast as the client takes it (`streamIntervalMs` 0), or
//     one byte every `streamIntervalMs`; in chunks of 64 KiB, or of
//     `streamChunkBytes` when set. For the test's own sake a connection
//     stops sending after kStreamCapBytes and stays open. streamedBytes()
//     counts what was sent.
//   - Reply with `delayMs` > 0: answers late, after the whole body was read.
//
// HTTPS: a fixture made with Transport::Tls speaks TLS with a fixed
// self-signed certificate for 127.0.0.1 and proxied.localhost (a name that
// goes through the desktop's proxy); trustTlsCertificate() makes the
// clients of this process accept it.
//
// Requests are recorded when the whole body has been read (StopReading: when
// the headers have). Bodies sent with "Transfer-Encoding: chunked" are
// decoded. Connections are kept alive unless the client asks otherwise.
//
// Thread use: construct, script and read the fixture from one thread (the
// test's); the answers themselves are sent from the server thread.

#include "support/TimeLimits.h"

#include <QAtomicInteger>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

struct HttpRequest {
    QByteArray method;       // "GET", "POST", ...
    QByteArray target;       // the request target as sent, e.g. "/v1/x?a=b"
    QString path;            // target without the query, percent-decoded
    QUrlQuery query;         // the target's query
    QList<QPair<QByteArray, QByteArray>> headers;  // in arrival order, names as sent
    QByteArray body;         // decoded body (what was read of it, for StopReading)
    bool bodyComplete = true;
    int connection = 0;      // serial number of the TCP connection it came on

    // Value of the first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct HttpResponse {
    enum class Action { Reply, NeverAnswer, CloseWithoutStatus, StopReading, StallBody, CutBody, Tunnel, Stream };

    Action action = Action::Reply;
    int status = 200;
    QByteArray reason;       // empty: the usual phrase for the status
    QList<QPair<QByteArray, QByteArray>> headers;  // Content-Length is added
    QByteArray body;
    int delayMs = 0;         // Reply only: wait this long before answering
    qint64 stopAfterBytes = 0;  // StopReading only
    qint64 stallAfterBytes = 0; // StallBody and CutBody only
    quint16 tunnelPort = 0;     // Tunnel only
    QByteArray interim;         // Reply and CloseWithoutStatus: raw interim (1xx) answers sent first
    int streamIntervalMs = 0;   // Stream only: 0 as fast as taken, else one byte per interval
    qint64 streamChunkBytes = 0; // Stream only, as fast as taken: bytes a chunk (0: 64 KiB)

    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static HttpResponse neverAnswer();
    static HttpResponse closeWithoutStatus();
    static HttpResponse stopReadingAfter(qint64 bodyBytes);
    static HttpResponse stallBodyAfter(int status, const QByteArray& body, qint64 bodyBytes);
    static HttpResponse cutBodyAfter(int status, const QByteArray& body, qint64 bodyBytes);
    // "200 Connection established", then the tunnel to a loopback port.
    static HttpResponse tunnelTo(quint16 port);
    static HttpResponse endlessBody(int status, int intervalMs = 0);

    HttpResponse& withHeader(const QByteArray& name, const QByteArray& value);
    HttpResponse& late(int ms);
};

class HttpFixtureServer;

class HttpFixture : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    enum class Transport { Plain, Tls };
    static constexpr qint64 kStreamCapBytes = qint64(256) << 20;

    explicit HttpFixture(QObject* parent = nullptr);
    explicit HttpFixture(Transport transport, QObject* parent = nullptr);
    ~HttpFixture() override;

    // The clients of this process accept the certificate of Tls fixtures.
    static void trustTlsCertificate();

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" ("https" for Tls), without a trailing slash.
    QString baseUrl() const;
    // baseUrl() + path; path starts with "/".
    QUrl url(const QString& path) const;

    // Script (see the header comment for the order of choice).
    void enqueue(const HttpResponse& response);
    void enqueue(const QByteArray& method, const QString& path, const HttpResponse& response);
    void setRoute(const QByteArray& method, const QString& path, const HttpResponse& response);
    void setHandler(Handler handler);  // called on the server thread
    void setDefaultResponse(const HttpResponse& response);

    // Records.
    QList<HttpRequest> requests() const;
    int requestCount() const;
    HttpRequest lastRequest() const;      // empty request when none
    QList<HttpRequest> requestsTo(const QString& path) const;
    void clearRequests();
    // Number of TCP connections accepted so far.
    int connectionCount() const;
    // Body bytes sent so far by Stream answers, all connections together.
    qint64 streamedBytes() const { return m_streamed.loadRelaxed(); }

    // Runs the calling thread's event loop until at least `count` requests
    // were recorded or `timeoutMs` passed; true when the count was reached.
    bool waitForRequests(int count, int timeoutMs = kHangLimitMs);

    // Closes every open connection (a stalled or never-answered one included).
    void closeAllConnections();

signals:
    // Emitted on the fixture's thread after each recorded request.
    void requestRecorded();

private:
    friend class HttpFixtureServer;
    friend class HttpFixtureConnection;
    struct Script;

    void record(const HttpRequest& request);  // server thread
    bool pickScripted(const HttpRequest& headersOnly, HttpResponse* out);  // server thread
    HttpResponse pickFinal(const HttpRequest& complete);                   // server thread
    int nextConnectionId();

    mutable QMutex m_mutex;
    Script* m_script = nullptr;
    QList<HttpRequest> m_requests;
    int m_connections = 0;
    QAtomicInteger<qint64> m_streamed = 0;
    const Transport m_transport = Transport::Plain;
    quint16 m_port = 0;
    QThread m_thread;
    HttpFixtureServer* m_server = nullptr;
};

// Rows of test tables carry answers.
Q_DECLARE_METATYPE(HttpResponse)
