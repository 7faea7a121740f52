#include "support/HttpFixture.h"
#include "support/TimeLimits.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>

namespace {

struct Result {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    qint64 elapsedMs = 0;
};

Result run(QNetworkAccessManager& nam, const QByteArray& method, const QUrl& url,
           const QByteArray& body = {}, int timeoutMs = 5000,
           const QList<QPair<QByteArray, QByteArray>>& headers = {})
{
    QNetworkRequest req(url);
    req.setTransferTimeout(timeoutMs);
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    QElapsedTimer t;
    t.start();
    QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Result r;
    r.error = reply->error();
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        r.body = reply->readAll();
    r.contentType = reply->rawHeader("Content-Type");
    r.elapsedMs = t.elapsed();
    reply->deleteLater();
    return r;
}

}  // namespace

class TestHttpFixture : public QObject {
    Q_OBJECT
private slots:
    void recordsRequestAndAnswersFromRoute();
    void scriptOrderAndDefault();
    void handlerSeesBodyAndKeepAlive();
    void decodesChunkedBody();
    void answersLate();
    void neverAnswers();
    void closesWithoutStatus();
    void stopsReadingLargeUpload();
};

void TestHttpFixture::recordsRequestAndAnswersFromRoute()
{
    HttpFixture http;
    QVERIFY(http.isListening());
    QVERIFY(http.baseUrl().startsWith("http://127.0.0.1:"));
    http.setRoute("GET", "/v1/items", HttpResponse::json(201, R"({"ok":true})").withHeader("X-Test", "1"));

    QNetworkAccessManager nam;
    const Result r = run(nam, "GET", http.url("/v1/items?a=1&b=two%20words"), {}, 5000,
                         {{"Authorization", "Bearer abc"}});
    QCOMPARE(r.error, QNetworkReply::NoError);
    QCOMPARE(r.status, 201);
    QCOMPARE(r.body, QByteArray(R"({"ok":true})"));
    QCOMPARE(r.contentType, QByteArray("application/json"));

    QCOMPARE(http.requestCount(), 1);
    const HttpRequest req = http.lastRequest();
    QCOMPARE(req.method, QByteArray("GET"));
    QCOMPARE(req.path, QString("/v1/items"));
    QCOMPARE(req.query.queryItemValue("a"), QString("1"));
    QCOMPARE(req.query.queryItemValue("b", QUrl::FullyDecoded), QString("two words"));
    QCOMPARE(req.header("authorization"), QByteArray("Bearer abc"));
    QVERIFY(req.bodyComplete);
}

void TestHttpFixture::scriptOrderAndDefault()
{
    HttpFixture http;
    http.enqueue(HttpResponse::text(202, "general"));
    http.enqueue("POST", "/a", HttpResponse::text(200, "route-queued"));
    http.setRoute("*", "/b", HttpResponse::text(200, "route"));

    QNetworkAccessManager nam;
    QCOMPARE(run(nam, "POST", http.url("/a"), "x").body, QByteArray("route-queued"));
    QCOMPARE(run(nam, "POST", http.url("/a"), "x").body, QByteArray("general"));
    QCOMPARE(run(nam, "PUT", http.url("/b"), "x").body, QByteArray("route"));
    QCOMPARE(run(nam, "DELETE", http.url("/b")).body, QByteArray("route"));
    QCOMPARE(run(nam, "POST", http.url("/a"), "x").status, 404);
    QCOMPARE(http.requestsTo("/a").size(), 3);
}

void TestHttpFixture::handlerSeesBodyAndKeepAlive()
{
    HttpFixture http;
    http.setHandler([](const HttpRequest& r) {
        return HttpResponse::text(200, r.method + " " + r.body);
    });
    QNetworkAccessManager nam;
    QCOMPARE(run(nam, "POST", http.url("/echo"), "hello").body, QByteArray("POST hello"));
    QCOMPARE(run(nam, "PUT", http.url("/echo"), "again").body, QByteArray("PUT again"));
    QCOMPARE(http.requests().at(1).body, QByteArray("again"));
    QCOMPARE(http.connectionCount(), 1);  // the client reused its connection
}

void TestHttpFixture::decodesChunkedBody()
{
    HttpFixture http;
    http.setRoute("POST", "/up", HttpResponse::text(200, "done"));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, http.port());
    QVERIFY(s.waitForConnected(kHangLimitMs));
    s.write("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: y\r\n\r\n");
    QVERIFY(http.waitForRequests(1));
    QCOMPARE(http.lastRequest().body, QByteArray("hello world"));
    QTRY_VERIFY(s.bytesAvailable() > 0 || s.waitForReadyRead(50));
    QVERIFY(s.readAll().startsWith("HTTP/1.1 200 OK\r\n"));
}

void TestHttpFixture::answersLate()
{
    HttpFixture http;
    http.enqueue(HttpResponse::text(200, "slow").late(400));
    http.enqueue(HttpResponse::text(200, "slow").late(150));
    QNetworkAccessManager nam;
    const Result timedOut = run(nam, "GET", http.url("/late"), {}, 100);
    QVERIFY(timedOut.error != QNetworkReply::NoError);
    const Result ok = run(nam, "GET", http.url("/late"), {}, 3000);
    QCOMPARE(ok.error, QNetworkReply::NoError);
    QCOMPARE(ok.body, QByteArray("slow"));
    QVERIFY(ok.elapsedMs >= 140);
}

void TestHttpFixture::neverAnswers()
{
    HttpFixture http;
    http.setRoute("POST", "/silent", HttpResponse::neverAnswer());
    QNetworkAccessManager nam;
    const Result r = run(nam, "POST", http.url("/silent"), "payload", 200);
    QVERIFY(r.error != QNetworkReply::NoError);
    QCOMPARE(r.status, 0);
    QCOMPARE(http.lastRequest().body, QByteArray("payload"));
}

void TestHttpFixture::closesWithoutStatus()
{
    HttpFixture http;
    // A route, not a queued answer: the client retries once on a dropped connection.
    http.setRoute("GET", "/drop", HttpResponse::closeWithoutStatus());
    QNetworkAccessManager nam;
    const Result r = run(nam, "GET", http.url("/drop"), {}, 3000);
    QVERIFY(r.error != QNetworkReply::NoError);
    QVERIFY(r.error != QNetworkReply::OperationCanceledError);  // closed, not timed out
    QCOMPARE(r.status, 0);
    QVERIFY(http.requestCount() >= 1);
}

void TestHttpFixture::stopsReadingLargeUpload()
{
    HttpFixture http;
    http.setRoute("PUT", "/big", HttpResponse::stopReadingAfter(1024));
    QNetworkAccessManager nam;
    const QByteArray big(64 * 1024 * 1024, 'z');
    const Result r = run(nam, "PUT", http.url("/big"), big, 500);
    QVERIFY(r.error != QNetworkReply::NoError);
    QVERIFY(http.waitForRequests(1));
    const HttpRequest req = http.lastRequest();
    QVERIFY(!req.bodyComplete);
    QCOMPARE(req.body.size(), 1024);
    QCOMPARE(req.header("content-length"), QByteArray::number(big.size()));
}

QTEST_GUILESS_MAIN(TestHttpFixture)
#include "tst_HttpFixture.moc"
