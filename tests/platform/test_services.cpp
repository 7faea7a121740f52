/*
 * Tests platform services against a live X server, temporary files, and fake programs placed first
 * on PATH: screen-capture checks from worker threads and against dead or silent displays, camera
 * status and request timing, settings panes, opening the browser and desktop applications
 * (launched, or found running and raised), and the bundle repair. Cases that need another user run
 * the helper program under setpriv with uid and gid 65534 and read what it prints. QtTest runs the
 * slots in declaration order, which the first case and the not-installed check rely on. Cases that
 * change process-wide settings (PATH, DISPLAY, probe timeout, video device folder, bundle path)
 * set them back or to fixed values before returning.
 */
#include "platform/linux/Bundle.h"
#include "platform/linux/DesktopApps.h"
#include "platform/linux/VideoDevices.h"
#include "platform/linux/X11Atoms.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Window.h"
#include "platform/mac/MacPermissions.h"
#include "support/LogCapture.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The shebang is prepended, and mode 0755 lets the unprivileged helper run the script too. A
// failing QVERIFY returns from this helper only; the failure is still recorded.
void writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
}

// Puts dir first on PATH for the test's lifetime.
class PathFirst
{
public:
    // The directory goes before the saved PATH with a ':' so a fake program there is found first;
    // the destructor restores the saved value.
    explicit PathFirst(const QString& dir) : m_saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(dir) + ':' + m_saved);
    }
    ~PathFirst() { qputenv("PATH", m_saved); }

private:
    QByteArray m_saved;
};

// Polls every 20 ms until the file exists or the hang limit passes; a file that never appears or
// cannot be opened yields empty bytes, which fails the caller's comparison.
QByteArray readWhenThere(const QString& path)
{
    QFile f(path);
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(path) && t.elapsed() < kHangLimitMs)
        QTest::qWait(20);
    QTest::qWait(50); // the script finishes its write
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A top-level window of the process, listed as a window manager lists the
// windows it manages.
xcb_window_t listWindowOf(qint64 pid)
{
    xcb_connection_t* c = X11::connection();
    const xcb_window_t w = xcb_generate_id(c);
    // A 120x80 window at 40,40 under the root, created and mapped by this test's own connection.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, X11::rootWindow(), 40, 40, 120, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const uint32_t id = uint32_t(pid);
    // The pid is truncated to a 32-bit cardinal, the property's format.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, X11Atoms::atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &id);
    xcb_map_window(c, w);
    // Replace mode leaves this window as the only one listed.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, X11::rootWindow(), X11Atoms::atom("_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
    // Synced so the server holds both properties before the code under test reads them.
    X11::sync();
    return w;
}

void unlistWindow(xcb_window_t w)
{
    xcb_connection_t* c = X11::connection();
    // Deletes the whole list, which listWindowOf set to one window.
    xcb_delete_property(c, X11::rootWindow(), X11Atoms::atom("_NET_CLIENT_LIST"));
    xcb_destroy_window(c, w);
    X11::sync();
}

void writeEntry(const QString& id, const QByteArray& exec)
{
    // Entries go where the test environment's XDG_DATA_HOME points; the file is closed when
    // `entry` goes out of scope.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
    QVERIFY(QDir().mkpath(apps));
    QFile entry(apps + "/" + id);
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=App\nExec=" + exec + "\n");
}

int lineCount(const QString& path)
{
    QFile f(path);
    // Gives 0 for a missing file, so polling can start before the first launch writes.
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
}

} // namespace

class TestServices : public QObject
{
    Q_OBJECT

private slots:
    // First of the cases, so the root window is looked up for the first time
    // by several threads at once, as capture workers do.
    void screenCaptureCheckOnWorkerThreads()
    {
        // All threads are created before any starts, so their first root lookups overlap.
        constexpr int kThreads = 6;
        std::atomic<int> granted{0};
        QList<xcb_window_t> roots(kThreads, XCB_WINDOW_NONE);
        QList<QThread*> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads << QThread::create([&granted, &roots, i] {
                roots[i] = X11::rootWindow();
                if (MacPermissions::hasScreenRecording())
                    ++granted;
            });
        }
        for (QThread* t : std::as_const(threads))
            t->start();
        for (QThread* t : std::as_const(threads)) {
            QVERIFY(t->wait(kHangLimitMs));
            delete t;
        }
        // Every thread got the grant and saw the same root the main thread sees afterwards.
        QCOMPARE(granted.load(), kThreads);
        QVERIFY(roots.first() != XCB_WINDOW_NONE);
        QCOMPARE(roots, QList<xcb_window_t>(kThreads, X11::rootWindow()));
    }

    void screenCaptureChecksAskTheServer()
    {
        QVERIFY(MacPermissions::hasScreenRecording());
        QVERIFY(MacPermissions::requestScreenRecording());
        // The test server's two monitors show up as displays= 2; the case fails if this info line
        // is not logged.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("probeShareableContent granted= true  displays= 2 "));
        QVERIFY(MacPermissions::probeScreenRecording());

        // Off the main thread the probe refuses at once and asks the server nothing.
        LogCapture log;
        bool offMain = true;
        // `offMain` starts as true, so false proves the refusal.
        QThread* worker = QThread::create([&offMain] { offMain = MacPermissions::probeScreenRecording(); });
        worker->start();
        QVERIFY(worker->wait(kHangLimitMs));
        delete worker;
        QVERIFY(!offMain);
        QVERIFY(log.contains("MacPermissions: probeScreenRecording refused off main thread"));
        // No shareable-content query was made for the worker.
        QVERIFY(!log.contains("probeShareableContent"));
    }

    void probeOfDeadOrSilentServer()
    {
        // Display numbers far from the test server's; a silent one accepts and never answers.
        int silent = -1;
        // Finds n in 240..259 with neither socket present: n gets the silent listener, and n + 1
        // stays without a socket for the refused case.
        for (int n = 240; n < 260 && silent < 0; ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n + 1)))
                silent = n;
        }
        QVERIFY(silent > 0);
        // The socket folder may not exist on the machine.
        QDir().mkpath("/tmp/.X11-unix");
        QLocalServer server;
        // The listener accepts connections but never reads from or answers them.
        QVERIFY(server.listen(QStringLiteral("/tmp/.X11-unix/X%1").arg(silent)));
        const QByteArray saved = qgetenv("DISPLAY");
        // Refused at once: finished before a limit no loaded machine reaches.
        MacPermissions::setProbeTimeoutMs(30000);
        qputenv("DISPLAY", QByteArray(":") + QByteArray::number(silent + 1));
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: probeScreenRecording finished= true  granted= false");
        QElapsedTimer t;
        t.start();
        QVERIFY(!MacPermissions::probeScreenRecording());
        QVERIFY(t.elapsed() < 30000);

        // At 400 ms the silent display makes the probe wait out the whole timeout; the 20 s bound
        // catches a hang.
        MacPermissions::setProbeTimeoutMs(400);
        qputenv("DISPLAY", QByteArray(":") + QByteArray::number(silent));
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: probeScreenRecording finished= false  granted= false");
        t.restart();
        QVERIFY(!MacPermissions::probeScreenRecording());
        QVERIFY(t.elapsed() >= 400);
        QVERIFY(t.elapsed() < 20000);

        qputenv("DISPLAY", saved);
        MacPermissions::setProbeTimeoutMs(3000);
        server.close(); // the abandoned probe's connection ends here
    }

    void cameraStatus_data()
    {
        // One open result per device, 0 meaning it opened.
        QTest::addColumn<QList<int>>("openResults");
        QTest::addColumn<int>("status");
        // No device, any device that opens, or a busy device gives 3; 2 only when every device
        // refused with EACCES or EPERM.
        QTest::newRow("no device") << QList<int>{} << 3;
        QTest::newRow("one opens") << QList<int>{EACCES, 0} << 3;
        QTest::newRow("busy") << QList<int>{EBUSY} << 3;
        QTest::newRow("all refuse this user") << QList<int>{EACCES, EPERM} << 2;
    }

    void cameraStatus()
    {
        QFETCH(QList<int>, openResults);
        QFETCH(int, status);
        QCOMPARE(VideoDevices::statusFor(openResults), status);
    }

    void requestCameraTiming()
    {
        // An empty folder holds no device, so the request is allowed and answered inside the call.
        QTemporaryDir dev;
        MacPermissions::setVideoDeviceDir(dev.path());
        bool called = false;
        bool granted = false;
        MacPermissions::requestCamera([&](bool g) {
            called = true;
            granted = g;
        });
        QVERIFY(called); // allowed: before requestCamera returns
        QVERIFY(granted);
        // Back to /dev for later cases.
        MacPermissions::setVideoDeviceDir("/dev");
    }

    void requestCameraDeniedAnswersLater()
    {
        if (::geteuid() != 0)
            QSKIP("dropping to another user needs root");
        // A video device the unprivileged user cannot open: access is denied.
        QTemporaryDir dev(QStringLiteral("/tmp/tavrinel-camera-XXXXXX"));
        // 0755 lets uid 65534 enter the folder; the device file is root's with mode 0600, so
        // opening it is refused.
        QVERIFY(::chmod(QFile::encodeName(dev.path()).constData(), 0755) == 0);
        QFile device(dev.filePath("video0"));
        QVERIFY(device.open(QIODevice::WriteOnly));
        device.close();
        QVERIFY(device.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen, so the helper's QApplication needs no display; HOME and the runtime folder
        // point somewhere the dropped user can reach.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", dev.path());
        env.insert("XDG_RUNTIME_DIR", dev.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // setpriv drops to uid and gid 65534 with no supplementary groups, then runs the helper in
        // camera mode on this folder.
        p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", PLATFORM_HELPER, "camera", dev.path()});
        QVERIFY(p.waitForFinished(kHangLimitMs));
        // Not answered inside the call: once, later, on the main thread, with false.
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                 QStringLiteral("atOnce=0 calls=1 granted=0 main=1"));
    }

    void settingsPanesFailHonestly()
    {
        // Anchored patterns; QTest fails the case if either warning is never logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MacPermissions: primary Camera settings failed"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^MacPermissions: fallback Camera settings failed"));
        MacPermissions::openCameraSettings();
        // Both failures are queued, the second by the first.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    void browserGetsTheUrlAsOneArgument_data()
    {
        QTest::addColumn<QUrl>("url");
        // A space in the query, and a row of shell characters that must reach the browser neither
        // split nor expanded.
        QTest::newRow("sign-in page") << QUrl("https://tavrinel.test/signup?redirect_uri=tavrinel%3A%2F%2Foauth&state=a b");
        QTest::newRow("shell characters") << QUrl("https://tavrinel.test/p;rm -rf ~?q=$(id)&x=`id`'\"");
    }

    void browserGetsTheUrlAsOneArgument()
    {
        QFETCH(QUrl, url);
        QTemporaryDir bin;
        const QString out = bin.filePath("args");
        // The fake xdg-open writes its argument count, then its first argument, to a .tmp file and
        // renames it, so the file appears only once complete; one argument gives "1\n" followed by
        // the encoded URL.
        writeScript(bin.filePath("xdg-open"),
                    "printf '%s\\n' \"$#\" > '" + QFile::encodeName(out) + ".tmp'\n"
                    "printf '%s' \"$1\" >> '" + QFile::encodeName(out) + ".tmp'\n"
                    "mv '" + QFile::encodeName(out) + ".tmp' '" + QFile::encodeName(out) + "'\n");
        PathFirst path(bin.path());
        QVERIFY(MacPermissions::openDefaultBrowser(url));
        QCOMPARE(readWhenThere(out), "1\n" + url.toEncoded());
    }

    void browserRefusesEmptyUrl()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openDefaultBrowser empty or invalid url="));
        // An empty QUrl is refused before anything is run.
        QVERIFY(!MacPermissions::openDefaultBrowser(QUrl()));
        // A URL that cannot open is logged without its query or fragment.
        LogCapture log;
        // The message ends in "page" and spaces: the query and fragment are dropped.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openDefaultBrowser NSURL conversion failed url= page *$"));
        QVERIFY(!MacPermissions::openDefaultBrowser(QUrl("page?q-secret#f-secret")));
        // Neither marker word from the query or fragment reaches the log.
        QCOMPARE(log.count("secret"), 0);
    }

    void applicationByBundleIdentifier()
    {
        QTemporaryDir tmp;
        const QString marker = tmp.filePath("started");
        // The fake program only touches the marker, so its existence proves a launch.
        writeScript(tmp.filePath("fake-claude"), "touch '" + QFile::encodeName(marker) + "'\n");
        const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QVERIFY(QDir().mkpath(apps));
        QFile entry(apps + "/claude-desktop.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // Exec carries the %U field code after the program path.
        entry.write("[Desktop Entry]\nType=Application\nName=Claude\nExec=" + QFile::encodeName(tmp.filePath("fake-claude"))
                    + " %U\n");
        entry.close();
        QVERIFY(MacPermissions::openApplicationWithBundleIdentifier("com.anthropic.claudefordesktop"));
        // Polls until the launched program has created the marker.
        QTRY_VERIFY(QFileInfo::exists(marker));

        QTest::ignoreMessage(QtInfoMsg,
                             "MacPermissions: openApplicationWithBundleIdentifier not installed bundleId= com.openai.codex");
        // No entry for this identifier exists yet; the cases that write one are declared later and
        // run later.
        QVERIFY(!MacPermissions::openApplicationWithBundleIdentifier("com.openai.codex"));
        QTest::ignoreMessage(QtWarningMsg, "MacPermissions: openApplicationWithBundleIdentifier empty bundleId");
        QVERIFY(!MacPermissions::openApplicationWithBundleIdentifier(QString()));
    }

    void runningApplicationIsBroughtUpNotStartedAgain()
    {
        // An installed application that is running, with its window listed as
        // a window manager lists the windows it manages.
        QTemporaryDir tmp;
        const QString program = tmp.filePath("fake-codex");
        // A copy of sleep, so the running process's executable is the entry's program; sleep 30
        // keeps it alive for the case.
        QVERIFY(QFile::copy("/bin/sleep", program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        writeEntry("codex.desktop", QFile::encodeName(program) + " %U");
        QProcess running;
        running.start(program, {"30"});
        QVERIFY(running.waitForStarted());
        const xcb_window_t w = listWindowOf(running.processId());

        LogCapture log;
        QVERIFY(MacPermissions::openApplicationWithBundleIdentifier("com.openai.codex"));
        // Focus reaching the listed window shows the process was found through _NET_WM_PID and
        // raised.
        QTRY_COMPARE(X11Window::inputFocus(), w);
        // Brought up: the running instance answered, nothing was launched.
        QTRY_VERIFY(log.contains(QStringLiteral("openApplicationWithBundleIdentifier completion ok= true")));
        QVERIFY(log.contains(QStringLiteral("runningCount= 1")));
        // The trailing space keeps a longer pid from matching.
        QVERIFY(log.contains(QStringLiteral("pid= %1 ").arg(running.processId())));

        unlistWindow(w);
        running.kill();
        running.waitForFinished();
    }

    // An entry that runs a shared runtime matches only processes running its
    // own invocation; a running copy without a listed window is not started
    // a second time.
    void runningApplicationMatchedByWhatItsEntryRuns()
    {
        QTemporaryDir tmp;
        const QString runtime = tmp.filePath("fake-runtime");
        // A copy of sh shared by two scripts, so only the script argument tells the processes
        // apart.
        QVERIFY(QFile::copy("/bin/sh", runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::ExeOwner));
        const QString marker = tmp.filePath("starts");
        // app-one appends a line to the marker each time it starts, so the line count is the
        // number of launches.
        writeScript(tmp.filePath("app-one.sh"), "echo started >> '" + QFile::encodeName(marker) + "'\nsleep 30 </dev/null >/dev/null 2>&1\n");
        writeScript(tmp.filePath("app-two.sh"), "sleep 30 </dev/null >/dev/null 2>&1\n");
        writeEntry("codex.desktop", QFile::encodeName(runtime + " " + tmp.filePath("app-one.sh")) + " %U");
        const QString entry = qEnvironmentVariable("XDG_DATA_HOME") + "/applications/codex.desktop";

        // Another program on the same runtime, with a window.
        QProcess unrelated;
        unrelated.start(runtime, {tmp.filePath("app-two.sh")});
        QVERIFY(unrelated.waitForStarted());
        const xcb_window_t other = listWindowOf(unrelated.processId());
        // The unrelated process runs the same program with another argument and is not matched.
        QVERIFY(DesktopApps::runningInstances(entry).isEmpty());
        LogCapture log;
        QVERIFY(MacPermissions::openApplicationWithBundleIdentifier("com.openai.codex"));
        // Exactly one launch, and focus never went to the unrelated window.
        QTRY_COMPARE(lineCount(marker), 1);
        QVERIFY(X11Window::inputFocus() != other);
        unlistWindow(other);

        // Now running, windowless: left as it is.
        QTRY_COMPARE(DesktopApps::runningInstances(entry).size(), 1);
        log.clear();
        QVERIFY(MacPermissions::openApplicationWithBundleIdentifier("com.openai.codex"));
        // No window to raise gives ok= false, yet nothing is started; the 300 ms wait gives a late
        // start time to show in the marker.
        QTRY_VERIFY(log.contains(QStringLiteral("openApplicationWithBundleIdentifier completion ok= false")));
        QTest::qWait(300);
        QCOMPARE(lineCount(marker), 1);

        // The launched copies are not children of any QProcess here, so they are ended by pid.
        for (qint64 pid : DesktopApps::runningInstances(entry))
            ::kill(pid_t(pid), SIGTERM);
        unrelated.kill();
        unrelated.waitForFinished();
    }

    // Through an `env` wrapper, the program it runs is the one matched.
    void runningApplicationBehindEnvIsBroughtUp()
    {
        QTemporaryDir tmp;
        const QString program = tmp.filePath("fake-claude");
        QVERIFY(QFile::copy("/bin/sleep", program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        // env with an assignment and a -u option, then the program, its "30" argument and %U.
        writeEntry("claude-desktop.desktop", "env TAV_FLAG=1 -u TAV_GONE " + QFile::encodeName(program) + " 30 %U");
        QProcess running;
        running.start(program, {"30"});
        QVERIFY(running.waitForStarted());
        const xcb_window_t w = listWindowOf(running.processId());
        const DesktopApps::EntryCommand command = DesktopApps::resolvedCommand(
            qEnvironmentVariable("XDG_DATA_HOME") + "/applications/claude-desktop.desktop");
        // The env word, its assignment and its -u option are skipped, the program path is
        // canonical, and %U is dropped, leaving "30"; the running copy was started with the same
        // argument so that it matches.
        QCOMPARE(command.program, QFileInfo(program).canonicalFilePath());
        QCOMPARE(command.arguments, QStringList{"30"});

        LogCapture log;
        QVERIFY(MacPermissions::openApplicationWithBundleIdentifier("com.anthropic.claudefordesktop"));
        QTRY_COMPARE(X11Window::inputFocus(), w);
        QTRY_VERIFY(log.contains(QStringLiteral("pid= %1 ").arg(running.processId())));
        unlistWindow(w);
        running.kill();
        running.waitForFinished();
    }

    void repairNotNeededWhenWritable()
    {
        QTemporaryDir bundle;
        QTemporaryDir bin;
        // The fake pkexec would leave a `.called` file beside itself if run.
        writeScript(bin.filePath("pkexec"), "touch \"$0.called\"\n");
        PathFirst path(bin.path());
        // A temporary folder the test user can already write.
        Bundle::setPathOverride(bundle.path());
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: ensureHostBundleWritable already writable");
        QVERIFY(MacPermissions::ensureHostBundleWritable());
        // pkexec was never run.
        QVERIFY(!QFileInfo::exists(bin.filePath("pkexec.called")));
        // Cleared for later cases.
        Bundle::setPathOverride({});
    }

    void repairAsAnUnprivilegedUser_data()
    {
        QTest::addColumn<QByteArray>("pkexecBody");
        QTest::addColumn<QString>("result");
        // A cancelled dialog and a runner that claims success without changing
        // anything both leave the fresh write check to decide.
        QTest::newRow("cancelled") << QByteArray("echo \"$@\" > \"$(dirname \"$0\")/args\"; exit 126\n")
                                   << "not-writable";
        QTest::newRow("claims success") << QByteArray("echo \"$@\" > \"$(dirname \"$0\")/args\"; exit 0\n")
                                        << "not-writable";
    }

    void repairAsAnUnprivilegedUser()
    {
        QFETCH(QByteArray, pkexecBody);
        QFETCH(QString, result);
        if (::geteuid() != 0)
            QSKIP("dropping to another user needs root");
        // Folders the unprivileged user can reach, a bundle it cannot write.
        QTemporaryDir base(QStringLiteral("/tmp/tavrinel-repair-XXXXXX"));
        // 0755 lets uid 65534 reach the folders; the bundle, made by root with quotes and a
        // backslash in its name, is not its own.
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString bin = base.filePath("bin");
        const QString bundle = base.filePath("Tav 'rinel\" \\x");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(bundle));
        // 0777 so the fake pkexec, running as the dropped user, can write its `args` file here.
        QVERIFY(::chmod(QFile::encodeName(bin).constData(), 0777) == 0);
        writeScript(bin + "/pkexec", pkexecBody);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // bin comes first, so the fake pkexec is found before any real one.
        env.insert("PATH", bin + ":/usr/bin:/bin");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", base.path());
        env.insert("XDG_RUNTIME_DIR", base.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", PLATFORM_HELPER, "repair", bundle});
        QVERIFY(p.waitForFinished(kHangLimitMs));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), result);
        QFile args(bin + "/args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(args.readAll()).trimmed();
        // `echo "$@"` joins the arguments with spaces; the last two must be the dropped user's
        // owner:group and the bundle path, unchanged.
        QVERIFY2(line.endsWith(" nobody:nogroup " + bundle), qPrintable(line));
    }
};

QTEST_MAIN(TestServices)
#include "test_services.moc"
