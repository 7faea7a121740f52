/*
 * Exercises the analytics layer end to end against a local HTTP fixture, reading back the batches
 * it received and the log lines captured during each test function. Most tests configure
 * `Analytics` through two environment variables. Others build a `PostHog::Client` directly from a
 * `Config`. `init` and `cleanup` give every test function a fresh log capture and an empty data
 * folder. The crash tests run this same executable again with `kCrashChild`, so `main` dispatches
 * to `crashChild` before any test runs. The parent then inspects the pending crash file the child
 * left and checks that the next start sends it as a `crash` event.
 */
#include "core/Analytics.h"
#include "core/Logger.h"
#include "core/PostHogClient.h"
#include "core/PostHogCrashHandler.h"
#include "support/FullDisk.h"
#include "support/HttpFixture.h"
#include "support/LogCapture.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// `main` looks for this in `argv[1]` and then treats `argv[2]` as the crash mode, one of the
// strings listed in `crashIsReportedAtNextStart_data`.
const char kCrashChild[] = "--crash-child";
// `main` sets this as the application version before any `Analytics` exists. The tests expect it
// back in `app_started` properties and in crash metadata.
const char kVersion[] = "9.8.7";
// Logged by the child before it dies; the parent looks for it in the report's log tail and in the
// crash event's `log_tail` property.
const char kChildMarker[] = "child marker before the crash";

// Every log line of the running test function (from init() to cleanup()).
std::unique_ptr<LogCapture> g_log;

bool logHas(const QString& text)
{
    // Returns false, rather than dereferencing, when no capture exists, as outside
    // `init`/`cleanup`.
    return g_log && g_log->contains(text);
}

void setAnalyticsEnv(const QString& key, const QString& host)
{
    // `QProcess` passes the environment on by default, so the crash child sees the same key and
    // host as the parent.
    qputenv("TAVRINEL_POSTHOG_API_KEY", key.toUtf8());
    qputenv("TAVRINEL_POSTHOG_HOST", host.toUtf8());
}

QString crashDir()
{
    // Crash files live here; the crash tests read from and expect to empty this folder.
    return QString::fromStdString(PostHog::Client::getDefaultCrashDir("Tavrinel"));
}

QString dataDir()
{
    // `init` and `cleanup` wipe this folder, so a `distinct_id` or `opt_out` written by one test
    // never reaches the next.
    return QString::fromStdString(PostHog::Client::defaultDataDir("Tavrinel"));
}

// Every event of every batch the server received, in order.
QList<QJsonObject> receivedEvents(const HttpFixture& http)
{
    QList<QJsonObject> out;
    for (const HttpRequest& r : http.requestsTo("/batch/")) {
        // A body that is not a JSON object with a `batch` array yields an empty array, so it
        // contributes no events.
        const QJsonArray batch = QJsonDocument::fromJson(r.body).object().value("batch").toArray();
        for (const QJsonValue& e : batch)
            out << e.toObject();
    }
    return out;
}

QJsonObject findEvent(const QList<QJsonObject>& events, const QString& name)
{
    // Returns the first event with that name; an empty object when none matches, which callers
    // check with `isEmpty`.
    for (const QJsonObject& e : events) {
        if (e.value("event").toString() == name)
            return e;
    }
    return {};
}

quint16 closedPort()
{
    QTcpServer s;
    // Port 0 lets the system pick a free port; closing the server leaves that port with nothing
    // listening, so connections to it are refused.
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// A real fault, not one UndefinedBehaviorSanitizer stops before it happens.
__attribute__((no_sanitize("undefined"))) void writeThroughNull()
{
    // The `volatile` pointer keeps the compiler from dropping or folding the write, so the process
    // really dies of `SIGSEGV`.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

// Child process: logs a line, starts analytics and dies of the named signal.
[[noreturn]] void crashChild(const QString& mode)
{
    // The logger is installed first so the marker line goes through it and can end up in the crash
    // report's log tail.
    Logger::install();
    qInfo() << kChildMarker;
    Analytics::instance()->start();
    // Tracking `capture` before dying is what the parent expects as `last_action` in the report.
    Analytics::instance()->track("capture", {{"kind", "region"}});
    if (mode == "segv") {
        writeThroughNull();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "fpe") {
        std::raise(SIGFPE);
    } else if (mode == "bus") {
        std::raise(SIGBUS);
    } else if (mode == "ill") {
        std::raise(SIGILL);
    }
    // Reached only for an unknown mode or when a raised signal does not kill the process. Exit
    // code 3 then fails the parent's 128+signal check, and `_Exit` skips static destructors and
    // `atexit` handlers.
    std::_Exit(3);
}

} // namespace

class AnalyticsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eventsArriveBeforeShutdownReturns();
    void emptyApiKeySkipsEverything();
    void optOutFileStopsEvents();
    void unreachableHostDoesNotHoldShutdown_data();
    void unreachableHostDoesNotHoldShutdown();
    void failedSendsRetriedBounded_data();
    void failedSendsRetriedBounded();
    void crashIsReportedAtNextStart_data();
    void crashIsReportedAtNextStart();
    void crashReportSurvivesOfflineRun();
    void distinctIdOnFullDisk();
};

void AnalyticsTest::init()
{
    // A new capture per test function, so `logHas` sees only this function's lines.
    g_log = std::make_unique<LogCapture>();
    QDir(dataDir()).removeRecursively();
}

void AnalyticsTest::cleanup()
{
    g_log.reset();
    QDir(dataDir()).removeRecursively();
}

void AnalyticsTest::eventsArriveBeforeShutdownReturns()
{
    HttpFixture http;
    http.setRoute("POST", "/batch/", HttpResponse::json(200, R"({"status":1})"));
    // The host ends in a slash, yet requests must still reach the `/batch/` route.
    setAnalyticsEnv("phc_test_key", http.baseUrl() + "/");

    Analytics a;
    a.start();
    // The second `start` must only log that it was skipped.
    a.start();
    QVERIFY(logHas("Analytics: start skipped already started stopped= false"));
    a.track("capture", {{"kind", "region"}});
    a.track("save", {});
    a.track("sign_in", {{"method", "oauth-sentinel-value"}});
    // Events are checked right after this returns, so `shutdown` must have delivered every queued
    // batch by then.
    a.shutdown();

    const QList<QJsonObject> events = receivedEvents(http);
    QStringList names;
    for (const QJsonObject& e : events)
        names << e.value("event").toString();
    // `app_started` comes from `start` itself and precedes the tracked events, which keep their
    // call order.
    QCOMPARE(names, QStringList({"app_started", "capture", "save", "sign_in"}));

    const HttpRequest first = http.requestsTo("/batch/").first();
    QCOMPARE(first.method, QByteArray("POST"));
    QCOMPARE(first.header("content-type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(first.body).object().value("api_key").toString(), QString("phc_test_key"));

    // `app_started` carries exactly one property, the version that `main` set.
    QCOMPARE(findEvent(events, "app_started").value("properties").toObject(), QJsonObject({{"version", kVersion}}));
    QCOMPARE(findEvent(events, "capture").value("properties").toObject(), QJsonObject({{"kind", "region"}}));
    const QJsonValue saveProps = findEvent(events, "save").value("properties");
    QVERIFY(saveProps.isObject());
    QVERIFY(saveProps.toObject().isEmpty());

    // The distinct id is stored as a UUID in the data folder, and every event must carry that same
    // id.
    QFile idFile(dataDir() + "/distinct_id");
    QVERIFY(idFile.open(QIODevice::ReadOnly));
    const QString id = QString::fromUtf8(idFile.readAll()).trimmed();
    QVERIFY(!QUuid::fromString(id).isNull());
    for (const QJsonObject& e : events) {
        QCOMPARE(e.value("distinct_id").toString(), id);
        QVERIFY(QDateTime::fromString(e.value("timestamp").toString(), Qt::ISODateWithMs).isValid());
    }

    // Keys are logged, values never.
    QVERIFY(logHas("Analytics: track \"sign_in\"  keys= QList(\"method\")"));
    // Neither a property value nor the api key may appear in any log line.
    QVERIFY(!logHas("oauth-sentinel-value"));
    QVERIFY(!logHas("phc_test_key"));

    // Cleared so that the skipped line can only come from this post-shutdown `track`.
    g_log->clear();
    a.track("capture", {{"kind", "fullscreen"}});
    QVERIFY(logHas("Analytics: track skipped \"capture\""));
    a.shutdown();
    QVERIFY(logHas("Analytics: shutdown already done"));
    // Still four: the event tracked after shutdown was never sent.
    QCOMPARE(receivedEvents(http).size(), 4);
}

void AnalyticsTest::emptyApiKeySkipsEverything()
{
    HttpFixture http;
    setAnalyticsEnv("", http.baseUrl());
    Analytics a;
    a.start();
    // With an empty key, start, track and shutdown all run without a client, and the server sees
    // no request.
    QVERIFY(logHas("Analytics: empty api key, initialize skipped"));
    a.track("capture", {{"kind", "region"}});
    QVERIFY(logHas("Analytics: track skipped \"capture\""));
    a.shutdown();
    QVERIFY(logHas("Analytics: shutdown hasClient= false"));
    QCOMPARE(http.requestCount(), 0);
}

void AnalyticsTest::optOutFileStopsEvents()
{
    HttpFixture http;
    http.setRoute("POST", "/batch/", HttpResponse::json(200, "{}"));
    setAnalyticsEnv("phc_test_key", http.baseUrl());
    QVERIFY(QDir().mkpath(dataDir()));
    // An empty file is enough; its presence alone disables sending.
    QFile optOut(dataDir() + "/opt_out");
    QVERIFY(optOut.open(QIODevice::WriteOnly));
    optOut.close();

    Analytics a;
    a.start();
    QVERIFY(logHas("Analytics: initialized enabled= false"));
    a.track("capture", {{"kind", "region"}});
    QVERIFY(logHas("Analytics: track skipped \"capture\""));
    a.shutdown();
    QCOMPARE(http.requestCount(), 0);
}

void AnalyticsTest::unreachableHostDoesNotHoldShutdown_data()
{
    QTest::addColumn<int>("behaviour");
    // Behaviour 0: the fixture accepts but never answers. Behaviour 1: nothing listens on the
    // port. Behaviour 2: the connection is dropped before any status line.
    QTest::newRow("never answers") << 0;
    QTest::newRow("closed port") << 1;
    QTest::newRow("drops the connection") << 2;
}

void AnalyticsTest::unreachableHostDoesNotHoldShutdown()
{
    QFETCH(int, behaviour);
    HttpFixture http;
    QString host = http.baseUrl();
    if (behaviour == 0)
        http.setRoute("POST", "/batch/", HttpResponse::neverAnswer());
    else if (behaviour == 1)
        host = QString("http://127.0.0.1:%1").arg(closedPort());
    else
        http.setRoute("POST", "/batch/", HttpResponse::closeWithoutStatus());
    setAnalyticsEnv("phc_test_key", host);

    Analytics a;
    // Each request is limited to 300 ms, so a stalled send ends well inside the 5000 ms bound
    // below.
    a.setRequestTimeout(300);
    a.start();
    a.track("capture", {{"kind", "region"}});
    QElapsedTimer t;
    t.start();
    a.shutdown();
    // The bound is one request time limit; the margin only absorbs a loaded machine.
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    // `shutdown` gives up on the unsent batch and logs how many events it dropped.
    QVERIFY(logHas("PostHogClient: shutdown offline, dropped="));
}

void AnalyticsTest::failedSendsRetriedBounded_data()
{
    // Builds one JSON response with an empty object body for each given status, answered in that
    // order.
    const auto answers = [](std::initializer_list<int> statuses) {
        QList<HttpResponse> out;
        for (int s : statuses)
            out << HttpResponse::json(s, "{}");
        return out;
    };
    QTest::addColumn<QList<HttpResponse>>("answers");
    QTest::addColumn<int>("expectedRequests");
    QTest::newRow("unavailable, then taken") << answers({503, 200}) << 2;
    // Five failures are queued but only three requests are expected, so a batch gets at most three
    // attempts.
    QTest::newRow("always failing") << answers({500, 500, 500, 500, 500}) << 3;
    // A 400 is not retried: one request, and the queued 200 is never used.
    QTest::newRow("refused") << answers({400, 200}) << 1;
    // The batch may never have reached the service whole.
    QTest::newRow("taken, the answer cut off, then taken")
        << (QList<HttpResponse>{HttpResponse::cutBodyAfter(200, QByteArray(4096, ' ') + R"({"status":1})", 100)}
            + answers({200}))
        << 2;
}

void AnalyticsTest::failedSendsRetriedBounded()
{
    QFETCH(QList<HttpResponse>, answers);
    QFETCH(int, expectedRequests);
    HttpFixture http;
    for (const HttpResponse& answer : answers)
        http.enqueue("POST", "/batch/", answer);

    PostHog::Config config;
    config.apiKey = "phc_test_key";
    config.name = "Tavrinel";
    config.version = kVersion;
    config.host = http.baseUrl().toStdString();
    // With a 50 ms flush interval, retries come quickly, and the 400 ms wait below spans about
    // eight intervals.
    config.flushIntervalMs = 50;
    config.requestTimeoutMs = 2000;
    PostHog::Client client(config);
    QVERIFY(client.initialize());
    client.track("capture", {{"kind", "region"}});

    QVERIFY(http.waitForRequests(expectedRequests));
    // A few more flush intervals pass without a further attempt.
    QVERIFY(!http.waitForRequests(expectedRequests + 1, 400));
    client.shutdown();
    QCOMPARE(http.requestCount(), expectedRequests);

    const QList<QJsonObject> events = receivedEvents(http);
    for (const QJsonObject& e : events)
        QCOMPARE(e.value("uuid").toString(), events.first().value("uuid").toString());
}

void AnalyticsTest::crashIsReportedAtNextStart_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signal");
    QTest::newRow("segv") << "segv" << int(SIGSEGV);
    QTest::newRow("abort") << "abort" << int(SIGABRT);
    QTest::newRow("fpe") << "fpe" << int(SIGFPE);
    QTest::newRow("bus") << "bus" << int(SIGBUS);
    QTest::newRow("ill") << "ill" << int(SIGILL);
}

void AnalyticsTest::crashIsReportedAtNextStart()
{
    QFETCH(QString, mode);
    QFETCH(int, signal);
    HttpFixture http;
    http.setRoute("POST", "/batch/", HttpResponse::json(200, "{}"));
    setAnalyticsEnv("phc_test_key", http.baseUrl());

    // Through a shell, to see the signal the child died of.
    QProcess child;
    // The shell gets the test binary as `$0` and `kCrashChild` and the mode as `$@`. `ulimit -c 0`
    // suppresses a core file, the child's output is discarded, and `echo $?` prints its status,
    // which the shell gives as 128+signal; SIGSEGV 11 gives 139.
    child.start("/bin/sh", {"-c", "ulimit -c 0; \"$0\" \"$@\" >/dev/null 2>&1; echo $?",
                            QCoreApplication::applicationFilePath(), kCrashChild, mode});
    QVERIFY(child.waitForFinished(kHangLimitMs));
    QCOMPARE(child.readAllStandardOutput().trimmed().toInt(), 128 + signal);

    QFile pending(crashDir() + "/pending_crash.txt");
    QVERIFY(pending.open(QIODevice::ReadOnly));
    PostHog::CrashHandler::Report report;
    QVERIFY(PostHog::CrashHandler::parse(pending.readAll(), &report));
    pending.close();
    QCOMPARE(report.signal, signal);
    QCOMPARE(report.metadata["last_action"], std::string("capture"));
    QCOMPARE(report.metadata["app_version"], std::string(kVersion));
    QVERIFY(report.logTail.contains(kChildMarker));
    // The log tail kept in the report is at most 50 lines.
    QVERIFY(report.logTail.count('\n') <= 50);

    // A new `Analytics` in the parent must find the pending report, send it and remove it before
    // `start` finishes logging.
    Analytics next;
    next.start();
    QVERIFY(logHas("pendingCrashExists= true"));
    QVERIFY(logHas("pendingAfter= false"));
    next.shutdown();

    const QJsonObject crash = findEvent(receivedEvents(http), "crash");
    QVERIFY(!crash.isEmpty());
    const QJsonObject props = crash.value("properties").toObject();
    QCOMPARE(props.value("signal").toString(), QString::number(signal));
    QCOMPARE(props.value("signal_name").toString(), PostHog::CrashHandler::signalName(signal));
    QCOMPARE(props.value("last_action").toString(), QString("capture"));
    QCOMPARE(props.value("app_version").toString(), QString(kVersion));
    QVERIFY(props.value("log_tail").toString().contains(kChildMarker));
    // After a successful send, no crash file of any kind is left.
    QVERIFY(QDir(crashDir()).entryList(QDir::Files).isEmpty());
}

void AnalyticsTest::crashReportSurvivesOfflineRun()
{
    QVERIFY(QDir().mkpath(crashDir()));
    QFile pending(crashDir() + "/pending_crash.txt");
    QVERIFY(pending.open(QIODevice::WriteOnly));
    // A report in the format `parse` accepts: a header line, `key=value` lines with a `meta.`
    // prefix for metadata, then the log tail. The event's timestamp must later equal this `time`
    // value as an ISO string, not the send time.
    pending.write("crash-report 1\nsignal=11\ntime=1700000000\nmeta.last_action=save\nlog-tail:\nline one\n");
    pending.close();

    setAnalyticsEnv("phc_test_key", QString("http://127.0.0.1:%1").arg(closedPort()));
    {
        Analytics offline;
        offline.setRequestTimeout(300);
        offline.start();
        offline.shutdown();
    }
    // The failed send kept the report as exactly one `crash-*.report` file instead of dropping it.
    QCOMPARE(QDir(crashDir()).entryList({"crash-*.report"}, QDir::Files).size(), 1);

    HttpFixture http;
    http.setRoute("POST", "/batch/", HttpResponse::json(200, "{}"));
    setAnalyticsEnv("phc_test_key", http.baseUrl());
    Analytics online;
    online.start();
    online.shutdown();
    const QJsonObject crash = findEvent(receivedEvents(http), "crash");
    QCOMPARE(crash.value("properties").toObject().value("last_action").toString(), QString("save"));
    QCOMPARE(crash.value("timestamp").toString(), QString("2023-11-14T22:13:20.000Z"));
    QVERIFY(QDir(crashDir()).entryList(QDir::Files).isEmpty());
}

// An id file that cannot be read is replaced; on a full disk the new id is
// not stored, which is said, and the file stays as it was.
void AnalyticsTest::distinctIdOnFullDisk()
{
    // Without a full-disk folder, the row is handed to `FullDisk::runRowInside` and this run
    // returns; the checks below run only where `folder()` names one.
    if (FullDisk::folder().isEmpty()) {
        FullDisk::runRowInside();
        return;
    }
    const QString dir = FullDisk::folder() + "/analytics";
    QVERIFY(QDir().mkpath(dir));
    QFile idFile(dir + "/distinct_id");
    QVERIFY(idFile.open(QIODevice::WriteOnly));
    idFile.write("not an id\n");
    idFile.close();
    // The disk is filled after the unreadable id is written, so storing a replacement cannot
    // succeed.
    QVERIFY(FullDisk::fill());

    PostHog::Config config;
    config.apiKey = "phc_test_key";
    config.name = "Tavrinel";
    config.host = "http://127.0.0.1:9";
    config.dataDir = dir.toStdString();
    PostHog::Client client(config);
    QVERIFY(client.initialize());
    // The client still holds a fresh, valid UUID in memory even though it could not store it.
    QVERIFY(!QUuid::fromString(QString::fromStdString(client.getDistinctId())).isNull());
    client.shutdown();
    QVERIFY(logHas("PostHogClient: distinct id not stored"));
    QVERIFY(idFile.open(QIODevice::ReadOnly));
    QCOMPARE(idFile.readAll(), QByteArray("not an id\n"));
    // `Hidden` is included so that a leftover dot file from a failed write would also show up.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"distinct_id"}));
}

int main(int argc, char** argv)
{
    // `QCoreApplication` exists before the child dispatch, since `crashChild` uses logging and
    // `Analytics`.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tavrinel");
    QCoreApplication::setApplicationName("test_analytics");
    QCoreApplication::setApplicationVersion(kVersion);
    // The crash child leaves from here and never reaches `qExec`, so it runs no test.
    if (argc >= 3 && std::strcmp(argv[1], kCrashChild) == 0)
        crashChild(QString::fromLocal8Bit(argv[2]));
    AnalyticsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_analytics.moc"
