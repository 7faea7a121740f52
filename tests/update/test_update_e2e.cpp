// The whole update on the real program under the test X server: a release
// made with scripts/release from a copy of the built application folder,
// served from loopback, found, downloaded, checked, installed by the helper
// and relaunched, also with an open editor that comes back after the relaunch;
// a new version that meets a box at its start; a tampered archive under an
// open editor; a new version that exits at once or never confirms; an
// install cut off after its program file was swapped.

#include "EditorFixture.h"
#include "UpdateTestSupport.h"
#include "XTestKeys.h"
#include "core/LocalStore.h"
#include "support/HttpFixture.h"
#include "update/engine/BundleSwap.h"

#include <QtTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <optional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

namespace {

const QString kBundle = QStringLiteral(TAV_BUNDLE_DIR);
const QString kSignTool = QStringLiteral(TAV_SIGN_TOOL);
const QString kRelease = QStringLiteral(TAV_SOURCE_DIR "/scripts/release");

struct Running
{
    QProcess process;
    QByteArray err;

    Running(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.setProcessEnvironment(env);
        process.start(program, arguments);
    }
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitFor(const char* text, int ms = kHangLimitMs)
    {
        return QTest::qWaitFor([&] { return err.contains(text) || process.state() == QProcess::NotRunning; }, ms)
            && err.contains(text);
    }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}) == 0;
}

bool setPlist(const QString& bundle, const QString& version, const QString& key)
{
    QString plist = QString::fromUtf8(readAll(bundle + QStringLiteral("/Info.plist")));
    plist.replace(QRegularExpression(QStringLiteral("<key>CFBundleVersion</key>\\s*<string>[^<]*</string>")),
                  QStringLiteral("<key>CFBundleVersion</key><string>%1</string>").arg(version));
    plist.replace(QStringLiteral("</dict>"), QStringLiteral("<key>SUPublicEDKey</key><string>%1</string>\n</dict>").arg(key));
    return UpdateTest::writeFile(bundle + QStringLiteral("/Info.plist"), plist.toUtf8());
}

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

void terminate(qint64 pid)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([pid] { return !processAlive(pid); }, kHangLimitMs))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

class TestUpdateE2e : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;
    HttpFixture* http = nullptr;
    QString publicKey;
    QString v1;
    QString archiveName;
    qint64 relaunched = 0; // a version the helper started, ended after a failed case
    // The editor the program starts with: its session, assets and export.
    QJsonObject storedEditor;
    QHash<QString, QImage> storedAssets;
    QImage storedExport;

    QString path(const QString& rel) const { return dir->filePath(rel); }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("TAVRINEL_SPARKLE_FEED"), http->baseUrl() + QStringLiteral("/appcast.xml"));
        return e;
    }

    // The helper's log: the relaunched process and what the helper decided.
    QByteArray helperLog() const
    {
        return readAll(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tavrinel/Tavrinel/logs/update-helper.log"));
    }
    qint64 pidAfter(const QByteArray& text) const
    {
        const QByteArray log = helperLog();
        const qsizetype at = log.lastIndexOf(text);
        return at < 0 ? 0 : log.mid(at + text.size()).trimmed().split('\n').first().trimmed().toLongLong();
    }

    // v2 from v1's copy, packed and signed by the release script and served.
    void release(const std::function<void(const QString&)>& change = {})
    {
        const QString v2 = path(QStringLiteral("v2/Tavrinel"));
        QVERIFY(copyFolder(kBundle, v2));
        QVERIFY(setPlist(v2, QStringLiteral("2.0.0"), publicKey));
        QVERIFY(UpdateTest::writeFile(v2 + QStringLiteral("/Resources/marker-v2.txt"), "v2"));
        if (change)
            change(v2);
        QProcess script;
        script.start(kRelease, {QStringLiteral("--bundle"), v2, QStringLiteral("--key"), path(QStringLiteral("keys/release.key")),
                                QStringLiteral("--url-base"), http->baseUrl() + QStringLiteral("/dl/"),
                                QStringLiteral("--out"), path(QStringLiteral("dist")), QStringLiteral("--sign-tool"), kSignTool});
        QVERIFY(script.waitForFinished(hangLimitMs(60000)));
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
        archiveName = QStringLiteral("Tavrinel-2.0.0.tar.zst");
        http->setRoute("GET", QStringLiteral("/appcast.xml"),
                       HttpResponse::text(200, readAll(path(QStringLiteral("dist/appcast.xml"))), "application/rss+xml"));
        http->setRoute("GET", QStringLiteral("/dl/") + archiveName,
                       HttpResponse::text(200, readAll(path(QStringLiteral("dist/")) + archiveName), "application/zstd"));
    }

    // Without a window manager the keyboard follows the pointer: taken off
    // the program's windows and back, it makes the program the active one.
    static void pointerOffAndOn(XTestKeys& keys)
    {
        keys.movePointer(3000, 500);
        QTest::qWait(100);
        keys.movePointer(960, 600);
    }

    // v1 waits, out of focus, to install the update by itself; a window of
    // its own under the pointer brings it to the front (a box about a
    // tavrinel: link it cannot use).
    void bringToFront(Running& app)
    {
        QVERIFY(app.waitFor("SparkleUpdater: tryStartPendingAutoInstall wait, another app is front"));
        QTest::qWait(200);
        Running second(v1 + QStringLiteral("/bin/tavrinel"), {QStringLiteral("tavrinel://nothing")}, env());
        QVERIFY(second.process.waitForFinished(kHangLimitMs));
        QVERIFY(app.waitFor("Application: QMessageBox Show"));
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        pointerOffAndOn(keys);
    }

    // An editor holding every kind of item, stored as the program stores it,
    // so that v1 starts with it open.
    void storeEditor()
    {
        auto editor = std::make_unique<AnnotateWindow>(EditorFixture::makeShot(600, 400), nullptr, nullptr);
        editor->resize(900, 700);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        EditorFixture::populateEditor(editor.get());
        storedAssets.clear();
        storedEditor = editor->serializeSession(&storedAssets);
        storedExport = editor->exportedImage();
        QString error;
        QVERIFY2(editor->persistSession(&error), qPrintable(error));
    }

    // v1 under the pointer, with the stored editor open, installs the update by itself.
    void startWithEditor(Running& app, XTestKeys& keys)
    {
        QVERIFY(app.waitFor("AnnotateWindow: restored items="));
        QVERIFY(app.waitFor("SparkleUpdater: auto install, version gap greater than 2"));
        pointerOffAndOn(keys);
    }

    // The next version's start meets a hot key another program holds (a box
    // says so); the version running now has registered its own already.
    void holdTheNextHotKey(XTestKeys& holder)
    {
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+9"));
        QVERIFY(holder.grabKey(XK_9, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
    }

    static QString programLog()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tavrinel/Tavrinel/logs/tavrinel.log");
    }
    static bool programLogShows(qint64 from, const char* text)
    {
        if (QTest::qWaitFor([&] { return readAll(programLog()).mid(from).contains(text); }, kHangLimitMs))
            return true;
        qWarning().noquote() << "program log:" << readAll(programLog()).mid(from).right(4000);
        return false;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QVERIFY(QFile::exists(kBundle + QStringLiteral("/bin/tavrinel")));
        QVERIFY(QFile::exists(kBundle + QStringLiteral("/bin/tavrinel-update-helper")));
        QVERIFY(QFile::exists(kSignTool));
    }

    void init()
    {
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+2"));
        LocalStore::setOnboardingCompleted();
        LocalStore::setScreenRecordingRegistered();
        LocalStore::setAutoInstallAllowed(true);
        LocalStore::clearEditorSession();
        QSettings().remove(QStringLiteral("SULastCheckTime"));
        dir = new QTemporaryDir;
        http = new HttpFixture;
        QVERIFY(QDir().mkpath(path(QStringLiteral("keys"))));
        QProcess keygen;
        keygen.start(kSignTool, {QStringLiteral("keygen"), path(QStringLiteral("keys/release.key"))});
        QVERIFY(keygen.waitForFinished(kHangLimitMs));
        QCOMPARE(keygen.exitCode(), 0);
        publicKey = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());
        v1 = path(QStringLiteral("v1/Tavrinel"));
        QVERIFY(copyFolder(kBundle, v1));
        QVERIFY(setPlist(v1, QStringLiteral("1.2.4"), publicKey));
        QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tavrinel/Tavrinel/logs/update-helper.log"));
    }

    void cleanup()
    {
        terminate(relaunched);
        relaunched = 0;
        delete http;
        delete dir;
    }

    void findsDownloadsInstallsAndRelaunches()
    {
        release();
        if (QTest::currentTestFailed())
            return;
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        bringToFront(app);
        QVERIFY(app.waitFor("UpdateRelaunch: helper started pid="));
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        app.err += app.process.readAllStandardError();
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        QVERIFY(app.err.contains("UpdateEngine: signature valid version= \"2.0.0\""));
        QVERIFY(app.err.contains("MacPermissions: allowQuit reason= sparkle-relaunch"));
        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: new version confirmed pid="); }, kHangLimitMs));
        const qint64 pid = pidAfter("UpdateHelper: new version confirmed pid=");
        QVERIFY(processAlive(pid));
        QVERIFY(pid != app.process.processId());
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>2.0.0</string>"));
        QCOMPARE(readAll(v1 + QStringLiteral("/Resources/marker-v2.txt")), QByteArray("v2"));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(v1)));
        QVERIFY(!LocalStore::hasEditorSession());
        // The version shown is the folder's own.
        const bool ownVersion = readAll(programLog()).contains("version= \"2.0.0\" iconNull=");
        terminate(pid);
        QVERIFY(!processAlive(pid));
        QVERIFY(ownVersion);
    }

    // The new version's start waits on a box (a hot key another program
    // holds): it has told the helper that it runs before that.
    void newVersionConfirmsBeforeAStartUpBox()
    {
        release();
        if (QTest::currentTestFailed())
            return;
        XTestKeys holder;
        QVERIFY(holder.isOpen());
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        QVERIFY(app.waitFor("SparkleUpdater: tryStartPendingAutoInstall wait, another app is front"));
        holdTheNextHotKey(holder);
        const qint64 from = QFileInfo(programLog()).size();
        bringToFront(app);
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: new version started pid="); }, kHangLimitMs));
        relaunched = pidAfter("UpdateHelper: new version started pid=");
        QVERIFY(programLogShows(from, "X11KeyGrabber: grab refused"));
        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: new version confirmed pid="); }, kHangLimitMs));
        QCOMPARE(pidAfter("UpdateHelper: new version confirmed pid="), relaunched);
        QVERIFY(processAlive(relaunched));
        // Confirmed while its box is up.
        QByteArray log;
        qsizetype refused = -1;
        QVERIFY(QTest::qWaitFor([&] {
            log = readAll(programLog()).mid(from);
            refused = log.indexOf("X11KeyGrabber: grab refused");
            return log.indexOf("Application: QMessageBox Show", refused) > refused;
        }, kHangLimitMs));
        QVERIFY(log.indexOf("Application: QMessageBox Hide", refused) < 0);
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>2.0.0</string>"));
    }

    // A new version that never confirms (here it runs without the helper's
    // socket) is ended by the helper while a start-up box waits: the editor
    // stored for it stays, and the old version, started again, restores it.
    void unconfirmedNewVersionLeavesTheEditorToTheOldOne()
    {
        storeEditor();
        release([](const QString& v2) {
            const QString bin = v2 + QStringLiteral("/bin/");
            QVERIFY(QFile::rename(bin + QStringLiteral("tavrinel"), bin + QStringLiteral("tavrinel-unconfirmed")));
            QVERIFY(UpdateTest::writeFile(bin + QStringLiteral("tavrinel"),
                                          "#!/bin/sh\nunset TAVRINEL_UPDATE_CONFIRM_FD\n"
                                          "exec \"$(dirname \"$0\")/tavrinel-unconfirmed\" \"$@\"\n"));
            QVERIFY(QFile::setPermissions(bin + QStringLiteral("tavrinel"), QFile::ReadOwner | QFile::ExeOwner));
        });
        if (QTest::currentTestFailed())
            return;
        // The helper waits a few seconds for the confirmation, not a minute.
        const QString bin = v1 + QStringLiteral("/bin/");
        QVERIFY(QFile::rename(bin + QStringLiteral("tavrinel-update-helper"), bin + QStringLiteral("helper-real")));
        QVERIFY(UpdateTest::writeFile(bin + QStringLiteral("tavrinel-update-helper"),
                                      "#!/bin/sh\nexec \"$(dirname \"$0\")/helper-real\" \"$@\" --confirm-wait-ms 12000\n"));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("tavrinel-update-helper"), QFile::ReadOwner | QFile::ExeOwner));
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        keys.movePointer(960, 600);
        std::optional<XTestKeys> holder(std::in_place);
        QVERIFY(holder->isOpen());
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        QVERIFY(app.waitFor("AnnotateWindow: restored items="));
        holdTheNextHotKey(*holder);
        const qint64 from = QFileInfo(programLog()).size();
        startWithEditor(app, keys);
        QVERIFY(app.waitFor("UpdateRelaunch: helper started pid="));
        QVERIFY(app.err.contains("SparkleUpdater: persist ok"));
        QVERIFY(app.process.waitForFinished(kHangLimitMs));

        // The new version waits on its box; the old one must not, so the key
        // is let go before the helper starts it again.
        QVERIFY(programLogShows(from, "X11KeyGrabber: grab refused"));
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+2"));
        holder.reset();
        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: old version started pid="); }, kHangLimitMs));
        QVERIFY(helperLog().contains("UpdateHelper: new version did not confirm"));
        relaunched = pidAfter("UpdateHelper: old version started pid=");
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>1.2.4</string>"));
        // Ended, the new version kept the stored editor; the old one restores it.
        const QByteArray kept = "Application: ending, persisted editor kept for the next start";
        QVERIFY(programLogShows(from, kept.constData()));
        QVERIFY(QTest::qWaitFor([&] {
            const QByteArray log = readAll(programLog()).mid(from);
            return log.indexOf("AnnotateWindow: restored items=", log.indexOf(kept)) >= 0;
        }, kHangLimitMs));
        QVERIFY(!LocalStore::hasEditorSession());
    }

    // v1 opens with an editor; the update installs by itself and v2 comes up
    // with the same editor. To see that editor whole, v2 is then offered a
    // further version whose download never ends: v2 stores its editor before
    // that download, and the test reads what it stored.
    void openEditorComesBackAfterTheRelaunch()
    {
        storeEditor();
        release();
        if (QTest::currentTestFailed())
            return;
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        keys.movePointer(960, 600);
        // v2 can start before this test sees v1 end, so what v2 must meet (a
        // newer feed, no recent check, the start of its log) is set while v1
        // asks for its archive, before it gets it.
        QByteArray feed = readAll(path(QStringLiteral("dist/appcast.xml")));
        feed.replace("2.0.0", "3.0.0");
        const HttpResponse newerFeed = HttpResponse::text(200, feed, "application/rss+xml");
        const HttpResponse stalledArchive =
            HttpResponse::stallBodyAfter(200, readAll(path(QStringLiteral("dist/")) + archiveName), 100);
        std::atomic<qint64> v2Start{-1};
        const QMetaObject::Connection onArchive = connect(
            http, &HttpFixture::requestRecorded, http,
            [&] {
                if (http->lastRequest().path != QStringLiteral("/dl/") + archiveName || v2Start >= 0)
                    return;
                http->setRoute("GET", QStringLiteral("/appcast.xml"), newerFeed);
                http->setRoute("GET", QStringLiteral("/dl/Tavrinel-3.0.0.tar.zst"), stalledArchive);
                QSettings().remove(QStringLiteral("SULastCheckTime"));
                v2Start = QFileInfo(programLog()).size();
            },
            Qt::DirectConnection);
        const auto stopWatching = qScopeGuard([&] { disconnect(onArchive); });
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        startWithEditor(app, keys);
        QVERIFY(app.waitFor("UpdateRelaunch: helper started pid="));
        QVERIFY(app.err.contains("SparkleUpdater: persist ok"));
        const qint64 v2From = v2Start;
        QVERIFY(v2From >= 0);
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        QCOMPARE(app.process.exitCode(), 0);

        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: new version confirmed pid="); }, kHangLimitMs));
        const qint64 pid = pidAfter("UpdateHelper: new version confirmed pid=");
        relaunched = pid;
        QVERIFY(programLogShows(v2From, "AnnotateWindow: restored items="));
        QVERIFY(programLogShows(v2From, "SparkleUpdater: auto install, version gap greater than 2"));
        pointerOffAndOn(keys);
        const bool stored = programLogShows(v2From, "SparkleUpdater: tryStartPendingAutoInstall start Sparkle install");
        QJsonObject json;
        QImage shot;
        QHash<QString, QImage> assets;
        QString error;
        const bool read = stored && LocalStore::readEditorSession(&json, &shot, &assets, &error);
        terminate(pid);
        QVERIFY(stored);
        QVERIFY2(read, qPrintable(error));
        LocalStore::clearEditorSession();

        // The same shot (id and pixels), the same items, the same export.
        QCOMPARE(json, storedEditor);
        QVERIFY(EditorFixture::sameImages(shot, EditorFixture::makeShot(600, 400)));
        QCOMPARE(assets.size(), storedAssets.size());
        for (auto it = storedAssets.cbegin(); it != storedAssets.cend(); ++it)
            QVERIFY2(EditorFixture::sameImages(assets.value(it.key()), it.value()), qPrintable(it.key()));
        AnnotateWindow copy(shot, nullptr, nullptr);
        copy.resize(900, 700);
        copy.show();
        QVERIFY(QTest::qWaitForWindowExposed(&copy));
        QVERIFY2(copy.restoreSession(json, assets, &error), qPrintable(error));
        QCOMPARE(copy.shotFileId(), storedEditor.value(QStringLiteral("fileId")).toString());
        QVERIFY(EditorFixture::sameImages(copy.exportedImage(), storedExport));
    }

    // A bad signature under an open editor: nothing replaced, the error in a
    // box, the editor still open and answering, its stored copy gone.
    void tamperedArchiveLeavesTheOldVersionRunning()
    {
        storeEditor();
        release();
        if (QTest::currentTestFailed())
            return;
        QByteArray archive = readAll(path(QStringLiteral("dist/")) + archiveName);
        archive[archive.size() / 2] = char(archive.at(archive.size() / 2) ^ 1);
        http->setRoute("GET", QStringLiteral("/dl/") + archiveName, HttpResponse::text(200, archive, "application/zstd"));
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        keys.movePointer(960, 600);
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        startWithEditor(app, keys);
        QVERIFY(app.waitFor("SparkleUpdater: map sparkle code= 3001"));
        QVERIFY(app.waitFor("AnnotateWindow: showError \"UPDATE_FAILED\""));
        QVERIFY(app.waitFor("Application: QMessageBox Show"));
        QCOMPARE(app.process.state(), QProcess::Running);
        QVERIFY(app.err.contains("SparkleUpdater: cleared persist because editor is still open"));
        QVERIFY(!app.err.contains("UpdateRelaunch: helper started"));
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>1.2.4</string>"));
        QVERIFY(!QFileInfo::exists(v1 + QStringLiteral("/Resources/marker-v2.txt")));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(v1)));
        QVERIFY(!LocalStore::hasEditorSession());

        // The box takes the key once the server has it under the pointer.
        for (int i = 0; i < 5 && !app.err.contains("Application: QMessageBox Hide"); ++i) {
            QVERIFY(keys.chord({XK_Escape}));
            app.waitFor("Application: QMessageBox Hide", hangLimitMs(3000));
        }
        QVERIFY(app.err.contains("Application: QMessageBox Hide"));
        const qsizetype from = app.err.size();
        QVERIFY(keys.chord({XK_Delete}));
        QVERIFY(QTest::qWaitFor([&] { return app.err.mid(from).contains("keyPress"); }, kHangLimitMs));
        ::kill(pid_t(app.process.processId()), SIGTERM);
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        QCOMPARE(app.process.exitCode(), 0);
    }

    void newVersionThatExitsAtOnceIsRolledBack()
    {
        release([](const QString& v2) {
            QVERIFY(UpdateTest::writeFile(v2 + QStringLiteral("/bin/tavrinel"), "#!/bin/sh\nexit 3\n"));
        });
        if (QTest::currentTestFailed())
            return;
        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        bringToFront(app);
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        QVERIFY(QTest::qWaitFor([&] { return helperLog().contains("UpdateHelper: old version started pid="); }, kHangLimitMs));
        QVERIFY(helperLog().contains("UpdateHelper: new version exited first"));
        const qint64 pid = pidAfter("UpdateHelper: old version started pid=");
        QVERIFY(QTest::qWaitFor([&] { return processAlive(pid); }, kHangLimitMs));
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>1.2.4</string>"));
        QVERIFY(!QFileInfo::exists(v1 + QStringLiteral("/Resources/marker-v2.txt")));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(v1)));
        // The old version runs again (it finds the update once more and waits).
        QTest::qWait(500);
        QVERIFY(processAlive(pid));
        terminate(pid);
    }

    // The helper is killed once the program file was swapped: the next start
    // of what is now in bin/ repairs the folder and runs the old version.
    void startAfterAnInterruptedSwapRunsAWholeOldVersion()
    {
        const QString staged = BundleSwap::stagedRoot(v1);
        QVERIFY(copyFolder(kBundle, staged));
        QVERIFY(setPlist(staged, QStringLiteral("2.0.0"), publicKey));
        QVERIFY(UpdateTest::writeFile(staged + QStringLiteral("/Resources/marker-v2.txt"), "v2"));
        const pid_t child = ::fork();
        if (child == 0) {
            BundleSwap swap(v1);
            // Ends like a killed helper right after the swapped state was written.
            swap.setStepHook([](int step) { if (step == 5) ::_exit(0); });
            QString e;
            ::_exit(swap.lock(0, &e) && swap.swapIn(&e) ? 1 : 2);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>2.0.0</string>"));

        Running app(v1 + QStringLiteral("/bin/tavrinel"), {}, env());
        QVERIFY(app.waitFor("Application: finishLaunch done"));
        QVERIFY(app.err.contains("UpdateRelaunch: interrupted install rolled back binaryChanged= true"));
        QVERIFY(readAll(v1 + QStringLiteral("/Info.plist")).contains("<string>1.2.4</string>"));
        QVERIFY(!QFileInfo::exists(v1 + QStringLiteral("/Resources/marker-v2.txt")));
        QVERIFY(!QFileInfo::exists(BundleSwap::workDir(v1)));
        ::kill(pid_t(app.process.processId()), SIGTERM);
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
    }
};

QTEST_MAIN(TestUpdateE2e)
#include "test_update_e2e.moc"
