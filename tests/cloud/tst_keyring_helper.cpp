/*
 * Points the shared KeyringHelper singleton at small shell scripts that fail in different ways and
 * checks that write, read and remove each return the store's failure code quickly, log the reason,
 * and leave no child process behind. The singleton keeps its program and limit between tests, so
 * initTestCase sets the 1000 ms limit once and each test sets its own program before building a
 * KeychainStore. cleanup waits until this process has no children left before the next test
 * starts. Further tests check that a helper which exited after answering is started again, and
 * that AuthSession::signOut reports a failed removal.
 */
#include "support/ChildProcesses.h"
#include "support/KeychainRefusal.h"
#include "support/LogCapture.h"
#include "support/TimeLimits.h"
#include "cloud/AuthSession.h"
#include "cloud/KeychainStore.h"
#include "cloud/KeyringHelper.h"
#include "core/HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Keyring helpers that fail in every way a real one might: each call gives
// the store's one failure code within the limit, never a hang or a crash,
// and no helper is left running.
class TestKeyringHelper : public QObject
{
    Q_OBJECT

private:
    // Matches the "no answer within 1000 ms" reason expected from the silent row.
    static constexpr int kLimitMs = 1000;
    QTemporaryDir dir;

    // Writes a /bin/sh script into the temporary dir and returns its path, or an empty string if
    // the file cannot be opened.
    QString script(const QString& name, const QByteArray& body, bool executable = true)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        // Without this the file keeps default permissions and cannot be run, which the "not
        // executable" row relies on.
        if (executable)
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QVERIFY(dir.isValid());
        KeyringHelper::instance().setLimitMs(kLimitMs);
    }

    void cleanup()
    {
        // No helper, and no zombie of one, outlives its failure: one left
        // alone would hold on for 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(ChildProcesses::pidsOf(QCoreApplication::applicationPid()).isEmpty(), 15000);
    }

    void failingHelper_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << dir.filePath(QStringLiteral("nowhere/tavrinel-keyring"))
                                 << QStringLiteral("cannot start");
        QTest::newRow("not executable") << script(QStringLiteral("plain"), "exit 0", false)
                                        << QStringLiteral("cannot start");
        QTest::newRow("ends at once") << script(QStringLiteral("ends"), "exit 1")
                                      << QStringLiteral("ended without an answer");
        // ulimit -c 0 keeps the crash from writing a core file; the shell then kills itself with
        // SIGSEGV.
        QTest::newRow("crashes") << script(QStringLiteral("crashes"), "ulimit -c 0; kill -SEGV $$")
                                 << QStringLiteral("ended without an answer");
        // exec sleep 30 keeps the process alive after its output, so the store must judge the
        // answer by itself and cannot wait for an exit.
        QTest::newRow("answers nonsense") << script(QStringLiteral("nonsense"), "printf 'nonsense'; exec sleep 30")
                                          << QStringLiteral("unreadable");
        QTest::newRow("announces a huge field")
            << script(QStringLiteral("huge"), "printf '\\000\\000\\000\\004\\177\\377\\377\\377'; exec sleep 30")
            << QStringLiteral("unreadable");
        // Reads four bytes of the request, writes an answer that stops short, then exits
        // mid-answer.
        QTest::newRow("half an answer") << script(QStringLiteral("half"),
                                                                   "dd bs=1 count=4 of=/dev/null 2>/dev/null; "
                                                                   "printf '\\000\\000\\000\\004\\000\\000'")
                                        << QStringLiteral("middle of its answer");
        QTest::newRow("stays silent") << script(QStringLiteral("silent"), "exec sleep 30")
                                      << QStringLiteral("no answer within 1000 ms");
    }

    void failingHelper()
    {
        QFETCH(QString, program);
        QFETCH(QString, why);
        KeyringHelper::instance().setProgram(program);
        LogCapture log;
        KeychainStore store;
        QElapsedTimer timer;
        timer.start();

        // The length 11 keeps the embedded NUL, so the refused calls carry binary data.
        verifyEveryCallRefused(store, QStringLiteral("refresh_token"), QByteArray("token\0value", 11));
        if (QTest::currentTestFailed())
            return;

        // Each call ends at its limit at most; one that sat out a helper that
        // holds on (30 s) would not.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        // Every failed operation logs status=-1.
        QVERIFY(log.contains(QStringLiteral("KeychainStore: write failed key=refresh_token status=-1")));
        QVERIFY(log.contains(QStringLiteral("KeychainStore: read failed key=refresh_token status=-1")));
        QVERIFY(log.contains(QStringLiteral("KeychainStore: remove failed key=refresh_token status=-1")));
        QVERIFY(log.contains(QStringLiteral("KeychainStore: keyring helper failed key=refresh_token why=")));
        // why is the row's own phrase, tying each failure to its logged reason.
        QVERIFY(log.contains(why));
    }

    // A helper that answered and then ended by itself is started again for
    // the next call instead of failing it.
    void helperThatEndedBetweenCallsIsStartedAgain()
    {
        const QString starts = dir.filePath(QStringLiteral("starts"));
        // The script records each start in the file, reads up to 64 KiB of request, writes one
        // fixed answer that the store reads as the value v, and exits.
        KeyringHelper::instance().setProgram(script(
            QStringLiteral("answers once"),
            "echo started >> '" + QFile::encodeName(starts) + "'\n"
            "dd bs=65536 count=1 of=/dev/null 2>/dev/null\n"
            "printf '\\000\\000\\000\\004\\000\\000\\000\\0010\\000\\000\\000\\007success"
            "\\000\\000\\000\\0011\\000\\000\\000\\001v'"));
        KeychainStore store;
        QString error;
        QCOMPARE(store.read(QStringLiteral("uid"), &error), QByteArray("v"));
        // 200 ms lets the first helper exit, so the second read finds it gone and must start a new
        // one.
        QTest::qWait(200);
        QCOMPARE(store.read(QStringLiteral("uid"), &error), QByteArray("v"));
        QVERIFY(error.isEmpty());
        QFile file(starts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Two lines prove the helper was started twice and that the second call did not fail.
        QCOMPARE(file.readAll(), QByteArray("started\nstarted\n"));
    }

    // What the callers see: a sign-out whose removal failed says so.
    void signOutReportsMissingHelper()
    {
        KeyringHelper::instance().setProgram(dir.filePath(QStringLiteral("nowhere/tavrinel-keyring")));
        KeychainStore store;
        HttpClient http;
        AuthSession session(&store, &http);
        QVERIFY(!session.hasSession());
        // With no helper to run, signOut returns false instead of claiming the tokens were
        // cleared.
        QVERIFY(!session.signOut());
    }
};

QTEST_GUILESS_MAIN(TestKeyringHelper)
#include "tst_keyring_helper.moc"
