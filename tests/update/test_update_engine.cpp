// The update engine against a loopback feed: start-up checks, scheduled and
// asked-for sessions, download limits, the signature and extraction checks,
// held and dropped replies, and the hand-over to the install helper.

#include "UpdateTestSupport.h"
#include "core/HttpClient.h"
#include "core/ModuleLoader.h"
#include "support/HttpFixture.h"
#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/TimeLimits.h"
#include "update/engine/BundleSwap.h"
#include "update/engine/UpdateArchiveModule.h"
#include "update/engine/UpdateEngine.h"
#include "update/engine/UpdateFetch.h"

#include <QtTest>
#include <QDateTime>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace UpdateTest;

namespace {

// Records every step as a short line and holds the replies.
class RecordingDriver : public IUpdateUserDriver
{
public:
    // Each driver callback appends one short line here, and the tests match these exact strings,
    // such as "found 2.0.0 stage=0" or "finished 1 3001". Changing a format below means changing
    // every has and waitFor that names it.
    QStringList events;
    // Holds the update-found reply until a test calls it or drops it. Assigning an empty
    // UpdateReply is how heldAndDroppedReplies drops the only copy.
    UpdateReply found;
    UpdateReply relaunch;
    // Sums every data-length callback, so a test can compare it with the archive size, or with the
    // 100 bytes a stalled body sends before it stops.
    quint64 received = 0;
    bool answerInstall = false; // answer found and relaunch replies at once
    // Set again on every update-found callback; the information-only test reads its
    // informationOnly flag.
    std::optional<AppcastItem> item;
    UpdateState state;

    // Matches a whole event line, not a substring, so "finished 1 0" does not match "finished 1
    // 1001".
    bool has(const QString& e) const { return events.contains(e); }
    // Runs the event loop through QTest::qWaitFor until the line appears or the time runs out. It
    // returns false on a timeout, which the callers' QVERIFY turns into a failure rather than a
    // hang.
    bool waitFor(const QString& e, int ms = kHangLimitMs)
    {
        return QTest::qWaitFor([&] { return has(e); }, ms);
    }

    void showUpdatePermissionRequest(const std::function<void(const UpdatePermissionResponse&)>& reply) override
    {
        events << QStringLiteral("permission");
        // Answers inside the call, with the same response every time, so a first-run check never
        // waits on a person.
        reply(UpdatePermissionResponse{true, false, false});
    }
    void showUserInitiatedUpdateCheck() override { events << QStringLiteral("userCheck"); }
    void showUpdateFound(const AppcastItem& i, const UpdateState& s, const UpdateReply& reply) override
    {
        item = i;
        state = s;
        // The stage goes out as an integer. In these tests a fresh offer reads stage=0, and an
        // offer already downloaded and staged reads stage=1.
        events << QStringLiteral("found %1 stage=%2").arg(i.version).arg(int(s.stage));
        found = reply;
        // std::exchange empties found before the reply is called. The reply is therefore used
        // once, and the driver keeps no copy that could later count as held.
        if (answerInstall)
            std::exchange(found, {})(UpdateChoice::Install);
    }
    void showUpdateNotFound(const UpdateError& e, const std::function<void()>& ack) override
    {
        events << QStringLiteral("notFound %1").arg(e.code);
        // Acknowledges at once, so the engine can go on to end the cycle without a test stepping
        // in.
        ack();
    }
    void showUpdaterError(const std::optional<UpdateError>& e, const std::function<void()>& ack) override
    {
        // Logs -1 when the engine reports an error without an UpdateError value.
        events << QStringLiteral("error %1").arg(e ? e->code : -1);
        ack();
    }
    // Runs inside showDownloadInitiated. A test uses it to change the bundle folder after the
    // engine's start-up checks but before the archive arrives.
    std::function<void()> onDownload;
    void showDownloadInitiated() override
    {
        events << QStringLiteral("download");
        if (onDownload)
            onDownload();
    }
    void showDownloadDidReceiveExpectedContentLength(quint64 n) override { events << QStringLiteral("expected %1").arg(n); }
    void showDownloadDidReceiveDataOfLength(quint64 n) override { received += n; }
    void showDownloadDidStartExtractingUpdate() override { events << QStringLiteral("extracting"); }
    // Only the final progress value is recorded, so one "extracted" line appears however many
    // progress steps the extraction reports.
    void showExtractionReceivedProgress(double p) override
    {
        if (p >= 1.0)
            events << QStringLiteral("extracted");
    }
    void showReadyToInstallAndRelaunch(const UpdateReply& reply) override
    {
        events << QStringLiteral("ready");
        relaunch = reply;
        // Same one-shot hand-over as for the found reply: relaunch is empty before the Install
        // choice is made.
        if (answerInstall)
            std::exchange(relaunch, {})(UpdateChoice::Install);
    }
    // The bool goes through QString::arg's integer overload, so false reads "installing 0", the
    // line most tests wait for as the end of a successful hand-over.
    void showInstallingUpdate(bool terminated) override { events << QStringLiteral("installing %1").arg(terminated); }
    void dismissUpdateInstallation() override { events << QStringLiteral("dismiss"); }
    void showUpdateInFocus() override { events << QStringLiteral("focus"); }
    void didFinishUpdateCycle(UpdateCheck check, const std::optional<UpdateError>& e) override
    {
        // The check kind is logged as an integer, with 0 when there is no error. "finished 1 0"
        // therefore marks a scheduled cycle that ended without an error.
        events << QStringLiteral("finished %1 %2").arg(int(check)).arg(e ? e->code : 0);
    }
    void didAbortWithError(const UpdateError& e) override { events << QStringLiteral("abort %1").arg(e.code); }
};

// Pairs archive bytes with a signature over exactly those bytes. Changing the archive after
// signing, as the tamper test does, breaks the pair on purpose.
struct Release
{
    QByteArray archive;
    QByteArray signature;
};

// Builds the cache name the engine gives a version's download. For example, "2.0.0" gives
// <cache>/updates/update-2.0.0.archive. The tests look for leftovers there, so this must keep the
// engine's naming.
QString downloadPath(const QString& version)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates/update-")
        + version + QStringLiteral(".archive");
}

// Another archive swapped in under the download's name right after the
// signature check, as a process of the same user could.
QByteArray g_swappedIn;
// Has the verify signature of an UpdateArchiveFactory. It runs the linked verify on the already
// open descriptor first, then renames other bytes over the download's name and returns the real
// result. A passing check is followed by a name that now points at different content, while fd
// still refers to the checked file.
bool verifyThenSwap(int fd, const QByteArray& signature, const QByteArray& publicKey, QString* error)
{
    const bool ok = linkedUpdateArchive().verify(fd, signature, publicKey, error);
    // Hard-coded to 2.0.0, the only version the swap test serves.
    const QString name = downloadPath(QStringLiteral("2.0.0"));
    writeFile(name + QStringLiteral(".new"), g_swappedIn);
    ::rename(QFile::encodeName(name + QStringLiteral(".new")).constData(), QFile::encodeName(name).constData());
    return ok;
}

// Live processes whose command line names the install helper and the folder.
QList<qint64> helpersRunningFor(const QString& bundle)
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Entries such as "self" fail the number parse and are skipped below, as are processes
        // that exit between the listing and the open.
        const qint64 pid = entry.toLongLong(&number);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray args = cmdline.readAll();
        const QByteArray state = stat.readAll();
        // /proc/<pid>/stat reads "pid (comm) S ...". The state letter sits two bytes after the
        // last ')', and lastIndexOf is used because comm may itself contain ')'. Zombies are left
        // out because an ended helper stays listed until it is reaped.
        const bool zombie = state.mid(state.lastIndexOf(')') + 2, 1) == "Z";
        // cmdline holds NUL-separated arguments. contains matches raw bytes, so the bundle path is
        // encoded the same way the process received it.
        if (!zombie && args.contains("tavrinel-update-helper") && args.contains(QFile::encodeName(bundle)))
            found.append(pid);
    }
    return found;
}

// How a redirect's or an error's page goes on.
enum Page { Ends, Stalls, Streams, Trickles };

} // namespace

// Each test gets a fresh temporary folder, a fresh loopback HTTP fixture and a 1.0.0 bundle from
// init, and cleanup deletes them. The key pair lives for the whole run.
class TestUpdateEngine : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;
    // Owned by the test and replaced for each test function. Routes set in one test never reach
    // the next.
    HttpFixture* http = nullptr;
    // Made once in initTestCase. Every bundle embeds its public half, and every release is signed
    // with it, unless a row wants a foreign or malformed key.
    KeyPair keys;
    QString bundle;

    // Builds a release-<version> bundle folder under the temporary folder, tars it under its top
    // folder name and signs the tar. The marker ends up in Resources/marker.txt, which tests read
    // back from the staged root to tell releases apart.
    Release makeRelease(const QString& version, const QByteArray& marker = "v2")
    {
        const QString root = dir->filePath(QStringLiteral("release-") + version);
        makeBundle(root, QStringLiteral("Tavrinel"), version, keys.publicBase64(), marker);
        Release r;
        r.archive = tarOfFolder(root, QStringLiteral("Tavrinel"));
        r.signature = sign(r.archive, keys);
        return r;
    }
    // Serves a feed of one item pointing at /t.tar.gz, plus the archive itself. A negative
    // announcedLength announces the true size; any other value makes the feed's length differ from
    // the body, for example size + 1 or 1 << 50.
    void serve(const QString& version, const Release& r, qint64 announcedLength = -1)
    {
        http->setRoute("GET", QStringLiteral("/appcast.xml"),
                       HttpResponse::text(200, feed({{version, http->baseUrl() + QStringLiteral("/t.tar.gz"),
                                                      announcedLength < 0 ? r.archive.size() : announcedLength,
                                                      r.signature}}),
                                          "application/rss+xml"));
        http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(200, r.archive, "application/octet-stream"));
    }
    // The quit handler counts calls when asked and always agrees to quit. A start failure only
    // warns, so tests that expect a refusal build UpdateEngine themselves and check startUpdater
    // directly.
    std::unique_ptr<UpdateEngine> startEngine(RecordingDriver* driver, int* quits = nullptr)
    {
        auto engine = std::make_unique<UpdateEngine>(bundle, driver);
        engine->setHelperLogFile(dir->filePath(QStringLiteral("helper.log")));
        engine->setQuitHandler([quits] {
            if (quits)
                ++*quits;
            return true;
        });
        UpdateError error;
        if (!engine->startUpdater(&error))
            qWarning() << "engine did not start" << error.description;
        return engine;
    }

private slots:
    // The organisation and application names fix where QSettings and QStandardPaths::CacheLocation
    // point, so the download cache and the stored settings are shared by every test in the run.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("TavrinelTest"));
        QCoreApplication::setApplicationName(QStringLiteral("UpdateEngine"));
        keys = makeKeys();
    }

    void init()
    {
        // Clearing the settings makes each test a first run: the permission is asked and the
        // scheduled check runs at once.
        QSettings().clear();
        dir = new QTemporaryDir;
        http = new HttpFixture;
        bundle = dir->filePath(QStringLiteral("app/Tavrinel"));
        // The running bundle is 1.0.0 with marker "v1". Served 2.0.0 releases carry "v2" unless a
        // test says otherwise.
        QVERIFY(makeBundle(dir->filePath(QStringLiteral("app")), QStringLiteral("Tavrinel"), QStringLiteral("1.0.0"),
                           keys.publicBase64(), "v1"));
        // The helper records how it was started.
        const QString helper = bundle + QStringLiteral("/bin/tavrinel-update-helper");
        // The script writes its arguments to app/helper-args. From app/Tavrinel/bin, the "../.."
        // of $(dirname "$0") leads back to the app folder.
        QVERIFY(writeFile(helper, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../../helper-args\"\n"));
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The engine takes its feed address from this variable. Tests that point it elsewhere rely
        // on init setting it back for the next test.
        qputenv("TAVRINEL_SPARKLE_FEED", (http->baseUrl() + QStringLiteral("/appcast.xml")).toUtf8());
    }

    void cleanup()
    {
        // Both objects are owned raw pointers. Deleting the QTemporaryDir removes its folder with
        // everything in it.
        delete http;
        delete dir;
    }

    // Each row is a bundle Info.plist and a feed address that start-up must refuse, with the
    // expected error code. Refusal must come before any network use.
    void startRefusals_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QByteArray>("feedUrl");
        QTest::addColumn<int>("code");
        // A fresh key, not the run's pair. These rows fail before any signature could be checked.
        const QString key = makeKeys().publicBase64();
        QTest::newRow("no key") << infoPlist("1.0.0", {}) << QByteArray("https://e.com/a") << 1;
        // Keys one byte short and one byte long are both refused with the same code as having no
        // key at all.
        QTest::newRow("key of 31 bytes") << infoPlist("1.0.0", QString::fromLatin1(QByteArray(31, 'k').toBase64()))
                                         << QByteArray("https://e.com/a") << 1;
        QTest::newRow("key of 33 bytes") << infoPlist("1.0.0", QString::fromLatin1(QByteArray(33, 'k').toBase64()))
                                         << QByteArray("https://e.com/a") << 1;
        QTest::newRow("plain http feed") << infoPlist("1.0.0", key) << QByteArray("http://tavrinel.com/appcast.xml") << 3;
        QTest::newRow("feed not an address") << infoPlist("1.0.0", key) << QByteArray("::") << 4;
        QTest::newRow("running version not a version") << infoPlist("one", key) << QByteArray("https://e.com/a") << 7;
    }
    void startRefusals()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QByteArray, feedUrl);
        QFETCH(int, code);
        QVERIFY(writeFile(bundle + QStringLiteral("/Info.plist"), plist));
        qputenv("TAVRINEL_SPARKLE_FEED", feedUrl);
        RecordingDriver driver;
        UpdateEngine engine(bundle, &driver);
        UpdateError error;
        QVERIFY(!engine.startUpdater(&error));
        QCOMPARE(error.code, code);
        // A refused start must also leave the engine unable to check later.
        QVERIFY(!engine.canCheckForUpdates());
        QTest::qWait(50);
        // After 50 ms the fixture has seen no request at all: refusal happens before any fetch.
        QCOMPARE(http->requestCount(), 0);
    }

    // First start: permission asked, the check runs at once; found, installed
    // on the answers, the staged folder checked and the helper started.
    void scheduledCheckDownloadsExtractsAndHandsOver()
    {
        const Release r = makeRelease(QStringLiteral("2.0.0"));
        serve(QStringLiteral("2.0.0"), r);
        RecordingDriver driver;
        driver.answerInstall = true;
        int quits = 0;
        auto engine = startEngine(&driver, &quits);
        // Permission is asked synchronously inside startUpdater, so it is already recorded when
        // startEngine returns.
        QVERIFY(driver.has(QStringLiteral("permission")));
        QVERIFY(driver.waitFor(QStringLiteral("installing 0")));
        // The quit handler ran exactly once, as part of handing over to the helper.
        QCOMPARE(quits, 1);
        QCOMPARE(driver.events.first(), QStringLiteral("permission"));
        QVERIFY(driver.has(QStringLiteral("found 2.0.0 stage=0")));
        QVERIFY(driver.has(QStringLiteral("expected %1").arg(r.archive.size())));
        QCOMPARE(driver.received, quint64(r.archive.size()));
        QVERIFY(driver.has(QStringLiteral("extracted")));
        // indexOf gives -1 for a missing line, so this also fails if "ready" never arrived while
        // "extracting" did.
        QVERIFY(driver.events.indexOf(QStringLiteral("extracting")) < driver.events.indexOf(QStringLiteral("ready")));
        // The helper is a separate process, so its output file is polled until it is non-empty.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(dir->filePath(QStringLiteral("app/helper-args"))).size() > 0; },
                                kHangLimitMs));
        QFile args(dir->filePath(QStringLiteral("app/helper-args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The helper receives the bundle path and this process's pid, and nothing else.
        QCOMPARE(args.readAll().trimmed(),
                 QStringLiteral("--bundle %1 --pid %2").arg(bundle).arg(QCoreApplication::applicationPid()).toUtf8());
        QFile marker(BundleSwap::stagedRoot(bundle) + QStringLiteral("/Resources/marker.txt"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("v2"));
        // The session stays open after the hand-over, because the quit handler agreed and the
        // program is expected to end.
        QVERIFY(engine->sessionInProgress());
        // Nothing is kept in the download cache.
        QCOMPARE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates"))
                     .entryList(QDir::Files),
                 QStringList());
    }

    void noNewerVersion()
    {
        // The feed offers the version already running, so nothing is newer.
        serve(QStringLiteral("1.0.0"), makeRelease(QStringLiteral("1.0.0")));
        RecordingDriver driver;
        auto engine = startEngine(&driver);
        // A not-found result is reported both as the notFound reply and as the cycle's end code,
        // and no dismiss follows.
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 1001")));
        QVERIFY(driver.has(QStringLiteral("notFound 1001")));
        QVERIFY(!engine->sessionInProgress());
        QVERIFY(!driver.has(QStringLiteral("dismiss")));
    }

    void tamperedArchiveIsNeverExtracted()
    {
        Release r = makeRelease(QStringLiteral("2.0.0"));
        // Flips bit 0x20 of the middle byte after signing, so the signature no longer matches the
        // served bytes.
        r.archive[r.archive.size() / 2] = char(r.archive.at(r.archive.size() / 2) ^ 0x20);
        serve(QStringLiteral("2.0.0"), r);
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 3001")));
        QVERIFY(driver.has(QStringLiteral("error 3001")));
        QVERIFY(driver.has(QStringLiteral("dismiss")));
        QVERIFY(!driver.has(QStringLiteral("extracting")));
        // The work folder is never created, so nothing of the tampered archive was unpacked.
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(bundle)));
    }

    // The archive is properly signed, yet its bin entry is a symlink to /usr/bin. The refusal has
    // to come from the extraction checks, not the signature.
    void hostileButSignedArchiveIsRefused()
    {
        Release r;
        // Entry fields here are kind, name, content, link target and mode. The directory gets 0755
        // and the link 0777.
        r.archive = tarOf({{Entry::Dir, QStringLiteral("Tavrinel"), {}, {}, 0755},
                           {Entry::Symlink, QStringLiteral("Tavrinel/bin"), {}, QStringLiteral("/usr/bin"), 0777}});
        r.signature = sign(r.archive, keys);
        serve(QStringLiteral("2.0.0"), r);
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 3000")));
        QVERIFY(driver.has(QStringLiteral("error 3000")));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(bundle)));
    }

    // The signature check and the extraction come from the update engine
    // module: without it the install fails as an archive that cannot be
    // unpacked does, never a crash; the module built into the application
    // folder installs.
    void installThroughTheUpdateEngineModule_data()
    {
        QTest::addColumn<QString>("module");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("not a library") << QStringLiteral("broken");
        QTest::newRow("built") << QStringLiteral("built");
    }
    // Each row decides where the update engine module can be found. "missing" is an empty folder,
    // "broken" holds a text file under the module's file name, and "built" is the build's own lib
    // folder.
    void installThroughTheUpdateEngineModule()
    {
        QFETCH(QString, module);
        QTemporaryDir modules;
        if (module == QLatin1String("broken"))
            QVERIFY(writeFile(modules.filePath(updateArchiveModule().moduleFileName()), "not an ELF file"));
        ModuleLoader::setDirectory(module == QLatin1String("built") ? QStringLiteral(TAV_BUNDLE_DIR "/lib")
                                                                     : modules.path());
        // With the linked implementation removed, the engine has to load it through ModuleLoader.
        // The scope guard puts both settings back, or every later test would install through the
        // loader too.
        updateArchiveModule().useLinked(nullptr);
        const auto restore = qScopeGuard([] {
            updateArchiveModule().useLinked(&linkedUpdateArchive());
            ModuleLoader::setDirectory(QString());
        });

        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        // Only the built module gets through to the hand-over, and the staged marker proves it
        // unpacked the served release.
        if (module == QLatin1String("built")) {
            QVERIFY(driver.waitFor(QStringLiteral("installing 0")));
            QFile marker(BundleSwap::stagedRoot(bundle) + QStringLiteral("/Resources/marker.txt"));
            QVERIFY(marker.open(QIODevice::ReadOnly));
            QCOMPARE(marker.readAll(), QByteArray("v2"));
            return;
        }
        // A module that cannot be loaded fails with the same code as a hostile archive. Nothing is
        // extracted, and no download is left in the cache.
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 3000")));
        QVERIFY(driver.has(QStringLiteral("error 3000")));
        QVERIFY(!driver.has(QStringLiteral("extracting")));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(bundle)));
        QCOMPARE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates"))
                     .entryList(QDir::Files),
                 QStringList());
    }

    void wrongVersionInsideTheArchiveIsRefused()
    {
        // The feed announces 2.0.0, but the bundle inside the archive says 2.0.1, so the mismatch
        // is caught after unpacking.
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.1")));
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 3002")));
        QVERIFY(driver.has(QStringLiteral("error 3002")));
    }

    // A scheduled check that fails before anything was found tells only the
    // cycle's end; an asked-for one shows the error.
    void feedFailures()
    {
        // A feed answering 404 to the scheduled check ends the cycle with an abort and no error
        // shown, because nothing had been found yet.
        http->setRoute("GET", QStringLiteral("/appcast.xml"), HttpResponse::text(404, "gone"));
        RecordingDriver driver;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 1002")));
        QVERIFY(driver.has(QStringLiteral("abort 1002")));
        QVERIFY(!driver.has(QStringLiteral("error 1002")));

        http->setRoute("GET", QStringLiteral("/appcast.xml"), HttpResponse::text(200, "<html>no</html>"));
        // An asked-for check shows the user-check step and then the error. Its cycle ends with
        // check kind 0, against 1 for the scheduled one.
        engine->checkForUpdates();
        QVERIFY(driver.waitFor(QStringLiteral("finished 0 1000")));
        QVERIFY(driver.has(QStringLiteral("userCheck")));
        QVERIFY(driver.has(QStringLiteral("error 1000")));

        // A feed that never ends is cut at its cap, and the stack reads no
        // further behind the fetch, however long it is given.
        LogCapture log;
        driver.events.clear();
        // An endless feed body: the fetch must end on its byte cap, not on a time limit.
        http->setRoute("GET", QStringLiteral("/appcast.xml"), HttpResponse::endlessBody(200));
        engine->checkForUpdates();
        QVERIFY(driver.waitFor(QStringLiteral("finished 0 1002")));
        // The log names the cap, 4194304 bytes, which is 4 MiB.
        QVERIFY2(log.contains(QStringLiteral("body longer than 4194304 bytes")), qPrintable(log.lines().join('\n')));
        QTest::qWait(500);
        // Half a second later the fixture has sent less than 32 MiB, so the fetch stopped reading
        // rather than reading on and throwing the data away.
        QVERIFY2(http->streamedBytes() < (qint64(32) << 20), qPrintable(QString::number(http->streamedBytes())));
    }

    // Each mode breaks the archive download a different way. All of them must end with the same
    // download error before any extraction.
    void downloadFailures_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("feed announces one byte more") << 0;
        QTest::newRow("archive 404") << 1;
        QTest::newRow("server stalls mid-body") << 2;
        QTest::newRow("longer body than announced") << 3;
        QTest::newRow("download outlasts its time limit, never stalling as long") << 4;
    }
    void downloadFailures()
    {
        QFETCH(int, mode);
        const Release r = makeRelease(QStringLiteral("2.0.0"));
        // Mode 0 announces one byte more than the archive really has, and the true body is then
        // served.
        serve(QStringLiteral("2.0.0"), r, mode == 0 ? r.archive.size() + 1 : -1);
        if (mode == 1)
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(404, "no"));
        // stallBodyAfter sends the first 100 bytes and then holds the connection open without
        // sending more.
        if (mode == 2 || mode == 4)
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::stallBodyAfter(200, r.archive, 100));
        if (mode == 3)
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(200, r.archive + "more"));
        RecordingDriver driver;
        driver.answerInstall = true;
        QElapsedTimer clock;
        clock.start();
        auto engine = std::make_unique<UpdateEngine>(bundle, &driver);
        // Mode 4 raises the stall limit to 60 s and sets the overall limit to 300 ms, so only the
        // overall time limit can end it. The other modes stall out at 400 ms under a 60 s overall
        // limit.
        engine->setStallTimeoutMs(mode == 4 ? 60000 : 400);
        engine->setDownloadLimits(mode == 4 ? 300 : 60000, qint64(1) << 30);
        engine->setQuitHandler([] { return true; });
        // startUpdater takes a null error pointer here, since success is all this test needs.
        QVERIFY(engine->startUpdater(nullptr));
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 2001")));
        QVERIFY(driver.has(QStringLiteral("error 2001")));
        QVERIFY(driver.has(QStringLiteral("download")));
        QVERIFY(!driver.has(QStringLiteral("extracting")));
        if (mode == 2) {
            QCOMPARE(driver.received, quint64(100));
            // The 100 bytes arrived and at least 400 ms passed, so the stall limit ended the
            // download, not an earlier error.
            QVERIFY(clock.elapsed() >= 400);
        }
        // A failed download leaves nothing in the cache folder.
        QCOMPARE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates"))
                     .entryList(QDir::Files),
                 QStringList());
    }

    // The feed and the download behind chains of redirects (each hop resolved
    // against the address it came from, relative or not). Almost every server
    // sends a length with its redirect: only the final answer's length is held
    // against the feed's. More than five hops and a loop are refused. The
    // address is all a redirect says: its page is not waited for, nor read
    // into memory however fast it comes. Any other status is final as soon as
    // it arrives, whatever its page.
    void downloadBehindARedirect_data()
    {
        QTest::addColumn<bool>("feedBehind");
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("loop");
        QTest::addColumn<QByteArray>("redirectBody");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("status");
        // When false, no hop sends a Location header.
        QTest::addColumn<bool>("located"); // the hops name where to go
        // The refusal is a substring that must appear in the log.
        QTest::addColumn<QString>("refusal"); // empty: it installs
        const QByteArray page("<html>moved</html>");
        // The same prefix covers both loop rows, whichever hop closes the loop.
        const QString loopRefusal = QStringLiteral("redirect loop back to http://127.0.0.1");
        for (const bool feedBehind : {false, true}) {
            const char* what = feedBehind ? "feed" : "download";
            QTest::addRow("%s behind an empty redirect", what)
                << feedBehind << 1 << false << QByteArray() << int(Ends) << 302 << true << QString();
            QTest::addRow("%s behind a redirect with a page", what)
                << feedBehind << 1 << false << page << int(Ends) << 302 << true << QString();
            QTest::addRow("%s behind a redirect whose page never ends", what)
                << feedBehind << 2 << false << page << int(Stalls) << 302 << true << QString();
            QTest::addRow("%s behind a redirect whose page streams as fast as it can", what)
                << feedBehind << 1 << false << page << int(Streams) << 302 << true << QString();
            QTest::addRow("%s behind 2 redirects", what)
                << feedBehind << 2 << false << page << int(Ends) << 302 << true << QString();
            QTest::addRow("%s behind 3 redirects", what)
                << feedBehind << 3 << false << QByteArray() << int(Ends) << 302 << true << QString();
            QTest::addRow("%s behind 5 redirects", what)
                << feedBehind << 5 << false << page << int(Ends) << 302 << true << QString();
            // Five hops install, and a sixth is refused with this message.
            QTest::addRow("%s behind 6 redirects", what)
                << feedBehind << 6 << false << page << int(Ends) << 302 << true
                << QStringLiteral("more than 5 redirects from http://127.0.0.1");
            QTest::addRow("%s behind a redirect loop", what)
                << feedBehind << 2 << true << page << int(Ends) << 302 << true << loopRefusal;
            // With three hops the third is odd, so it names "r1" relatively, and the loop closes
            // on a relative address.
            QTest::addRow("%s behind a loop of 3 redirects, the last one relative", what)
                << feedBehind << 3 << true << page << int(Ends) << 302 << true << loopRefusal;
            // The 404 page never ends, yet the status must end the fetch as soon as it arrives.
            QTest::addRow("%s answered 404 with a page that never ends", what)
                << feedBehind << 1 << false << page << int(Streams) << 404 << true
                << QStringLiteral("HTTP status 404 Not Found from http://127.0.0.1");
            // A 302 without a Location is final like any other status, even while its page keeps
            // arriving slowly.
            QTest::addRow("%s behind a redirect without a Location, trickling its page", what)
                << feedBehind << 1 << false << page << int(Trickles) << 302 << false
                << QStringLiteral("HTTP status 302 Found from http://127.0.0.1");
        }
    }
    void downloadBehindARedirect()
    {
        QFETCH(bool, feedBehind);
        QFETCH(int, hops);
        QFETCH(bool, loop);
        QFETCH(QByteArray, redirectBody);
        QFETCH(int, page);
        QFETCH(int, status);
        QFETCH(bool, located);
        QFETCH(QString, refusal);
        const Release r = makeRelease(QStringLiteral("2.0.0"));
        serve(QStringLiteral("2.0.0"), r);
        const QString target = feedBehind ? QStringLiteral("/appcast.xml") : QStringLiteral("/t.tar.gz");
        for (int hop = 1; hop <= hops; ++hop) {
            // For example, hops = 3 without a loop gives /r1 → /r2 → /r3 → target. With a loop,
            // the last hop goes back to /r1.
            const QString next = loop && hop == hops ? QStringLiteral("/r1")
                : hop == hops                        ? target
                                                     : QStringLiteral("/r%1").arg(hop + 1);
            // Every other hop names its target relative to where it is.
            const QString location = hop % 2 ? next.mid(1) : http->baseUrl() + next;
            HttpResponse answer = page == Stalls     ? HttpResponse::stallBodyAfter(status, redirectBody, 4)
                : page == Streams                    ? HttpResponse::endlessBody(status)
                : page == Trickles                   ? HttpResponse::endlessBody(status, 500)
                                                     : HttpResponse::text(status, redirectBody, "text/html");
            if (located)
                answer.withHeader("Location", location.toUtf8());
            http->setRoute("GET", QStringLiteral("/r%1").arg(hop), answer);
        }
        const QString first = http->baseUrl() + QStringLiteral("/r1");
        // With feedBehind, the feed itself starts at /r1. Otherwise the feed is direct and its
        // item's download address is /r1.
        if (feedBehind)
            qputenv("TAVRINEL_SPARKLE_FEED", first.toUtf8());
        else
            http->setRoute("GET", QStringLiteral("/appcast.xml"),
                           HttpResponse::text(200, feed({{QStringLiteral("2.0.0"), first, r.archive.size(), r.signature}})));
        LogCapture log;
        RecordingDriver driver;
        driver.answerInstall = true;
        // Peak resident size is reset before the engine starts, so the growth measured below is
        // this fetch's alone.
        resetPeakResident();
        const qint64 residentBefore = peakResidentKb();
        QElapsedTimer clock;
        clock.start();
        auto engine = startEngine(&driver);
        if (!refusal.isEmpty()) {
            // The cycle ends with the same feed or download code that feedFailures and
            // downloadFailures expect, depending on which fetch sat behind the chain.
            QVERIFY2(driver.waitFor(QStringLiteral("finished 1 %1").arg(feedBehind ? 1002 : 2001)),
                     qPrintable(driver.events.join(QLatin1Char('|'))));
            // The page never ends, and a trickle holds off the stall limit:
            // only a status taken as final ends the fetch with that status
            // (a time limit logs itself), and an endless page is cut before
            // more than the sockets hold was sent (below).
            QVERIFY2(log.contains(refusal), qPrintable(log.lines().join(QLatin1Char('\n'))));
            // The target is never requested, and /r1 only once. A loop is caught before /r1 would
            // be fetched again, and a six-hop chain stops before the target.
            QCOMPARE(http->requestsTo(target).size(), 0);
            QCOMPARE(http->requestsTo(QStringLiteral("/r1")).size(), 1);
        } else {
            QVERIFY2(driver.waitFor(QStringLiteral("installing 0")), qPrintable(driver.events.join(QLatin1Char('|'))));
            QCOMPARE(driver.received, quint64(r.archive.size()));
            // The archive and the last hop are each fetched exactly once, so following the chain
            // retried nothing.
            QCOMPARE(http->requestsTo(QStringLiteral("/t.tar.gz")).size(), 1);
            QCOMPARE(http->requestsTo(QStringLiteral("/r%1").arg(hops)).size(), 1);
        }
        // An endless page fills the socket buffers at most, and never the
        // program's memory, however long it is given.
        if (page == Streams)
            QTest::qWait(500);
        QVERIFY2(http->streamedBytes() < (qint64(32) << 20), qPrintable(QString::number(http->streamedBytes())));
        const qint64 grownKb = peakResidentKb() - residentBefore;
        qInfo() << "peak resident growth KiB" << grownKb << "streamed" << http->streamedBytes() << "ms" << clock.elapsed();
        // Peak resident growth stays under 100 MiB even when a page streams without end.
        QVERIFY2(grownKb < 100 * 1024, qPrintable(QString::number(grownKb)));
    }

    // An address's user info and query (a password, a token, a signed
    // download key) never reach the log, whatever fails.
    void failedFetchesLogNoCredentials_data()
    {
        QTest::addColumn<bool>("feedFails");
        QTest::newRow("feed with a password and a token") << true;
        QTest::newRow("signed download address") << false;
    }
    void failedFetchesLogNoCredentials()
    {
        QFETCH(bool, feedFails);
        const Release r = makeRelease(QStringLiteral("2.0.0"));
        QUrl feedUrl(http->url(QStringLiteral("/appcast.xml")));
        if (feedFails) {
            // The feed address carries a password, a token and a fragment, each with a distinct
            // marker to search the log for.
            feedUrl.setUserInfo(QStringLiteral("user:PASSWORD1"));
            feedUrl.setQuery(QStringLiteral("token=TOKEN2"));
            feedUrl.setFragment(QStringLiteral("FRAGMENT4"));
            http->setRoute("GET", QStringLiteral("/appcast.xml"), HttpResponse::text(404, "gone"));
        } else {
            http->setRoute("GET", QStringLiteral("/appcast.xml"),
                           HttpResponse::text(200, feed({{QStringLiteral("2.0.0"),
                                                          http->baseUrl() + QStringLiteral("/t.tar.gz?X-Amz-Signature=SIGNATURE3"),
                                                          r.archive.size(), r.signature}})));
            // As long as the archive, so that only the status fails it.
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(403, QByteArray(r.archive.size(), 'd')));
        }
        qputenv("TAVRINEL_SPARKLE_FEED", feedUrl.toString().toUtf8());
        LogCapture log;
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(feedFails ? QStringLiteral("finished 1 1002") : QStringLiteral("finished 1 2001")));
        const QString all = log.lines().join(QLatin1Char('\n'));
        // None of the four markers appears anywhere in the captured log, whichever fetch failed.
        for (const char* secret : {"PASSWORD1", "TOKEN2", "SIGNATURE3", "FRAGMENT4"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // The host is still named, so the message stays useful with the credentials removed.
        QVERIFY2(all.contains(feedFails ? QStringLiteral("HTTP status 404 Not Found from http://127.0.0.1")
                                        : QStringLiteral("HTTP status 403 Forbidden from http://127.0.0.1")),
                 qPrintable(all));
    }

    // A held reply keeps the session; asking again brings the offer to the
    // front; a dropped reply counts as dismiss.
    void heldAndDroppedReplies()
    {
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        RecordingDriver driver;
        // This driver never answers, so the found reply is held.
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("found 2.0.0 stage=0")));
        QVERIFY(engine->sessionInProgress());
        // A held reply keeps the session open, and no new check may start while it is open.
        QVERIFY(!engine->canCheckForUpdates());
        // Asking again brings the open offer forward instead of fetching the feed a second time.
        engine->checkForUpdates();
        QVERIFY(driver.has(QStringLiteral("focus")));
        engine->checkForUpdatesInBackground();
        QTest::qWait(100);
        // Neither the asked-for check nor the background one reached the feed again.
        QCOMPARE(http->requestsTo(QStringLiteral("/appcast.xml")).size(), 1);
        // Replacing the held reply destroys the driver's copy. The engine then treats the offer as
        // dismissed, ends the cycle without an error and never downloads.
        driver.found = UpdateReply();
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 0")));
        QVERIFY(driver.has(QStringLiteral("dismiss")));
        QVERIFY(!engine->sessionInProgress());
        QCOMPARE(http->requestsTo(QStringLiteral("/t.tar.gz")).size(), 0);
    }

    // A dismissed relaunch keeps the staged update: the next offer of the
    // same version is already downloaded and installs without a download.
    void dismissedRelaunchKeepsTheStagedUpdate()
    {
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        RecordingDriver driver;
        int quits = 0;
        auto engine = startEngine(&driver, &quits);
        QVERIFY(driver.waitFor(QStringLiteral("found 2.0.0 stage=0")));
        // The Install choice is called by hand, so the test decides when the download and
        // extraction begin.
        std::exchange(driver.found, {})(UpdateChoice::Install);
        QVERIFY(driver.waitFor(QStringLiteral("ready")));
        // Dismissing at the relaunch step ends the cycle without quitting, yet keeps the staged
        // bundle.
        std::exchange(driver.relaunch, {})(UpdateChoice::Dismiss);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 0")));
        QCOMPARE(quits, 0);
        driver.events.clear();
        engine->checkForUpdates();
        // The same version is now offered as stage 1, already staged.
        QVERIFY(driver.waitFor(QStringLiteral("found 2.0.0 stage=1")));
        std::exchange(driver.found, {})(UpdateChoice::Install);
        QVERIFY(driver.waitFor(QStringLiteral("ready")));
        QVERIFY(!driver.has(QStringLiteral("download")));
        // The archive was fetched only once, during the first session.
        QCOMPARE(http->requestsTo(QStringLiteral("/t.tar.gz")).size(), 1);
        std::exchange(driver.relaunch, {})(UpdateChoice::Install);
        QVERIFY(driver.waitFor(QStringLiteral("installing 0")));
        QCOMPARE(quits, 1);
    }

    void informationOnlyItemIsNeverDownloaded()
    {
        http->setRoute("GET", QStringLiteral("/appcast.xml"),
                       HttpResponse::text(200, feed({{QStringLiteral("3.0.0"), {}, 0, {}, true, false}})));
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 0")));
        QVERIFY(driver.item && driver.item->informationOnly);
        QVERIFY(!driver.has(QStringLiteral("download")));
    }

    // The last check time decides when the next scheduled check runs.
    void scheduleFollowsTheLastCheck()
    {
        serve(QStringLiteral("1.0.0"), makeRelease(QStringLiteral("1.0.0")));
        QByteArray plist = infoPlist("1.0.0", keys.publicBase64());
        // A 60-second interval goes into the bundle's plist.
        plist.replace("</dict>", "<key>SUScheduledCheckInterval</key><integer>60</integer></dict>");
        QVERIFY(writeFile(bundle + QStringLiteral("/Info.plist"), plist));
        QSettings().setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
        // The last check was 59 seconds ago, so the next scheduled one is due about a second after
        // start.
        QSettings().setValue(QStringLiteral("SULastCheckTime"), QDateTime::currentDateTimeUtc().addSecs(-59));
        RecordingDriver driver;
        QElapsedTimer clock;
        clock.start();
        auto engine = startEngine(&driver);
        // The automatic-checks setting is already stored, so no permission is asked.
        QVERIFY(!driver.has(QStringLiteral("permission")));
        // Due a second from now, not a whole interval (60 s): the bound
        // tells the two apart with room for a busy machine.
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 1001"), 30000));
        // At least 500 ms passed, so the engine waited for the due time instead of checking at
        // once.
        QVERIFY(clock.elapsed() >= 500);
        const QDateTime last = QSettings().value(QStringLiteral("SULastCheckTime")).toDateTime();
        // The completed check stored a new last-check time within the past 5 seconds.
        QVERIFY(last.secsTo(QDateTime::currentDateTimeUtc()) < 5);

        // Checks switched off: nothing scheduled.
        QSettings().setValue(QStringLiteral("SUEnableAutomaticChecks"), false);
        QSettings().remove(QStringLiteral("SULastCheckTime"));
        http->clearRequests();
        RecordingDriver quiet;
        auto off = startEngine(&quiet);
        QVERIFY(!off->automaticallyChecksForUpdates());
        QTest::qWait(300);
        // 300 ms pass with no request to the fixture.
        QCOMPARE(http->requestCount(), 0);
    }

    // Signed, and still refused, each before it could do harm: a length no
    // application folder has is not downloaded; a file that a decompressor
    // program would take never reaches one; a link loop is not installed.
    void signedHostileReleasesAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        // A 1 << 50 byte announcement is refused before the archive is requested.
        QTest::newRow("feed announces a huge length") << 0 << 2001;
        QTest::newRow("lrzip-magic signed file") << 1 << 3000;
        QTest::newRow("signed link loop") << 2 << 3002;
        QTest::newRow("entry named with a line break") << 3 << 3000;
    }
    void signedHostileReleasesAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, code);
        // A decompressor program on PATH that leaves a mark when it runs.
        const QString tools = dir->filePath(QStringLiteral("tools"));
        const QString mark = dir->filePath(QStringLiteral("decompressor-ran"));
        QVERIFY(writeFile(tools + QStringLiteral("/lrzip"), "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\ncat\n"));
        QVERIFY(QFile::setPermissions(tools + QStringLiteral("/lrzip"), QFile::ReadOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // The tools folder goes first on PATH, so a lookup by name finds the script. The guard
        // puts the old PATH back.
        qputenv("PATH", tools.toUtf8() + ':' + path);
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        Release r;
        if (kind == 1) {
            // The signed file is the six magic bytes the row name refers to, followed by 4096
            // filler bytes.
            r.archive = QByteArray("LRZI\x00\x06", 6) + QByteArray(4096, 'z');
        } else if (kind == 3) {
            // An entry name holding a line break, text shaped like a log line and a carriage
            // return.
            r.archive = tarOf({{Entry::File,
                                QStringLiteral("x\n2026-01-01T00:00:00Z [INFO] UpdateEngine: staged version=\"9.9\"\r/a"),
                                "x"}});
        } else {
            const QString root = dir->filePath(QStringLiteral("release"));
            QVERIFY(makeBundle(root, QStringLiteral("Tavrinel"), QStringLiteral("2.0.0"), keys.publicBase64()));
            if (kind == 2) {
                // Two relative links in Resources point at each other, making a loop that has to
                // be refused before anything is installed.
                QVERIFY(QFile::link(QStringLiteral("b"), root + QStringLiteral("/Tavrinel/Resources/a")));
                QVERIFY(QFile::link(QStringLiteral("a"), root + QStringLiteral("/Tavrinel/Resources/b")));
            }
            r.archive = tarOfFolder(root, QStringLiteral("Tavrinel"));
        }
        r.signature = sign(r.archive, keys);
        // Only kind 0 lies about the length. The other kinds announce their true size.
        serve(QStringLiteral("2.0.0"), r, kind == 0 ? qint64(1) << 50 : -1);
        LogCapture log;
        RecordingDriver driver;
        driver.answerInstall = true;
        int quits = 0;
        auto engine = startEngine(&driver, &quits);
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 %1").arg(code)));
        QVERIFY(driver.has(QStringLiteral("error %1").arg(code)));
        // No kind reached the quit, ran the script or left a work folder.
        QCOMPARE(quits, 0);
        QVERIFY(!QFileInfo::exists(mark));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(bundle)));
        if (kind == 0)
            QCOMPARE(http->requestsTo(QStringLiteral("/t.tar.gz")).size(), 0);
        // What the release names is logged, but never starts a line of its own.
        if (kind == 3)
            QVERIFY(log.contains(QStringLiteral("staged version=")));
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
    }

    // The archive is swapped for another under its name between the check
    // and the unpacking: what is unpacked is what was checked.
    void archiveSwappedAfterItsCheckIsNotUnpacked()
    {
        // The swapped-in release carries the marker "swapped in". The served one carries
        // "checked".
        g_swappedIn = makeRelease(QStringLiteral("2.0.0"), "swapped in").archive;
        // Static, so the address handed to useLinked stays valid for the whole test. Only verify
        // is replaced; extraction is the linked one.
        static const UpdateArchiveFactory racing{verifyThenSwap, linkedUpdateArchive().extract};
        updateArchiveModule().useLinked(&racing);
        // Restores the linked implementation so later tests verify normally.
        const auto restore = qScopeGuard([] { updateArchiveModule().useLinked(&linkedUpdateArchive()); });
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0"), "checked"));
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        QVERIFY(driver.waitFor(QStringLiteral("installing 0")));
        QFile marker(BundleSwap::stagedRoot(bundle) + QStringLiteral("/Resources/marker.txt"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The staged marker is "checked", so what was unpacked is the release that passed
        // verification, not the file renamed in after it.
        QCOMPARE(marker.readAll(), QByteArray("checked"));
    }

    // Something refuses the quit after the helper started (a share begun in
    // the same moment): the helper is ended, the attempt ends as dismissed,
    // and the next attempt installs from the staged folder.
    void refusedQuitEndsTheAttempt()
    {
        // A helper that waits, as the real one does until the program has ended.
        const QString helper = bundle + QStringLiteral("/bin/tavrinel-update-helper");
        // Replaces init's helper with one that sleeps for 60 s, so it is still alive when the quit
        // is refused.
        QVERIFY(writeFile(helper, "#!/bin/sh\nsleep 60\n"));
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        RecordingDriver driver;
        driver.answerInstall = true;
        int quits = 0;
        auto engine = std::make_unique<UpdateEngine>(bundle, &driver);
        engine->setHelperLogFile(dir->filePath(QStringLiteral("helper.log")));
        // The first quit is refused (++quits gives 1) and the second is accepted.
        engine->setQuitHandler([&quits] { return ++quits > 1; });
        QVERIFY(engine->startUpdater(nullptr));
        // The refused quit ends the cycle as dismissed with no error, after the installing step
        // has been shown.
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 0")));
        QCOMPARE(quits, 1);
        QVERIFY(driver.has(QStringLiteral("installing 0")));
        QVERIFY(driver.has(QStringLiteral("dismiss")));
        QVERIFY(!engine->sessionInProgress());
        // The sleeping helper must be ended. Only zombies may remain, and helpersRunningFor leaves
        // those out.
        QVERIFY(QTest::qWaitFor([&] { return helpersRunningFor(bundle).isEmpty(); }, kHangLimitMs));
        driver.events.clear();
        engine->checkForUpdates();
        QVERIFY(driver.waitFor(QStringLiteral("installing 0")));
        // The second attempt reuses the staged folder, stage 1, with no download, and quits on the
        // second handler call.
        QVERIFY(driver.has(QStringLiteral("found 2.0.0 stage=1")));
        QVERIFY(!driver.has(QStringLiteral("download")));
        QCOMPARE(quits, 2);
    }

    // The swap exchanges bin/ as a whole, which needs bin/ writable, and
    // removes the old version, which needs every folder in it writable; a
    // work folder left behind must go before anything is unpacked into it. A
    // folder where any of that fails is refused with the designed error
    // before anything is downloaded or the program quits. Run as an
    // unprivileged user (from root, this test starts itself as one).
    void unwritableSubfolderIsRefusedBeforeTheQuit_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("duringDownload");
        QTest::addColumn<int>("mode");
        // A folder inside the work folder's staging copy, as a previous attempt could have left
        // it.
        const QString left = BundleSwap::workDirName() + QStringLiteral("/staging/Tavrinel/Resources/sub");
        // 0555 removes write permission. 0300 keeps write permission but takes away read, so the
        // folder cannot be listed.
        QTest::newRow("bin") << QStringLiteral("bin") << false << 0555;
        QTest::newRow("a folder below Resources") << QStringLiteral("Resources/sub") << false << 0555;
        // Writable, but what it holds cannot be listed to be removed.
        QTest::newRow("a folder below Resources that cannot be listed") << QStringLiteral("Resources/sub") << false << 0300;
        QTest::newRow("left in the work folder") << left << false << 0555;
        QTest::newRow("left in the work folder, cannot be listed") << left << false << 0300;
        QTest::newRow("left in the work folder during the download") << left << true << 0555;
    }
    void unwritableSubfolderIsRefusedBeforeTheQuit()
    {
        QFETCH(QString, folder);
        QFETCH(bool, duringDownload);
        QFETCH(int, mode);
        // As root the permission bits stop nothing, so the test runs itself again as uid and gid
        // 65534 through setpriv. The argument "function:tag" selects just this function and row.
        if (::geteuid() == 0) {
            QTemporaryDir home(QStringLiteral("/tmp/tavrinel-update-XXXXXX"));
            // 0777 lets the unprivileged child write the home, cache, config and runtime folders
            // pointed at this directory.
            QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0777) == 0);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
                env.insert(QString::fromLatin1(name), home.path());
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                    QStringLiteral("--clear-groups"),
                                                    QCoreApplication::applicationFilePath(),
                                                    QStringLiteral("unwritableSubfolderIsRefusedBeforeTheQuit:")
                                                        + QString::fromUtf8(QTest::currentDataTag())});
            // hangLimitMs scales the 60 s allowance for the child's whole run.
            QVERIFY(child.waitForFinished(hangLimitMs(60000)));
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            return;
        }
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        const QString path = bundle + QLatin1Char('/') + folder;
        // Puts a file in each folder except bin, so removing the folder would need its contents
        // listed and deleted, then applies the row's mode.
        const auto readOnly = [path, mode] {
            if (!path.endsWith(QLatin1String("/bin")))
                writeFile(path + QStringLiteral("/file.txt"), "1.0");
            return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
        };
        // Unless the row waits for the download, the folder is locked before the engine starts.
        // The || keeps readOnly from running twice.
        QVERIFY(duringDownload || readOnly());
        // Gives the owner full rights back, so QTemporaryDir can delete the tree afterwards.
        const auto writableAgain = qScopeGuard([path] {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        RecordingDriver driver;
        driver.answerInstall = true;
        // After the check before the download, as another process could.
        if (duringDownload)
            driver.onDownload = [readOnly] { readOnly(); };
        int quits = 0;
        auto engine = startEngine(&driver, &quits);
        // Every row fails with the same code, without quitting and without staging the new marker.
        QVERIFY(driver.waitFor(QStringLiteral("finished 1 4012")));
        QVERIFY(driver.has(QStringLiteral("error 4012")));
        QCOMPARE(quits, 0);
        // Only the during-download row fetched the archive, because the check before the download
        // saw a writable folder.
        QCOMPARE(http->requestsTo(QStringLiteral("/t.tar.gz")).size(), duringDownload ? 1 : 0);
        QVERIFY(!QFileInfo::exists(BundleSwap::stagedRoot(bundle) + QStringLiteral("/Resources/marker.txt")));
    }

    void fetchRefusesRedirectsToOtherHostsAndCapsTheFeed()
    {
        HttpClient httpClient;
        // A redirect from loopback to another host.
        http->setRoute("GET", QStringLiteral("/r"),
                       HttpResponse::text(302, "").withHeader("Location", "http://example.com/appcast.xml"));
        UpdateFetch redirected(&httpClient);
        QSignalSpy done(&redirected, &UpdateFetch::finished);
        redirected.start(http->url(QStringLiteral("/r")), {});
        QVERIFY(done.wait(kHangLimitMs));
        // The finished signal carries success first and a message second. The message must mention
        // the redirect.
        QCOMPARE(done.first().at(0).toBool(), false);
        QVERIFY(done.first().at(1).toString().contains(QStringLiteral("redirect")));

        http->setRoute("GET", QStringLiteral("/big"), HttpResponse::text(200, QByteArray(5000, 'x')));
        UpdateFetch big(&httpClient);
        QSignalSpy bigDone(&big, &UpdateFetch::finished);
        UpdateFetch::Options options;
        // A 4096-byte cap against a 5000-byte body.
        options.maxBytes = 4096;
        big.start(http->url(QStringLiteral("/big")), options);
        QVERIFY(bigDone.wait(kHangLimitMs));
        QCOMPARE(bigDone.first().at(0).toBool(), false);
        // A capped fetch fails and keeps none of what it read.
        QVERIFY(big.data().isEmpty());
    }

    // Every redirect followed lets go of its answer and of the connection it
    // holds: Qt opens at most six to one host, and a redirect's page may never end.
    void followedRedirectsFreeTheirConnections()
    {
        HttpClient httpClient;
        const QByteArray page("<html>moved</html>");
        // Builds a chain of stalling redirects named after name, ending at /data, and returns the
        // first address.
        const auto chain = [&](const QString& name, int hops) {
            for (int hop = 1; hop <= hops; ++hop) {
                const QString next = hop == hops ? QStringLiteral("/data") : QStringLiteral("/%1%2").arg(name).arg(hop + 1);
                http->setRoute("GET", QStringLiteral("/%1%2").arg(name).arg(hop),
                               HttpResponse::stallBodyAfter(302, page, 4).withHeader("Location", next.toUtf8()));
            }
            return http->url(QStringLiteral("/%1%2").arg(name).arg(1));
        };
        http->setRoute("GET", QStringLiteral("/data"), HttpResponse::text(200, "data"));
        // Seven followed redirects in all, five and then two, through one HttpClient. This is more
        // than six connections to one host, so both chains finish only if every followed redirect
        // frees its connection.
        for (const auto& [name, hops] : {std::pair{QStringLiteral("s"), 5}, std::pair{QStringLiteral("u"), 2}}) {
            UpdateFetch fetch(&httpClient);
            QSignalSpy done(&fetch, &UpdateFetch::finished);
            fetch.start(chain(name, hops), {});
            QVERIFY2(done.wait(kHangLimitMs), qPrintable(name));
            QVERIFY2(done.first().at(0).toBool(), qPrintable(done.first().at(1).toString()));
            QCOMPARE(fetch.data(), QByteArray("data"));
        }
    }

    // An https address never continues on plain http, a loopback one neither.
    void httpsNeverContinuesOnHttp_data()
    {
        QTest::addColumn<bool>("toHttps");
        QTest::newRow("https to http") << false;
        QTest::newRow("https to https") << true;
    }
    void httpsNeverContinuesOnHttp()
    {
        QFETCH(bool, toHttps);
        // Lets the client accept the TLS fixture's certificate.
        HttpFixture::trustTlsCertificate();
        HttpFixture tls(HttpFixture::Transport::Tls);
        // The redirect target is either a second path on the TLS fixture or the plain http
        // fixture.
        HttpFixture& to = toHttps ? tls : *http;
        to.setRoute("GET", QStringLiteral("/data"), HttpResponse::text(200, "data"));
        tls.setRoute("GET", QStringLiteral("/r"),
                     HttpResponse::text(302, "").withHeader("Location", (to.baseUrl() + QStringLiteral("/data")).toUtf8()));
        HttpClient httpClient;
        UpdateFetch fetch(&httpClient);
        QSignalSpy done(&fetch, &UpdateFetch::finished);
        fetch.start(tls.url(QStringLiteral("/r")), {});
        QVERIFY(done.wait(kHangLimitMs));
        QCOMPARE(tls.requestsTo(QStringLiteral("/r")).size(), 1);
        // The fetch succeeds only when the redirect stays on https.
        QCOMPARE(done.first().at(0).toBool(), toHttps);
        // The plain target is never even requested, and the message names the refused address.
        QCOMPARE(to.requestsTo(QStringLiteral("/data")).size(), toHttps ? 1 : 0);
        if (!toHttps)
            QCOMPARE(done.first().at(1).toString(), QStringLiteral("redirect from https to ") + http->baseUrl() + QStringLiteral("/data"));
    }

    // A download cut short, by a quit or by the engine going, leaves nothing
    // in the cache; neither does one behind a redirect that never answers.
    void unfinishedDownloadLeavesNoFile_data()
    {
        // Each row cuts a download short either by emitting aboutToQuit or by destroying the
        // engine, with the body stalled mid-way or the redirect target never answering.
        QTest::addColumn<bool>("behindRedirect");
        QTest::addColumn<bool>("programQuits");
        QTest::newRow("body stalls, the program quits") << false << true;
        QTest::newRow("body stalls, the engine goes") << false << false;
        QTest::newRow("redirect never answered, the program quits") << true << true;
        QTest::newRow("redirect never answered, the engine goes") << true << false;
    }
    void unfinishedDownloadLeavesNoFile()
    {
        QFETCH(bool, behindRedirect);
        QFETCH(bool, programQuits);
        const Release r = makeRelease(QStringLiteral("2.0.0"));
        serve(QStringLiteral("2.0.0"), r);
        if (behindRedirect) {
            // A relative redirect to a route that never answers.
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::text(302, "").withHeader("Location", "/never"));
            http->setRoute("GET", QStringLiteral("/never"), HttpResponse::neverAnswer());
        } else {
            http->setRoute("GET", QStringLiteral("/t.tar.gz"), HttpResponse::stallBodyAfter(200, r.archive, 100));
        }
        const QString waitFor = behindRedirect ? QStringLiteral("/never") : QStringLiteral("/t.tar.gz");
        RecordingDriver driver;
        driver.answerInstall = true;
        auto engine = startEngine(&driver);
        // The engine has reached the final request before the test cuts it short.
        QVERIFY(QTest::qWaitFor([&] { return !http->requestsTo(waitFor).isEmpty(); }, kHangLimitMs));
        // In the stalled case, the first 100 bytes must have arrived.
        QVERIFY(behindRedirect || QTest::qWaitFor([&] { return driver.received == 100; }, kHangLimitMs));
        // The partial download exists under its cache name before the cut.
        QVERIFY(QFileInfo::exists(downloadPath(QStringLiteral("2.0.0"))));
        if (programQuits)
            QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        else
            engine.reset();
        // Either way, the partial file is gone at once.
        QVERIFY(!QFileInfo::exists(downloadPath(QStringLiteral("2.0.0"))));
    }

    // What a killed program left in the cache goes at the next check.
    void leftoverDownloadsGoAtTheNextCheck()
    {
        serve(QStringLiteral("2.0.0"), makeRelease(QStringLiteral("2.0.0")));
        // Partial files for an older version and for the offered one, as a killed run could leave
        // them.
        for (const char* version : {"1.5.0", "2.0.0"})
            QVERIFY(writeFile(downloadPath(QString::fromLatin1(version)), "part"));
        RecordingDriver driver;
        auto engine = startEngine(&driver);
        // This driver does not answer the offer, so no new download is made. Both leftovers must
        // already be gone by the time the offer appears.
        QVERIFY(driver.waitFor(QStringLiteral("found 2.0.0 stage=0")));
        QCOMPARE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/updates"))
                     .entryList(QDir::Files),
                 QStringList());
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestUpdateEngine)
#include "test_update_engine.moc"
