// The network module, opened on the first request: without it every caller
// fails as it does when the server cannot be reached; the built module is
// loaded only then and carries requests, redirects and progress.
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "core/HttpClient.h"
#include "core/HttpReply.h"
#include "core/ModuleLoader.h"
#include "core/NetworkModule.h"
#include "core/PostHogClient.h"
#include "support/HttpFixture.h"
#include "support/KerberosRealm.h"
#include "support/LogCapture.h"
#include "support/LoopbackCloud.h"
#include "support/MemoryStore.h"
#include "support/PeakMemory.h"
#include "support/TimeLimits.h"
#include "update/engine/UpdateFetch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool moduleMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly)
           && maps.readAll().contains("/lib/" + networkModule().moduleFileName().toUtf8());
}

// A loopback port that refuses every connection: bound but never listening,
// and held while the test runs, so that no server of a test running beside
// this one can be given the port meanwhile (a port merely closed again can).
class RefusingPort
{
public:
    RefusingPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool isBound() const { return m_port != 0; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    const int m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    quint16 m_port = 0;
};

// Set, to that name server's address, while this test runs itself again in
// a private mount namespace whose name server never answers.
constexpr char kNamesHeldVariable[] = "TAVRINEL_TEST_NAMES_HELD";
// The run inside could not make its namespace.
constexpr int kNoNamespaceExit = 77;

// A loopback name server that takes every query and never answers: port 53
// of a loopback address, bound and never read. Needs root.
class SilentNameServer
{
public:
    SilentNameServer()
    {
        for (quint32 last = 9; last < 64 && m_address.isEmpty() && m_fd >= 0; ++last) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl((quint32(127) << 24) | last);
            if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                m_address = QStringLiteral("127.0.0.%1").arg(last);
        }
    }
    ~SilentNameServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Empty when no address could be had.
    QString address() const { return m_address; }

private:
    const int m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QString m_address;
};

// Whether a lookup of this process waits on the name server at `address`:
// the resolver holds a socket connected to its port 53 until the lookup ends.
bool lookupWaitsOn(const QString& address)
{
    // The kernel lists an IPv4 address as the hex of its bytes read as one
    // little-endian word.
    const QStringList bytes = address.split(QLatin1Char('.'));
    QByteArray remote;
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        remote += QByteArray::number(bytes.at(i).toUInt(), 16).rightJustified(2, '0').toUpper();
    remote += ":0035";
    QFile udp(QStringLiteral("/proc/self/net/udp"));
    if (!udp.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : udp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 && fields.at(2) == remote)
            return true;
    }
    return false;
}

// Environment variables set for one scope, as they were afterwards.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const QList<std::pair<const char*, QByteArray>>& values)
    {
        for (const auto& [name, value] : values) {
            m_before.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qputenv(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (const Before& before : m_before) {
            if (before.set)
                qputenv(before.name, before.value);
            else
                qunsetenv(before.name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    struct Before {
        const char* name;
        bool set;
        QByteArray value;
    };
    QList<Before> m_before;
};

// Names that curl takes for loopback without asking a name server, and that
// Qt does not exempt from proxies as it does "localhost".
constexpr char kProxiedHost[] = "proxied.localhost";
constexpr char kDirectHost[] = "direct.localhost";

// A proxy on loopback: forwarded requests get "via proxy", a CONNECT is refused.
void actAsProxy(HttpFixture& proxy)
{
    proxy.setHandler([](const HttpRequest& request) {
        return request.method == "CONNECT" ? HttpResponse::text(403, "") : HttpResponse::text(200, "via proxy");
    });
}

// A proxy on loopback that tunnels every CONNECT to `server`, its answer
// announcing an empty body when asked to; anything else it refuses.
void tunnelTo(HttpFixture& proxy, const HttpFixture& server, bool announcesNoBody = false)
{
    proxy.setHandler([port = server.port(), announcesNoBody](const HttpRequest& request) {
        if (request.method != "CONNECT")
            return HttpResponse::text(403, "");
        HttpResponse tunnel = HttpResponse::tunnelTo(port);
        return announcesNoBody ? tunnel.withHeader("Content-Length", "0") : tunnel;
    });
}

// The address of a TLS fixture by a name that goes through the proxy.
// An object posted to the host the environment's proxy is asked for.
QUrl proxiedObject(const QString& scheme = QStringLiteral("http"))
{
    return QUrl(scheme + QStringLiteral("://%1/object").arg(QLatin1String(kProxiedHost)));
}

// Posts an empty JSON object and waits for the answer; null when none came.
std::unique_ptr<HttpReply> postAndWait(HttpClient& client, const QUrl& address)
{
    OutgoingRequest request(address);
    request.setHeader("Content-Type", "application/json");
    std::unique_ptr<HttpReply> reply(client.post(request, "{}"));
    QSignalSpy finished(reply.get(), &HttpReply::finished);
    if (!finished.wait(kHangLimitMs))
        return nullptr;
    return reply;
}

QString proxiedBase(const HttpFixture& server)
{
    return QStringLiteral("https://%1:%2").arg(QLatin1String(kProxiedHost)).arg(server.port());
}

// The certificate of TLS fixtures trusted for one scope, or not at all.
class ScopedTrust
{
public:
    explicit ScopedTrust(bool trusted)
    {
        if (trusted)
            HttpFixture::trustTlsCertificate();
    }
    ~ScopedTrust() { QSslConfiguration::setDefaultConfiguration(m_before); }
    ScopedTrust(const ScopedTrust&) = delete;
    ScopedTrust& operator=(const ScopedTrust&) = delete;

private:
    const QSslConfiguration m_before = QSslConfiguration::defaultConfiguration();
};

// A SOCKS5 proxy on loopback that records the authentication methods each
// client's greeting offers and accepts none of them.
class SocksGreetingRecorder
{
public:
    SocksGreetingRecorder()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    // Version 5, the number of methods, the methods.
                    const QByteArray head = client->peek(2);
                    if (head.size() < 2 || client->bytesAvailable() < 2 + quint8(head.at(1)))
                        return;
                    client->read(2);
                    m_methods.append(client->read(quint8(head.at(1))));
                    client->write("\x05\xff", 2);
                    client->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // The methods each greeting offered, in arrival order.
    QByteArrayList methods() const { return m_methods; }

private:
    QTcpServer m_server;
    QByteArrayList m_methods;
};

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A usage-event client that sends at once to `host`.
PostHog::Config analyticsConfig(const QString& host, int requestTimeoutMs)
{
    PostHog::Config config;
    config.apiKey = "phc_test_key";
    config.name = "Tavrinel";
    config.version = "1.0";
    config.host = host.toStdString();
    config.flushIntervalMs = 20;
    config.requestTimeoutMs = requestTimeoutMs;
    return config;
}

HttpReply* send(HttpClient& client, const QByteArray& verb, const OutgoingRequest& request, const QByteArray& body)
{
    if (verb == "GET")
        return client.get(request);
    if (verb == "POST")
        return client.post(request, body);
    if (verb == "PUT")
        return client.put(request, body);
    return client.sendCustomRequest(request, verb, body);
}

} // namespace

class TestNetworkModule : public QObject, private LoopbackCloud
{
    Q_OBJECT

    static constexpr qint64 kCap = 1 << 20;

    // What each caller reports when its requests cannot go anywhere, each with
    // a client of its own that has sent nothing yet.
    QStringList callerOutcomes(const QString& base)
    {
        QStringList outcomes;

        HttpClient identityHttp;
        FirebaseAuthClient identity(&identityHttp);
        identity.setServiceBases(base + QStringLiteral("/idt"), base + QStringLiteral("/st"));
        identity.setTimeoutMs(kHangLimitMs);
        FirebaseTokens tokens;
        QString error;
        identity.signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &tokens, &error);
        outcomes << QStringLiteral("identity ") + error;

        // The session holds a valid identity token: the upload is the first request.
        qputenv("TAVRINEL_API_BASE", (base + QStringLiteral("/api")).toUtf8());
        HttpClient uploadHttp;
        CloudClient uploads(session.get(), &uploadHttp);
        uploads.setTimeouts(kHangLimitMs, kHangLimitMs);
        error.clear();
        uploads.uploadPrivate(QByteArray(100, 'p'), QStringLiteral("0123456789ab"), nullptr, &error);
        outcomes << QStringLiteral("upload ") + error;

        HttpClient updateHttp;
        UpdateFetch fetch(&updateHttp);
        QSignalSpy fetched(&fetch, &UpdateFetch::finished);
        fetch.start(QUrl(base + QStringLiteral("/appcast.xml")), {});
        outcomes << (fetched.wait(kHangLimitMs) ? QStringLiteral("update ok=%1 %2")
                                                      .arg(fetched.first().at(0).toBool() ? "true" : "false")
                                                      .arg(fetched.first().at(1).toString().section(QLatin1Char(' '), 0, 1))
                                                : QStringLiteral("update no answer"));

        LogCapture log;
        const PostHog::Config config = analyticsConfig(base, 2000);
        {
            PostHog::Client analytics(config);
            if (analytics.initialize()) {
                analytics.track("capture", {{"kind", "region"}});
                QDeadlineTimer limit(kHangLimitMs);
                while (!log.contains(QStringLiteral("PostHogClient: batch failed")) && !limit.hasExpired())
                    QTest::qWait(20);
            }
        }
        outcomes << QStringLiteral("analytics sent=%1 failed=%2")
                        .arg(log.count(QStringLiteral("PostHogClient: batch sent")))
                        .arg(log.contains(QStringLiteral("PostHogClient: batch failed")) ? "true" : "false");
        return outcomes;
    }

    // Runs one case of this test again in a private mount namespace whose
    // name server never answers.
    static void runWithNamesHeld(const QString& testCase)
    {
        if (::geteuid() != 0)
            QSKIP("a private mount namespace needs root");
        SilentNameServer server;
        if (server.address().isEmpty())
            QSKIP("no port 53 of a loopback address is free");
        QTemporaryFile resolv;
        QVERIFY(resolv.open());
        resolv.write(QStringLiteral("nameserver %1\noptions timeout:30 attempts:1\n").arg(server.address()).toLatin1());
        resolv.flush();

        QProcess inside;
        inside.setProgram(QCoreApplication::applicationFilePath());
        inside.setArguments({testCase, QStringLiteral("-silent")});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kNamesHeldVariable), server.address());
        inside.setProcessEnvironment(environment);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        const QByteArray source = QFile::encodeName(resolv.fileName());
        inside.setChildProcessModifier([source] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(source.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(kNoNamespaceExit);
        });
        inside.start();
        QVERIFY(inside.waitForFinished(hangLimitMs(120000)));
        const QByteArray output = inside.readAll();
        if (inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == kNoNamespaceExit)
            QSKIP("no private mount namespace could be made");
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0, output.constData());
    }

    // One realm for every row that wants the user's ticket, made on first
    // use and ended with the test.
    const KerberosRealm& kerberosRealm()
    {
        if (!m_realm)
            m_realm = std::make_unique<KerberosRealm>();
        return *m_realm;
    }
    std::unique_ptr<KerberosRealm> m_realm;

private slots:
    void cleanupTestCase() { m_realm.reset(); }
    void init()
    {
        networkModule().useLinked(&linkedNetworkModule());
        setUpCloud();
        signIn();
    }
    void cleanup()
    {
        tearDownCloud();
        ModuleLoader::setDirectory(QString());
        networkModule().useLinked(&linkedNetworkModule());
    }

    void callersFailAsForAnUnreachableServer_data()
    {
        QTest::addColumn<bool>("brokenFile");
        QTest::newRow("missing") << false;
        QTest::newRow("not a library") << true;
    }
    void callersFailAsForAnUnreachableServer()
    {
        QFETCH(bool, brokenFile);
        const RefusingPort refusing;
        QVERIFY(refusing.isBound());
        const QString base = refusing.baseUrl();
        const QStringList unreachable = callerOutcomes(base);
        QCOMPARE(unreachable, QStringList({QStringLiteral("identity AUTH_REFRESH_FAILED"),
                                           QStringLiteral("upload UPLOAD_FAILED"),
                                           QStringLiteral("update ok=false network error"),
                                           QStringLiteral("analytics sent=0 failed=true")}));

        QTemporaryDir dir;
        if (brokenFile) {
            QFile file(dir.filePath(networkModule().moduleFileName()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an ELF file");
        }
        ModuleLoader::setDirectory(dir.path());
        networkModule().useLinked(nullptr);
        QVERIFY(!networkModule().get());

        // The same address: nothing tells the two apart but the missing module.
        QCOMPARE(callerOutcomes(base), unreachable);

        // Reachability unknown, as without a network-status backend.
        HttpClient sessionHttp;
        MemoryStore store;
        AuthSession offlineCheck(&store, &sessionHttp);
        LogCapture log;
        QVERIFY(offlineCheck.isOnline());
        QVERIFY(log.contains(QStringLiteral("AuthSession: QNetworkInformation unavailable, assume online")));
    }

    // An answer its caller reads once finished is kept up to its cap, whatever
    // the verb; a larger one, or a page that never ends, ends the request as
    // a broken transfer instead of filling the memory.
    void answersReadOnceFinishedAreCapped_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<qint64>("sentBytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("bodyBytes"); // -1: a page that never ends
        QTest::addColumn<bool>("kept");
        QTest::newRow("at the cap") << QByteArray("GET") << qint64(0) << 200 << kCap << true;
        QTest::newRow("one byte over the cap") << QByteArray("GET") << qint64(0) << 200 << kCap + 1 << false;
        QTest::newRow("a page that never ends") << QByteArray("GET") << qint64(0) << 200 << qint64(-1) << false;
        QTest::newRow("an error page that never ends") << QByteArray("GET") << qint64(0) << 404 << qint64(-1) << false;
        QTest::newRow("POST at the cap") << QByteArray("POST") << qint64(1000) << 200 << kCap << true;
        QTest::newRow("POST one byte over the cap") << QByteArray("POST") << qint64(1000) << 200 << kCap + 1 << false;
        QTest::newRow("POST, a page that never ends") << QByteArray("POST") << qint64(1000) << 200 << qint64(-1)
                                                     << false;
        QTest::newRow("PUT, a page that never ends") << QByteArray("PUT") << qint64(1000) << 200 << qint64(-1) << false;
        QTest::newRow("PUT of nothing, a page that never ends") << QByteArray("PUT") << qint64(0) << 200 << qint64(-1)
                                                               << false;
        QTest::newRow("PUT of 4 MiB, an error page that never ends")
            << QByteArray("PUT") << qint64(4 << 20) << 403 << qint64(-1) << false;
        QTest::newRow("DELETE, a page that never ends") << QByteArray("DELETE") << qint64(0) << 200 << qint64(-1)
                                                       << false;
    }
    void answersReadOnceFinishedAreCapped()
    {
        QFETCH(QByteArray, verb);
        QFETCH(qint64, sentBytes);
        QFETCH(int, status);
        QFETCH(qint64, bodyBytes);
        QFETCH(bool, kept);
        const QByteArray body(qMax<qint64>(bodyBytes, 0), 'b');
        http->setRoute(verb, QStringLiteral("/page"),
                       bodyBytes < 0 ? HttpResponse::endlessBody(status) : HttpResponse::text(status, body));
        HttpClient client;
        OutgoingRequest request(http->url(QStringLiteral("/page")));
        request.setHeader("Content-Type", "application/octet-stream");
        request.maxBodyBytes = kCap;
        std::unique_ptr<HttpReply> reply(send(client, verb, request, QByteArray(sentBytes, 's')));
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(finished.size(), 1);
        if (kept) {
            QCOMPARE(reply->status(), status);
            QCOMPARE(reply->error(), HttpReply::kNoError);
            QCOMPARE(reply->readAll(), body);
        } else {
            QCOMPARE(reply->status(), 0);
            QCOMPARE(reply->error(), HttpReply::kAnswerTooLarge);
            QVERIFY(reply->readAll().isEmpty());
        }
        // Nothing is read on behind the cap but what the sockets hold.
        QVERIFY2(http->streamedBytes() < 16 * kCap, QByteArray::number(http->streamedBytes()));
        QTest::qWait(200);
        QCOMPARE(finished.size(), 1);
    }

    // What an upload's endless answer makes the process hold stays near its
    // cap while it arrives and after it ended.
    void answersToUploadsHoldTheMemoryToTheirCap_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<qint64>("chunkBytes");
        QTest::newRow("POST") << QByteArray("POST") << (qint64(16) << 20) << qint64(0);
        QTest::newRow("PUT") << QByteArray("PUT") << (qint64(16) << 20) << qint64(0);
        QTest::newRow("POST, a page of one-byte chunks") << QByteArray("POST") << (qint64(1) << 20) << qint64(1);
    }
    void answersToUploadsHoldTheMemoryToTheirCap()
    {
        QFETCH(QByteArray, verb);
        QFETCH(qint64, cap);
        QFETCH(qint64, chunkBytes);
        HttpClient client;
        OutgoingRequest request(http->url(QStringLiteral("/endless")));
        request.setHeader("Content-Type", "application/json");
        request.maxBodyBytes = cap;
        http->setRoute(verb, QStringLiteral("/endless"), HttpResponse::text(200, "{}"));
        {
            // The stacks are up before the peak is measured.
            std::unique_ptr<HttpReply> warm(send(client, verb, request, "{}"));
            QSignalSpy finished(warm.get(), &HttpReply::finished);
            QVERIFY(finished.wait(kHangLimitMs));
        }
        HttpResponse endless = HttpResponse::endlessBody(200);
        endless.streamChunkBytes = chunkBytes;
        http->setRoute(verb, QStringLiteral("/endless"), endless);
        resetPeakResident();
        const qint64 before = peakResidentKb();
        std::unique_ptr<HttpReply> reply(send(client, verb, request, "{\"a\":1}"));
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(reply->error(), HttpReply::kAnswerTooLarge);
        reply.reset();
        QTest::qWait(500);
        // Twice the cap, and a little for the sockets of both ends.
        const qint64 grownKb = peakResidentKb() - before;
        if (kResidentMeasuresHeld)
            QVERIFY2(before > 0 && grownKb < (2 * cap + (qint64(4) << 20)) / 1024, QByteArray::number(grownKb) + " KiB");
    }

    // Requests that upload check each redirect against their policy before
    // the next hop is sent, and never read the page of one they follow.
    void redirectsOfRequestsThatUpload_data()
    {
        using R = OutgoingRequest::Redirects;
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("policy");
        QTest::addColumn<int>("redirect");
        QTest::addColumn<bool>("toOtherOrigin");
        QTest::addColumn<QByteArray>("arrivesAs"); // empty: nothing arrives there
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("pageAnnouncedLarge"); // else the page of a followed redirect never ends
        QTest::newRow("same origin, 307") << QByteArray("POST") << int(R::SameOrigin) << 307 << false
                                          << QByteArray("POST") << int(HttpReply::kNoError) << false;
        QTest::newRow("another origin refused") << QByteArray("POST") << int(R::SameOrigin) << 307 << true
                                                << QByteArray() << int(QNetworkReply::InsecureRedirectError) << false;
        QTest::newRow("303 continues as GET") << QByteArray("PUT") << int(R::NoLessSafe) << 303 << true
                                              << QByteArray("GET") << int(HttpReply::kNoError) << false;
        QTest::newRow("302 after a POST continues as GET") << QByteArray("POST") << int(R::NoLessSafe) << 302 << true
                                                           << QByteArray("GET") << int(HttpReply::kNoError) << false;
        QTest::newRow("308 keeps the verb and body") << QByteArray("DELETE") << int(R::NoLessSafe) << 308 << true
                                                     << QByteArray("DELETE") << int(HttpReply::kNoError) << false;
        QTest::newRow("manual: the redirect is the answer") << QByteArray("POST") << int(R::Manual) << 302 << false
                                                            << QByteArray() << int(HttpReply::kNoError) << false;
        QTest::newRow("302 after a PUT continues as GET") << QByteArray("PUT") << int(R::NoLessSafe) << 302 << true
                                                          << QByteArray("GET") << int(HttpReply::kNoError) << false;
        QTest::newRow("a page announced beyond the cap is not read") << QByteArray("PUT") << int(R::NoLessSafe) << 307
                                                                     << true << QByteArray("PUT")
                                                                     << int(HttpReply::kNoError) << true;
    }
    void redirectsOfRequestsThatUpload()
    {
        QFETCH(QByteArray, verb);
        QFETCH(int, policy);
        QFETCH(int, redirect);
        QFETCH(bool, toOtherOrigin);
        QFETCH(QByteArray, arrivesAs);
        QFETCH(int, error);
        QFETCH(bool, pageAnnouncedLarge);
        HttpFixture elsewhere;
        HttpFixture& target = toOtherOrigin ? elsewhere : *http;
        target.setRoute("*", QStringLiteral("/landed"), HttpResponse::text(200, "landed"));
        const bool manual = policy == int(OutgoingRequest::Redirects::Manual);
        // The page of a redirect that is followed never ends: following must not wait for it.
        http->setRoute(verb, QStringLiteral("/moved"),
                       (manual               ? HttpResponse::text(redirect, "moved")
                        : pageAnnouncedLarge ? HttpResponse::stallBodyAfter(redirect, QByteArray(2 * kCap, 'p'), 0)
                                             : HttpResponse::endlessBody(redirect))
                           .withHeader("Location", target.url(QStringLiteral("/landed")).toEncoded()));
        HttpClient client;
        OutgoingRequest request(http->url(QStringLiteral("/moved")));
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Authorization", "Bearer secret");
        request.redirects = OutgoingRequest::Redirects(policy);
        request.maxBodyBytes = kCap;
        std::unique_ptr<HttpReply> reply(send(client, verb, request, "{\"n\":1}"));
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(reply->error(), error);
        const QList<HttpRequest> landed = target.requestsTo(QStringLiteral("/landed"));
        if (arrivesAs.isEmpty()) {
            QVERIFY(landed.isEmpty());
        } else {
            QCOMPARE(landed.size(), 1);
            QCOMPARE(landed.first().method, arrivesAs);
            QCOMPARE(landed.first().body, arrivesAs == "GET" ? QByteArray() : QByteArray("{\"n\":1}"));
            // Credentials stay with their origin.
            QCOMPARE(landed.first().hasHeader("authorization"), !toOtherOrigin);
            QCOMPARE(reply->status(), 200);
            QCOMPARE(reply->readAll(), QByteArray("landed"));
        }
        if (manual) {
            QCOMPARE(reply->status(), redirect);
            QCOMPARE(reply->redirectTarget(), target.url(QStringLiteral("/landed")));
            QCOMPARE(reply->readAll(), QByteArray("moved"));
        }
        QVERIFY2(http->streamedBytes() < 16 * kCap, QByteArray::number(http->streamedBytes()));
    }

    // A verb is sent only when it is a token: it cannot add lines to the request.
    void aVerbThatIsNoTokenIsNotSent()
    {
        HttpClient client;
        std::unique_ptr<HttpReply> reply(client.sendCustomRequest(
            OutgoingRequest(http->url(QStringLiteral("/x"))), "DELETE /y HTTP/1.1\r\nX-Injected: 1\r\nZ", "body"));
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(reply->error(), int(QNetworkReply::ProtocolInvalidOperationError));
        QCOMPARE(http->requestCount(), 0);
    }

    // Every verb takes the proxy Qt's stack takes for its address, as the
    // environment names it: forwarded for http, through a CONNECT for https.
    void everyVerbTakesTheDesktopsProxy_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::newRow("http, forwarded") << QStringLiteral("http");
        QTest::newRow("https, tunnelled") << QStringLiteral("https");
    }
    void everyVerbTakesTheDesktopsProxy()
    {
        QFETCH(QString, scheme);
        HttpFixture proxy;
        actAsProxy(proxy);
        const ScopedEnvironment environment({{"http_proxy", proxy.baseUrl().toLatin1()},
                                             {"https_proxy", proxy.baseUrl().toLatin1()},
                                             {"no_proxy", QByteArray(kDirectHost)}});
        const QUrl address(scheme + QStringLiteral("://") + QLatin1String(kProxiedHost) + QStringLiteral("/object"));
        HttpClient client;
        for (const QByteArray& verb : {QByteArray("GET"), QByteArray("POST"), QByteArray("PUT")}) {
            OutgoingRequest request(address);
            request.setHeader("Content-Type", "application/json");
            proxy.clearRequests();
            std::unique_ptr<HttpReply> reply(send(client, verb, request, verb == "GET" ? QByteArray() : "{\"n\":1}"));
            QSignalSpy finished(reply.get(), &HttpReply::finished);
            QVERIFY2(finished.wait(kHangLimitMs), verb.constData());
            const QList<HttpRequest> arrived = proxy.requests();
            QVERIFY2(!arrived.isEmpty(), verb.constData());
            if (scheme == QLatin1String("https")) {
                for (const HttpRequest& connect : arrived) {
                    QCOMPARE(connect.method, QByteArray("CONNECT"));
                    QCOMPARE(connect.target, QByteArray(kProxiedHost) + ":443");
                }
                QVERIFY2(reply->error() != HttpReply::kNoError, verb.constData());
            } else {
                QCOMPARE(arrived.size(), 1);
                QCOMPARE(arrived.first().method, verb);
                QCOMPARE(arrived.first().target, address.toEncoded());
                QCOMPARE(arrived.first().body, verb == "GET" ? QByteArray() : QByteArray("{\"n\":1}"));
                QCOMPARE(reply->status(), 200);
                QCOMPARE(reply->readAll(), QByteArray("via proxy"));
            }
        }
    }

    // The proxy's exceptions are read as Qt's stack reads them: a host they
    // name goes direct, any other through the proxy.
    void aHostTheProxyExceptionsNameGoesDirect()
    {
        HttpFixture proxy;
        actAsProxy(proxy);
        const ScopedEnvironment environment({{"http_proxy", proxy.baseUrl().toLatin1()},
                                             {"no_proxy", QByteArray(kDirectHost)}});
        http->setRoute("*", QStringLiteral("/object"), HttpResponse::text(200, "direct"));
        HttpClient client;
        for (const QByteArray& verb : {QByteArray("POST"), QByteArray("PUT")}) {
            for (const char* host : {kDirectHost, kProxiedHost}) {
                QUrl address(QStringLiteral("http://%1/object").arg(QLatin1String(host)));
                if (host == kDirectHost)
                    address.setPort(http->port());
                OutgoingRequest request(address);
                request.setHeader("Content-Type", "application/json");
                std::unique_ptr<HttpReply> reply(send(client, verb, request, "{}"));
                QSignalSpy finished(reply.get(), &HttpReply::finished);
                QVERIFY(finished.wait(kHangLimitMs));
                QCOMPARE(reply->readAll(), QByteArray(host == kDirectHost ? "direct" : "via proxy"));
            }
        }
        QCOMPARE(http->requestsTo(QStringLiteral("/object")).size(), 2);
        QCOMPARE(proxy.requestCount(), 2);
    }

    // Credentials in the proxy's address go to the proxy once it asks for
    // them, and to no log line.
    void theProxysCredentialsGoOnlyToTheProxy()
    {
        HttpFixture proxy;
        const QByteArray expected = "Basic " + QByteArray("tav@user:s3cr:t").toBase64();
        proxy.setHandler([expected](const HttpRequest& request) {
            if (request.header("proxy-authorization") == expected)
                return HttpResponse::text(200, "via proxy");
            return HttpResponse::text(407, "").withHeader("Proxy-Authenticate", "Basic realm=\"fixture\"");
        });
        const ScopedEnvironment environment(
            {{"http_proxy", "http://tav%40user:s3cr%3At@127.0.0.1:" + QByteArray::number(proxy.port())}});
        LogCapture log;
        HttpClient client;
        const std::unique_ptr<HttpReply> reply = postAndWait(client, proxiedObject());
        QVERIFY(reply);
        QCOMPARE(reply->status(), 200);
        QCOMPARE(reply->readAll(), QByteArray("via proxy"));
        QCOMPARE(proxy.lastRequest().body, QByteArray("{}"));
        for (const HttpRequest& arrived : proxy.requests())
            QVERIFY(arrived.target.startsWith("http://" + QByteArray(kProxiedHost)));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("s3cr")));
    }

    // Without credentials for the proxy the desktop's Kerberos ticket is all
    // it may get, and only when it asks for Negotiate: a proxy that asks for
    // another scheme, or for nothing, gets nothing, not even empty
    // credentials. Where a realm can be made every row runs with the user's
    // ticket at hand.
    void noProxyCredentialsWithoutConfiguredOnes_data()
    {
        QTest::addColumn<QString>("scheme");
        // What the proxy's 407 asks for; none: the proxy lets every request through.
        QTest::addColumn<QByteArrayList>("challenges");
        const QByteArray basic = "Basic realm=\"fixture\"";
        for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
            const QByteArray name = scheme.toLatin1() + (scheme == QLatin1String("http") ? ", forwarded" : ", tunnelled");
            QTest::addRow("%s, asks Basic only", name.constData()) << scheme << QByteArrayList{basic};
            QTest::addRow("%s, asks nothing", name.constData()) << scheme << QByteArrayList{};
            QTest::addRow("%s, asks Negotiate", name.constData()) << scheme << QByteArrayList{"Negotiate"};
            QTest::addRow("%s, asks Negotiate or Basic", name.constData())
                << scheme << QByteArrayList{"Negotiate", basic};
        }
    }
    void noProxyCredentialsWithoutConfiguredOnes()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArrayList, challenges);
        const bool asksNegotiate = challenges.contains("Negotiate");
        const KerberosRealm& realm = kerberosRealm();
        if (!realm.hasTools() && asksNegotiate)
            QSKIP(qPrintable(realm.whyNot()));
        QVERIFY2(!realm.hasTools() || realm.isUp(), qPrintable(realm.whyNot()));
        const ScopedEnvironment ticket(realm.isUp() ? realm.environment() : QList<std::pair<const char*, QByteArray>>());

        const ScopedTrust trust(true);
        HttpFixture server(HttpFixture::Transport::Tls);
        server.setRoute("POST", QStringLiteral("/object"), HttpResponse::text(200, "behind the proxy"));
        struct SignedIn {
            std::mutex mutex;
            QByteArrayList users;
        };
        auto signedIn = std::make_shared<SignedIn>();
        HttpFixture proxy;
        proxy.setHandler([&realm, challenges, signedIn, port = server.port()](const HttpRequest& request) {
            bool admitted = challenges.isEmpty();
            const QByteArray offered = request.header("proxy-authorization");
            if (challenges.contains("Negotiate") && offered.startsWith("Negotiate ")) {
                const QByteArray user = realm.acceptNegotiate(offered.mid(10));
                const std::lock_guard<std::mutex> lock(signedIn->mutex);
                signedIn->users.append(user);
                admitted = !user.isEmpty();
            }
            if (admitted)
                return request.method == "CONNECT" ? HttpResponse::tunnelTo(port) : HttpResponse::text(200, "via proxy");
            HttpResponse refusal = HttpResponse::text(407, "");
            for (const QByteArray& challenge : challenges)
                refusal.withHeader("Proxy-Authenticate", challenge);
            return refusal;
        });
        const ScopedEnvironment environment(
            {{"http_proxy", proxy.baseUrl().toLatin1()}, {"https_proxy", proxy.baseUrl().toLatin1()}});
        HttpClient client;
        QUrl address = proxiedObject(scheme);
        if (scheme == QLatin1String("https"))
            address.setPort(server.port());
        const std::unique_ptr<HttpReply> reply = postAndWait(client, address);
        QVERIFY(reply);
        QTest::qWait(200);

        const QList<HttpRequest> arrived = proxy.requests();
        QVERIFY(!arrived.isEmpty());
        // Nothing goes before the proxy asks.
        QVERIFY(!arrived.first().hasHeader("proxy-authorization"));
        QByteArrayList offered;
        for (const HttpRequest& one : arrived)
            if (one.hasHeader("proxy-authorization"))
                offered.append(one.header("proxy-authorization"));
        if (asksNegotiate) {
            QCOMPARE(arrived.size(), 2);
            QCOMPARE(offered.size(), 1);
            QVERIFY2(offered.first().startsWith("Negotiate "), offered.first().constData());
            const std::lock_guard<std::mutex> lock(signedIn->mutex);
            QCOMPARE(signedIn->users, QByteArrayList{KerberosRealm::kUser});
        } else {
            QCOMPARE(arrived.size(), 1);
            QCOMPARE(offered, QByteArrayList());
        }
        QCOMPARE(reply->succeeded(), challenges.isEmpty() || asksNegotiate);
        if (reply->succeeded())
            QCOMPARE(reply->readAll(), QByteArray(scheme == QLatin1String("https") ? "behind the proxy" : "via proxy"));
    }

    // A SOCKS proxy is offered a user name and password only when some are
    // configured for it: it takes no ticket, and an empty user would be
    // offered to it as one.
    void aSocksProxyIsOfferedAPasswordOnlyWhenOneIsConfigured_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::newRow("none configured") << QByteArray();
        QTest::newRow("configured") << QByteArray("tav:s3cret@");
    }
    void aSocksProxyIsOfferedAPasswordOnlyWhenOneIsConfigured()
    {
        QFETCH(QByteArray, credentials);
        SocksGreetingRecorder socks;
        QVERIFY(socks.isListening());
        const QByteArray proxy = "socks5://" + credentials + "127.0.0.1:" + QByteArray::number(socks.port());
        const ScopedEnvironment environment({{"http_proxy", proxy}, {"https_proxy", proxy}});
        HttpClient client;
        const std::unique_ptr<HttpReply> reply = postAndWait(client, proxiedObject());
        QVERIFY(reply);
        QVERIFY(!reply->succeeded());
        const QByteArrayList greetings = socks.methods();
        QVERIFY(!greetings.isEmpty());
        for (const QByteArray& methods : greetings) {
            QVERIFY(methods.contains('\x00'));
            QCOMPARE(methods.contains('\x02'), !credentials.isEmpty());
        }
    }

    // A request's status, headers and length are the server's own, whatever
    // came before them: a proxy's answer to the CONNECT of its tunnel, an
    // interim answer. A request that ends without the server's answer has
    // no status, and nothing announced one.
    void theAnswerIsTheServersOwn_data()
    {
        QTest::addColumn<bool>("tunnelled");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("connectAnnouncesNoBody");
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        const QByteArray body(5000, 'a');
        HttpResponse interimThenClose = HttpResponse::closeWithoutStatus();
        interimThenClose.interim = "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n";
        const int closed = QNetworkReply::RemoteHostClosedError;
        QTest::newRow("tunnelled, the server closes without answering")
            << true << true << false << HttpResponse::closeWithoutStatus() << 0 << closed;
        QTest::newRow("tunnelled, the server's certificate not trusted")
            << true << false << false << HttpResponse::text(200, body) << 0
            << int(QNetworkReply::SslHandshakeFailedError);
        QTest::newRow("tunnelled, the server answers")
            << true << true << false << HttpResponse::text(200, body) << 200 << int(HttpReply::kNoError);
        QTest::newRow("tunnelled, the proxy announces an empty body")
            << true << true << true << HttpResponse::text(200, body) << 200 << int(HttpReply::kNoError);
        QTest::newRow("tunnelled, the proxy announces an empty body, the server closes")
            << true << true << true << HttpResponse::closeWithoutStatus() << 0 << closed;
        QTest::newRow("an interim answer, then the server closes")
            << false << true << false << interimThenClose << 0 << closed;
    }
    void theAnswerIsTheServersOwn()
    {
        QFETCH(bool, tunnelled);
        QFETCH(bool, trusted);
        QFETCH(bool, connectAnnouncesNoBody);
        QFETCH(HttpResponse, answer);
        QFETCH(int, status);
        QFETCH(int, error);
        HttpFixture server(tunnelled ? HttpFixture::Transport::Tls : HttpFixture::Transport::Plain);
        server.setRoute("GET", QStringLiteral("/object"), answer);
        HttpFixture proxy;
        tunnelTo(proxy, server, connectAnnouncesNoBody);
        const ScopedEnvironment environment({{"https_proxy", proxy.baseUrl().toLatin1()}});
        const ScopedTrust trust(trusted);

        HttpClient client;
        const QString base = tunnelled ? proxiedBase(server) : server.baseUrl();
        std::unique_ptr<HttpReply> reply(client.get(OutgoingRequest(QUrl(base + QStringLiteral("/object")))));
        QStringList announced;
        QObject::connect(reply.get(), &HttpReply::metaDataChanged, reply.get(), [&announced, &reply] {
            announced << QStringLiteral("%1 %2 length=%3")
                             .arg(reply->status())
                             .arg(reply->reasonPhrase())
                             .arg(reply->contentLength().value_or(-1));
        });
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(reply->error(), error);
        QCOMPARE(reply->status(), status);
        QCOMPARE(reply->succeeded(), status != 0);
        if (status != 0) {
            QCOMPARE(announced, QStringList({QStringLiteral("200 OK length=5000")}));
            QCOMPARE(reply->readAll().size(), 5000);
        } else {
            QCOMPARE(announced, QStringList());
            QVERIFY(reply->reasonPhrase().isEmpty());
            QVERIFY(!reply->contentLength());
        }
        const QList<HttpRequest> connects = proxy.requests();
        QCOMPARE(connects.size(), tunnelled ? 1 : 0);
        if (tunnelled)
            QCOMPARE(connects.first().target, QByteArray(kProxiedHost) + ':' + QByteArray::number(server.port()));
    }

    // Behind a proxy the account calls count the API's answer alone: one
    // that never came fails them, and an earlier export stays as it was.
    void accountCallsThroughTheProxysTunnel_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("answers");
        QTest::newRow("the server closes without answering") << true << false;
        QTest::newRow("the server's certificate not trusted") << false << true;
        QTest::newRow("the server answers") << true << true;
    }
    void accountCallsThroughTheProxysTunnel()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, answers);
        const bool succeeds = trusted && answers;
        const QByteArray exported("{\"shots\":[]}\n\0\xff", 15);
        HttpFixture api(HttpFixture::Transport::Tls);
        if (answers) {
            api.setRoute("GET", QStringLiteral("/api/v1/account/export"), HttpResponse::json(200, exported));
            api.setRoute("DELETE", QStringLiteral("/api/v1/account"), HttpResponse::text(204, ""));
        } else {
            api.setDefaultResponse(HttpResponse::closeWithoutStatus());
        }
        HttpFixture proxy;
        tunnelTo(proxy, api);
        const ScopedEnvironment environment({{"https_proxy", proxy.baseUrl().toLatin1()},
                                             {"TAVRINEL_API_BASE", (proxiedBase(api) + QStringLiteral("/api")).toUtf8()}});
        const ScopedTrust trust(trusted);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.json"));
        const QByteArray earlier("an earlier export\n\0\x01", 21);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        LogCapture log;
        QString error;
        QCOMPARE(cloud->exportAccount(path, &error), succeeds);
        QCOMPARE(error.isEmpty(), succeeds);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), succeeds ? exported : earlier);

        error.clear();
        QCOMPARE(cloud->deleteAccount(&error), succeeds);
        QCOMPARE(error.isEmpty(), succeeds);
        QCOMPARE(log.contains(QStringLiteral("CloudClient: account deleted")), succeeds);
        QVERIFY(proxy.requestCount() > 0);
        for (const HttpRequest& connect : proxy.requests())
            QCOMPARE(connect.method, QByteArray("CONNECT"));
    }

    // An update's archive on a host not yet connected comes whole through a
    // proxy that announces an empty body for its tunnel.
    void anUpdateThroughAProxyThatAnnouncesAnEmptyTunnel()
    {
        const QByteArray archive(300 * 1024, 'z');
        HttpFixture server(HttpFixture::Transport::Tls);
        server.setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(200, archive, "application/gzip"));
        HttpFixture proxy;
        tunnelTo(proxy, server, true);
        const ScopedEnvironment environment({{"https_proxy", proxy.baseUrl().toLatin1()}});
        const ScopedTrust trust(true);

        HttpClient client;
        UpdateFetch fetch(&client);
        QSignalSpy fetched(&fetch, &UpdateFetch::finished);
        UpdateFetch::Options options;
        options.exactLength = archive.size();
        fetch.start(QUrl(proxiedBase(server) + QStringLiteral("/t.tar.gz")), options);
        QVERIFY(fetched.wait(kHangLimitMs));
        QVERIFY2(fetched.first().at(0).toBool(), qPrintable(fetched.first().at(1).toString()));
        QVERIFY(fetch.data() == archive);
        QCOMPARE(proxy.requestCount(), 1);
    }

    // Ending a request whose host name is being looked up returns at once,
    // whatever the name servers do: the lookup still waits when the caller
    // has returned (the resolver gives up after 30 s). The test runs itself
    // again in a private mount namespace whose name server never answers.
    void endingALookupHoldsNoCaller_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("abort") << QStringLiteral("abort");
        QTest::newRow("deleting the reply") << QStringLiteral("reply");
        QTest::newRow("deleting the client") << QStringLiteral("client");
        QTest::newRow("usage events shut down") << QStringLiteral("analytics");
    }
    void endingALookupHoldsNoCaller()
    {
        QFETCH(QString, ending);
        if (!qEnvironmentVariableIsSet(kNamesHeldVariable)) {
            runWithNamesHeld(QStringLiteral("%1:%2").arg(QLatin1String(QTest::currentTestFunction()),
                                                         QLatin1String(QTest::currentDataTag())));
            return;
        }
        const QString nameServer = qEnvironmentVariable(kNamesHeldVariable);
        const auto lookupWaits = [&nameServer] { return lookupWaitsOn(nameServer); };
        QVERIFY(!lookupWaits());
        const QString held = QStringLiteral("http://held.example.com:8080");
        if (ending == QLatin1String("analytics")) {
            QTemporaryDir data;
            PostHog::Config config = analyticsConfig(held, 1000);
            config.dataDir = data.path().toStdString();
            PostHog::Client analytics(config);
            QVERIFY(analytics.initialize());
            analytics.track("capture", {{"kind", "region"}});
            QVERIFY(QTest::qWaitFor(lookupWaits, kHangLimitMs));
            analytics.shutdown();
            QVERIFY(lookupWaits());
            return;
        }
        auto client = std::make_unique<HttpClient>();
        OutgoingRequest request(QUrl(held + QStringLiteral("/v1/report")));
        request.setHeader("Content-Type", "application/json");
        HttpReply* reply = client->post(request, "{}");
        QSignalSpy finished(reply, &HttpReply::finished);
        QVERIFY(QTest::qWaitFor(lookupWaits, kHangLimitMs));
        QVERIFY(!reply->isFinished());
        if (ending == QLatin1String("abort")) {
            reply->abort();
            QCOMPARE(finished.size(), 1);
            QCOMPARE(reply->error(), int(QNetworkReply::OperationCanceledError));
        } else if (ending == QLatin1String("reply")) {
            delete reply;
        } else {
            client.reset();
        }
        QVERIFY(lookupWaits());
        if (ending == QLatin1String("abort"))
            delete reply;
    }

    // However long the API leaves the upload's progress reports unanswered,
    // the program holds few connections to it: a host's connections are
    // capped, and a report unanswered past its limit is dropped, so the
    // calls that wait for a connection still go out.
    void unansweredProgressReportsHoldFewConnections()
    {
        cloud->setTimeouts(kHangLimitMs, kHangLimitMs, CloudClient::kUploadTimeoutMs, 300);
        const QByteArray presign = "{\"shotId\":\"s1\",\"uploadUrl\":\""
                                   + http->url(QString::fromLatin1(kObjectPath)).toEncoded() + "\"}";
        http->setRoute("POST", QString::fromLatin1(kPresignPath), HttpResponse::json(200, presign));
        http->setRoute("PUT", QString::fromLatin1(kObjectPath), HttpResponse::text(200, ""));
        http->setRoute("POST", QStringLiteral("/api/v1/uploads/progress/s1"), HttpResponse::neverAnswer());
        http->setRoute("POST", QString::fromLatin1(kConfirmPath),
                       HttpResponse::json(200, R"({"shotId":"s1","publicUrl":"https:\/\/p"})"));
        const int before = openDescriptors();
        int most = before;
        for (int upload = 0; upload < 10; ++upload) {
            QString error;
            QVERIFY2(cloud->uploadAndPublish(QByteArray(64 * 1024, 'p'), QStringLiteral("f"), nullptr, nullptr, &error,
                                             {}),
                     qPrintable(error));
            most = qMax(most, openDescriptors());
        }
        QVERIFY(http->requestsTo(QStringLiteral("/api/v1/uploads/progress/s1")).size() >= 6);
        // Both ends of six connections, and a few for sockets still closing
        // (unbounded, ten uploads leave forty).
        QVERIFY2(most - before <= 2 * 6 + 8, QByteArray::number(most - before));
    }

    // A GET's answer is counted as it arrives: the stack reads no further
    // than its cap and a small buffer, however slowly this thread takes it,
    // and nothing once the request ended.
    void getAnswersAreReadNoFurtherThanTheirCap_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("busyTurnMs"); // each turn of this thread's event loop held this long
        QTest::newRow("a page that never ends") << 200 << 0;
        QTest::newRow("a page that never ends, a busy event loop") << 200 << 20;
        QTest::newRow("an error page that never ends, a busy event loop") << 404 << 20;
    }
    void getAnswersAreReadNoFurtherThanTheirCap()
    {
        QFETCH(int, status);
        QFETCH(int, busyTurnMs);
        // Large enough that a read buffer of a quarter more stands out from
        // the stack's small one and what the sockets of both ends hold.
        const qint64 cap = qint64(128) << 20;
        const qint64 slackBytes = qint64(24) << 20;
        HttpClient client;
        OutgoingRequest request(http->url(QStringLiteral("/endless")));
        request.maxBodyBytes = cap;
        http->setRoute("GET", QStringLiteral("/endless"), HttpResponse::text(200, "warm"));
        {
            // The stack is up before the peak is measured.
            std::unique_ptr<HttpReply> warm(client.get(request));
            QSignalSpy finished(warm.get(), &HttpReply::finished);
            QVERIFY(finished.wait(kHangLimitMs));
        }
        http->setRoute("GET", QStringLiteral("/endless"), HttpResponse::endlessBody(status));
        QTimer busy;
        QObject::connect(&busy, &QTimer::timeout, [busyTurnMs] {
            QElapsedTimer held;
            held.start();
            while (held.elapsed() < busyTurnMs) {
            }
        });
        if (busyTurnMs > 0)
            busy.start(0);
        resetPeakResident();
        const qint64 before = peakResidentKb();
        std::unique_ptr<HttpReply> reply(client.get(request));
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(hangLimitMs(60000)));
        busy.stop();
        QCOMPARE(reply->error(), HttpReply::kAnswerTooLarge);
        QCOMPARE(reply->status(), 0);
        QVERIFY(reply->readAll().isEmpty());
        QTest::qWait(500);
        QCOMPARE(finished.size(), 1);
        QVERIFY2(http->streamedBytes() < cap + slackBytes, QByteArray::number(http->streamedBytes()));
        const qint64 grownKb = peakResidentKb() - before;
        if (kResidentMeasuresHeld)
            QVERIFY2(before > 0 && grownKb < (cap + slackBytes) / 1024, QByteArray::number(grownKb) + " KiB");
    }

    // Last: once loaded, the module stays.
    void builtModuleOpensOnFirstRequest()
    {
        ModuleLoader::setDirectory(QStringLiteral(TAV_BUNDLE_DIR "/lib"));
        networkModule().useLinked(nullptr);
        QVERIFY(!moduleMapped());

        http->setRoute("GET", QStringLiteral("/moved"),
                       HttpResponse::text(302, "").withHeader("Location", http->url(QStringLiteral("/feed")).toEncoded()));
        http->setRoute("GET", QStringLiteral("/feed"), HttpResponse::text(200, "<rss/>"));
        http->setRoute("PUT", QStringLiteral("/object"), HttpResponse::text(200, "stored"));

        HttpClient client;
        QVERIFY(!moduleMapped());

        // A verified redirect and the body cross the module's edge.
        UpdateFetch fetch(&client);
        QSignalSpy fetched(&fetch, &UpdateFetch::finished);
        fetch.start(http->url(QStringLiteral("/moved")), {});
        QVERIFY(fetched.wait(kHangLimitMs));
        QCOMPARE(fetched.first().at(0).toBool(), true);
        QCOMPARE(fetch.data(), QByteArray("<rss/>"));
        QVERIFY(moduleMapped());

        OutgoingRequest put(http->url(QStringLiteral("/object")));
        put.setHeader("Content-Type", "image/png");
        std::unique_ptr<HttpReply> reply(client.put(put, QByteArray(256 * 1024, 'x')));
        QSignalSpy progress(reply.get(), &HttpReply::uploadProgress);
        QSignalSpy finished(reply.get(), &HttpReply::finished);
        QVERIFY(finished.wait(kHangLimitMs));
        QCOMPARE(reply->status(), 200);
        QCOMPARE(reply->error(), HttpReply::kNoError);
        QCOMPARE(reply->contentLength(), std::optional<qint64>(6));
        QCOMPARE(reply->readAll(), QByteArray("stored"));
        // The whole body reported sent (Qt follows with a last report of 0 of 0).
        QVERIFY(std::any_of(progress.cbegin(), progress.cend(),
                            [](const QList<QVariant>& report) { return report.at(0).toLongLong() == 256 * 1024; }));
        QCOMPARE(http->requests().last().body.size(), 256 * 1024);
    }
};

QTEST_GUILESS_MAIN(TestNetworkModule)
#include "tst_network_module.moc"
