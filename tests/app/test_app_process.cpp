// The program as a process on the test X server: start and SIGTERM or SIGINT, the
// onboarding reset option, a second start that hands its URL over, quitting
// while the editor scans its shot, a bundle without its icon.

#include "XTestKeys.h"
#include "core/LocalStore.h"
#include "support/TimeLimits.h"

#include <QtTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/keysym.h>

#include <csignal>

namespace {

const QString kProgram = QStringLiteral(TAV_BUNDLE_DIR "/bin/tavrinel");

// A started program whose standard error is collected as it runs.
struct Running
{
    QProcess process;
    QByteArray err;

    explicit Running(const QStringList& arguments, const QString& program = kProgram)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.setProcessChannelMode(QProcess::SeparateChannels);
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
        return QTest::qWaitFor([&] { return err.contains(text); }, ms);
    }
    // SIGTERM (or another signal), then the exit code (-1 when it did not end in time).
    int terminate(int signalNumber = SIGTERM, int ms = kHangLimitMs)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        if (!process.waitForFinished(ms))
            return -1;
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

} // namespace

class TestAppProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program's own settings: the same names as the program sets.
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QVERIFY(QFile::exists(kProgram));
    }

    void init()
    {
        LocalStore::setOnboardingCompleted();
        LocalStore::setScreenRecordingRegistered();
    }

    void terminationSignalEndsThroughQuitPath_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void terminationSignalEndsThroughQuitPath()
    {
        QFETCH(int, signalNumber);
        Running app({});
        QVERIFY(app.waitFor("Application: finishLaunch done"));
        QVERIFY(app.err.contains("main: Tavrinel starting Qt " QT_VERSION_STR " version= \"1.2.4\" iconNull= false"));
        QVERIFY(app.err.contains("Application: skip onboarding, already completed"));
        QCOMPARE(app.terminate(signalNumber), 0);
        QVERIFY(app.err.contains("TerminationSignals: received signal= " + QByteArray::number(signalNumber)));
        QVERIFY(app.err.contains("MacPermissions: allowQuit reason= signal"));
        QVERIFY(app.err.contains("Application: Quit accepted, teardown windows"));
        QVERIFY(app.err.contains("Analytics: shutdown"));
        QVERIFY(app.err.contains("main: exit 0"));
    }

    void resetOnboardingOption_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("reset");
        QTest::newRow("exact") << "--reset-onboarding" << true;
        QTest::newRow("other case") << "--Reset-Onboarding" << false;
    }

    void resetOnboardingOption()
    {
        QFETCH(QString, argument);
        QFETCH(bool, reset);
        Running app({argument});
        QVERIFY(app.waitFor(reset ? "Application: onboarding dockOn=" : "Application: finishLaunch done"));
        QCOMPARE(app.err.contains("main: --reset-onboarding args= 2"), reset);
        QCOMPARE(app.err.contains("Application: skip onboarding, already completed"), !reset);
        QCOMPARE(LocalStore::onboardingCompleted(), !reset);
        // The wizard runs; an ended program keeps onboarding to do.
        QCOMPARE(app.terminate(), 0);
        QVERIFY(app.err.contains("main: exit 0"));
    }

    void secondStartHandsItsUrlOver()
    {
        Running first({});
        QVERIFY(first.waitFor("Application: finishLaunch done"));
        Running second({QStringLiteral("tavrinel://oauth?state=s&code=onetimecode")});
        QVERIFY(second.process.waitForFinished(kHangLimitMs));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        second.err += second.process.readAllStandardError();
        // Ended before it touched the log, usage events or the updater.
        QVERIFY(!second.err.contains("main: Tavrinel starting"));
        QVERIFY(!second.err.contains("Analytics: start"));
        QVERIFY(!second.err.contains("SparkleUpdater"));

        QVERIFY(first.waitFor("Application: handleOpenUrl scheme= \"tavrinel\"  host= \"oauth\""));
        // Written after the website's callback ran: it may reach the pipe later.
        QVERIFY(first.waitFor("Application: oauth callback ok="));
        QVERIFY(!first.err.contains("onetimecode"));
        QCOMPARE(first.terminate(), 0);
    }

    // Ctrl+Q in the editor ends the program at once, without a question.
    void ctrlQInEditorQuits()
    {
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        Running app({});
        QVERIFY(app.waitFor("Application: finishLaunch done"));
        keys.movePointer(960, 600);
        QVERIFY(keys.chord({XK_Control_L, XK_Shift_L, XK_6}));
        QVERIFY(app.waitFor("Application: annotate window shown"));
        // No window manager here: the keyboard follows the pointer, which
        // must be over the editor once the server shows it.
        QVERIFY(QTest::qWaitFor([&] { return keys.windowUnderPointer() != XCB_WINDOW_NONE; }, kHangLimitMs));
        QVERIFY(keys.chord({XK_Control_L, XK_q}));
        QVERIFY(app.process.waitForFinished(kHangLimitMs));
        app.err += app.process.readAllStandardError();
        QCOMPARE(app.process.exitCode(), 0);
        QVERIFY(app.err.contains("Application: Ctrl+Q quit request"));
        QVERIFY(app.err.contains("MacPermissions: shouldAcceptApplicationQuit keyDown"));
        QVERIFY(app.err.contains("Application: teardown editor photo + close"));
        QVERIFY(app.err.contains("main: exit 0"));
    }

    // Quitting while the editor scans its shot for sensitive regions: the
    // scan is waited for, the program ends normally and leaves no crash report.
    void quitWhileScanning()
    {
        LocalStore::setBlurAutomatic(true);
        LocalStore::setBlurAutoFaces(true);
        LocalStore::setBlurAutoEmails(true);
        // Crash reports are written only with analytics on.
        qputenv("TAVRINEL_POSTHOG_API_KEY", "process-test-key");
        qputenv("TAVRINEL_POSTHOG_HOST", "http://127.0.0.1:9");
        XTestKeys keys;
        QVERIFY(keys.isOpen());
        Running app({});
        qunsetenv("TAVRINEL_POSTHOG_API_KEY");
        qunsetenv("TAVRINEL_POSTHOG_HOST");
        QVERIFY(app.waitFor("Application: finishLaunch done"));
        QVERIFY(app.err.contains("Analytics: installCrashHandler done"));
        keys.movePointer(960, 600);
        QVERIFY(keys.chord({XK_Control_L, XK_Shift_L, XK_6}));
        QVERIFY(app.waitFor("AnnotateWindow: startSensitiveDetect generation="));
        // The quit waits for the whole scan of the shot, which instrumented
        // code on a busy machine stretches well beyond a plain quit.
        const int code = app.terminate(SIGTERM, hangLimitMs(90000));
        QVERIFY2(code == 0, app.err.right(4000).constData());
        QVERIFY(app.err.contains("main: exit 0"));
        // The scan was still running when the quit began, and ended before the process did.
        const qsizetype quitAt = app.err.indexOf("Application: Quit accepted");
        QVERIFY(quitAt >= 0);
        QVERIFY(app.err.indexOf("AnnotateWindow: scan ended generation=") > quitAt);
        const QString crashes = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                + QStringLiteral("/Tavrinel/analytics/crashes");
        QVERIFY(QDir(crashes).entryList(QDir::Files).isEmpty());
        LocalStore::setBlurAutomatic(false);
    }

    void missingIconIsLogged()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Tavrinel/bin"))));
        const QString copy = dir.filePath(QStringLiteral("Tavrinel/bin/tavrinel"));
        QVERIFY(QFile::copy(kProgram, copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        Running app({}, copy);
        QVERIFY(app.waitFor("Application: finishLaunch done"));
        QVERIFY(app.err.contains("iconNull= true"));
        QCOMPARE(app.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAppProcess)
#include "test_app_process.moc"
