#include "platform/linux/DesktopApps.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/SingleInstance.h"
#include "platform/mac/MacUrlHandler.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A later start of the program with these arguments; its output.
QString startSecond(const QStringList& arguments, int* exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(PLATFORM_HELPER), QStringList{QStringLiteral("forward")} + arguments);
    if (!p.waitForFinished(kHangLimitMs)) {
        p.kill();
        p.waitForFinished();
    }
    *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void sendRaw(const QByteArray& bytes)
{
    QLocalSocket s;
    s.connectToServer(SingleInstance::socketPath());
    QVERIFY(s.waitForConnected(kHangLimitMs));
    s.write(bytes);
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(kHangLimitMs)) {
    }
    s.disconnectFromServer();
    if (s.state() != QLocalSocket::UnconnectedState)
        s.waitForDisconnected(kHangLimitMs);
}

} // namespace

class TestUrls : public QObject
{
    Q_OBJECT

private slots:
    void desktopExecQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "/opt/Tavrinel/bin/tavrinel" << "/opt/Tavrinel/bin/tavrinel";
        QTest::newRow("space") << "/opt/My Apps/bin/tavrinel" << "\"/opt/My Apps/bin/tavrinel\"";
        QTest::newRow("quote and dollar") << "/o/a\"b$c/t" << "\"/o/a\\\\\"b\\\\$c/t\"";
        QTest::newRow("backslash") << "/o/a\\b/t" << "\"/o/a\\\\\\\\b/t\"";
        QTest::newRow("percent") << "/o/100%/t" << "/o/100%%/t";
    }

    void desktopExecQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        QCOMPARE(DesktopEntry::execArgument(argument), written);
        // Read back the way a launcher does: the first argument is the path again.
        QTemporaryDir dir;
        const QString path = dir.filePath("t.desktop");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(DesktopEntry::urlHandlerEntry(argument, {}, "tavrinel").toUtf8());
        f.close();
        const QString exec = DesktopApps::entryValue(path, "Exec");
        QVERIFY(exec.endsWith(" %u"));
        QCOMPARE(DesktopApps::execProgram(exec).replace("%%", "%"), argument);
    }

    // The entry is rewritten when the program moved; on a full disk the one
    // before it still reaches the program's old place, and the call fails.
    void movedHandlerEntryOnFullDiskKeepsEarlierOne()
    {
        if (FullDisk::folder().isEmpty()) {
            FullDisk::runRowInside();
            return;
        }
        const QString dir = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QVERIFY(dir.startsWith(FullDisk::folder()));
        QVERIFY(QDir().mkpath(dir));
        const QByteArray earlier = DesktopEntry::urlHandlerEntry("/opt/old/tavrinel", {}, "tavrinel").toUtf8();
        QFile entry(dir + "/tavrinel.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        QCOMPARE(entry.write(earlier), earlier.size());
        entry.close();
        QVERIFY(FullDisk::fill());

        QString error;
        QVERIFY(!DesktopEntry::installUrlHandler(
            "tavrinel.desktop", DesktopEntry::urlHandlerEntry(QCoreApplication::applicationFilePath(), {}, "tavrinel"),
            "tavrinel", &error));
        QVERIFY2(error.startsWith("cannot write " + entry.fileName()), qPrintable(error));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(entry.readAll(), earlier);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"tavrinel.desktop"}));
    }

    // The old instance lets go of its lock when its quit is accepted, but
    // holds its key grabs until its process ends: the relaunched one waits
    // for the process, however long its last steps take.
    void relaunchedInstanceWaitsForTheOldProcess()
    {
        QProcess old;
        old.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        old.start(QStringLiteral(PLATFORM_HELPER), {"hold"});
        QVERIFY(old.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return old.canReadLine(); }, kHangLimitMs));
        QCOMPARE(QString::fromUtf8(old.readLine()).trimmed(), QStringLiteral("released"));
        QProcess next;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(SingleInstance::kRelaunchWaitPidEnv, QString::number(old.processId()));
        next.setProcessEnvironment(env);
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.start(QStringLiteral(PLATFORM_HELPER), {"forward"});
        QVERIFY(next.waitForStarted());
        QTest::qWait(500);
        QCOMPARE(next.state(), QProcess::Running); // the lock is free, the old process is not gone
        old.closeWriteChannel(); // the old instance ends
        QVERIFY(old.waitForFinished(kHangLimitMs));
        QVERIFY(next.waitForFinished(kHangLimitMs));
        QCOMPARE(QString::fromUtf8(next.readAllStandardOutput()).trimmed(), QStringLiteral("primary"));
    }

    void secondStartForwardsItsUrl()
    {
        QList<QUrl> received;
        // The first start's own URL waits for install.
        QVERIFY(!MacUrlHandler::forwardToRunningInstance({"tavrinel", "--reset-onboarding", "tavrinel://first?code=a"}));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPath()));
        QCOMPARE(QFileInfo(SingleInstance::socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther
                                                                           | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
        int code = -1;
        QCOMPARE(startSecond({"tavrinel://early"}, &code), QStringLiteral("forwarded"));

        QTest::ignoreMessage(QtInfoMsg, "MacUrlHandler: open tavrinel://oauth");
        MacUrlHandler::install([&](const QUrl& url) { received.append(url); });
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(0), QUrl("tavrinel://first?code=a"));
        QCOMPARE(received.at(1), QUrl("tavrinel://early"));

        const QString entry = qEnvironmentVariable("XDG_DATA_HOME") + "/applications/tavrinel.desktop";
        QCOMPARE(DesktopApps::entryValue(entry, "MimeType"), QStringLiteral("x-scheme-handler/tavrinel;"));
        QCOMPARE(DesktopApps::execProgram(DesktopApps::entryValue(entry, "Exec")),
                 QCoreApplication::applicationFilePath());

        // The sign-in callback: the handler gets it whole, the log without its query.
        received.clear();
        QCOMPARE(startSecond({"tavrinel://oauth?state=s&code=c"}, &code), QStringLiteral("forwarded"));
        QCOMPARE(code, 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().toString(), QStringLiteral("tavrinel://oauth?state=s&code=c"));

        // A second install replaces the handler.
        QList<QUrl> second;
        MacUrlHandler::install([&](const QUrl& url) { second.append(url); });
        QCOMPARE(startSecond({"tavrinel://again"}, &code), QStringLiteral("forwarded"));
        QTRY_COMPARE(second.size(), 1);
        QCOMPARE(received.size(), 1);

        // Empty, oversize and malformed messages are dropped.
        QTest::ignoreMessage(QtInfoMsg, "SingleInstance: forwarded message empty, dropped");
        QCOMPARE(startSecond({}, &code), QStringLiteral("forwarded"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("forwarded message too large"));
        sendRaw(QByteArray(64 * 1024, 'a'));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("forwarded message malformed"));
        sendRaw(QByteArray("tavrinel://x\xff\xfe", 15));
        QTest::qWait(200);
        QCOMPARE(second.size(), 1);
        // And the server still answers.
        QCOMPARE(startSecond({"tavrinel://last"}, &code), QStringLiteral("forwarded"));
        QTRY_COMPARE(second.size(), 2);
        QCOMPARE(second.last(), QUrl("tavrinel://last"));
    }

    // Runs after secondStartForwardsItsUrl: this process is the running instance.
    void loggedUrlLeavesOutSecrets()
    {
        QList<QUrl> received;
        MacUrlHandler::install([&](const QUrl& url) { received.append(url); });
        LogCapture log;
        int code = -1;
        QCOMPARE(startSecond({"tavrinel://name:pw-secret@oauth/cb?code=q-secret#f-secret"}, &code),
                 QStringLiteral("forwarded"));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().fragment(), QStringLiteral("f-secret"));
        QVERIFY(log.contains("MacUrlHandler: open tavrinel://oauth/cb"));
        QCOMPARE(log.count("secret"), 0);
    }

    void noSocketWhereOthersCouldReachIt_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("open to everybody") << 0777 << false;
        QTest::newRow("open to the group") << 0750 << false;
        QTest::newRow("another user's") << 0700 << true;
    }

    void noSocketWhereOthersCouldReachIt()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(mode)) == 0);
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534) == 0);
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        SingleInstance probe;
        QCOMPARE(probe.claim(0), SingleInstance::Role::Alone);
        QVERIFY(!probe.listen());
        qputenv("XDG_RUNTIME_DIR", saved);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_MAIN(TestUrls)
#include "test_urls.moc"
