/*
 * Checks the logger's file output, rotation, fallback to standard error, thread safety and logging
 * during shutdown. Most slots call LoggerTest::runChild, which starts this binary again with
 * XDG_DATA_HOME pointed at a fresh temporary directory. main sends that run to the free runChild,
 * which installs the logger and logs according to the mode. The parent then checks the child's
 * exit status, its captured standard error and the log file found through readLines. init makes a
 * new directory before each slot, so files from one case never reach the next.
 */
#include "core/Logger.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/resource.h>

#include <cstring>

// The handler is process-wide and stays installed, so every case runs it in a
// child: this executable started again with "--child <mode>".

namespace {

// Rotation threshold the tests expect; lineThatCrossesLimitIsKeptThenRotates writes 10 bytes less
// than this, so the install line alone pushes the file over.
constexpr qint64 kRotateBytes = 5 * 1024 * 1024;
// Every log line: a UTC timestamp to the second, a bracketed level, the message, then (file:line),
// where file is ? when the message carries no source.
const char kLinePattern[] =
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(DEBUG|INFO|WARN|ERROR|FATAL)\] .* \((\?|[^():]+):\d+\)$)";

struct LateLogger {
    ~LateLogger() { qInfo("late line from a static destructor"); }
};

int runChild(int argc, char** argv)
{
    // Both names are set before install so the log lands under the org/app/logs path that logDir()
    // builds.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
    // argv[2] exists because main only calls this when argc >= 3.
    const QString mode = QString::fromLocal8Bit(argv[2]);

    if (mode == QLatin1String("levels")) {
        Logger::install();
        qDebug("debug message");
        qInfo("info message");
        qWarning("warning message");
        qCritical("critical message");
        QMessageLogger().info("message without a source");
        qInfo("placeholders %%1 %%2 stay as written");
        // Called for its effect: linesAndLevels expects a later line reporting the path's length.
        Logger::filePath();
        // No core file from the deliberate abort.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // Must come last: qFatal logs the line, then aborts, which the parent sees as CrashExit.
        qFatal("fatal message");
    }
    if (mode == QLatin1String("lines")) {
        Logger::install();
        // Each extra argument becomes one INFO line, passed through %s so its text is never read
        // as a format.
        for (int i = 3; i < argc; ++i)
            qInfo("%s", argv[i]);
        return 0;
    }
    if (mode == QLatin1String("threads")) {
        Logger::install();
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            // Each thread writes 200 lines carrying a 64-character run of its own letter (a to d),
            // so any mixing with another thread's text breaks the body pattern; 4 x 200 gives the
            // 800 lines expected.
            threads << QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    qInfo("thread %d line %d %s", t, i, QByteArray(64, char('a' + t)).constData());
            });
            threads.last()->start();
        }
        for (QThread* th : threads) {
            th->wait();
            delete th;
        }
        return 0;
    }
    if (mode == QLatin1String("late")) {
        // late is constructed before the atexit call, so the atexit handler runs first and
        // ~LateLogger after it: two separate shutdown stages log.
        static LateLogger late; // destroyed after main returns
        Logger::install();
        std::atexit([] { qWarning("late line from atexit"); });
        qInfo("main done");
        return 0;
    }
    // An unknown mode exits with 2, which no test accepts as success.
    return 2;
}

} // namespace

class LoggerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void filePathEmptyBeforeInstall();
    void linesAndLevels();
    void rotatesExistingLargeFile();
    void lineThatCrossesLimitIsKeptThenRotates();
    void unwritableFolderStillLogsToStderr();
    void concurrentLinesNeverInterleave();
    void loggingAfterStaticDestruction();

private:
    struct Result {
        // These defaults remain when the child hangs and is killed, so a comparison with 0 or
        // NormalExit will not pass silently.
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QString err;
    };
    Result runChild(const QString& mode, const QStringList& args = {});
    QString logDir() const { return m_data->path() + QStringLiteral("/Tavrinel/Tavrinel/logs"); }
    QString logPath() const { return logDir() + QStringLiteral("/tavrinel.log"); }
    static QStringList readLines(const QString& path);

    // Replaced in init before every slot, so each child starts with an empty data directory.
    std::unique_ptr<QTemporaryDir> m_data;
};

void LoggerTest::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
}

LoggerTest::Result LoggerTest::runChild(const QString& mode, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Redirects the child's data location into this test's temporary directory.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_data->path());
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child"), mode} + args);
    Result r;
    // A hung child is killed and reaped, and the default Result is returned.
    if (!p.waitForFinished(kHangLimitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QStringList LoggerTest::readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A missing file gives an empty list; SkipEmptyParts drops the empty piece after the final
    // newline.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LoggerTest::filePathEmptyBeforeInstall()
{
    // Runs in the parent process, where install is never called.
    QCOMPARE(Logger::filePath(), QString());
}

void LoggerTest::linesAndLevels()
{
    const Result r = runChild(QStringLiteral("levels"));
    QCOMPARE(r.status, QProcess::CrashExit); // qFatal aborts after logging

    // The startup notice goes to standard error and ends with a newline.
    QVERIFY2(r.err.contains(QStringLiteral("Logger: writing to ") + logPath() + QLatin1Char('\n')), qPrintable(r.err));

    const QStringList lines = readLines(logPath());
    const QRegularExpression shape(QString::fromLatin1(kLinePattern));
    for (const QString& line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));

    auto find = [&](const QString& text) {
        for (const QString& line : lines)
            if (line.contains(text))
                return line;
        return QString();
    };
    // The logger's own install line must be the first line in the file.
    QVERIFY(lines.first().contains(QStringLiteral("[INFO] Logger: installed file rotation 5MB x 3 at \"%1\"").arg(logPath())));
    const QString self = QStringLiteral("test_logger.cpp:");
    const std::pair<const char*, const char*> expected[] = {
        {"[DEBUG] debug message (", "DEBUG"},
        {"[INFO] info message (", "INFO"},
        {"[WARN] warning message (", "WARN"},
        {"[ERROR] critical message (", "ERROR"},
        {"[FATAL] fatal message (", "FATAL"},
    };
    // Each level's line must name this source file and appear unchanged on standard error too.
    for (const auto& [text, level] : expected) {
        const QString line = find(QString::fromLatin1(text));
        QVERIFY2(!line.isEmpty(), level);
        QVERIFY2(line.contains(self), qPrintable(line));
        QVERIFY2(r.err.contains(line), qPrintable(line)); // standard error has the same line
    }
    // A default QMessageLogger has no context, so the location is written as (?:0).
    QVERIFY(find(QStringLiteral("[INFO] message without a source (?:0)")).endsWith(QStringLiteral("(?:0)")));
    // %% in the format yields a literal %1 %2, which must not be treated as placeholders.
    QVERIFY(!find(QStringLiteral("[INFO] placeholders %1 %2 stay as written (")).isEmpty());
    QVERIFY(!find(QStringLiteral("Logger: filePath chars= %1").arg(logPath().size())).isEmpty());
}

void LoggerTest::rotatesExistingLargeFile()
{
    QVERIFY(QDir().mkpath(logDir()));
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), data.size());
    };
    // 6 MiB is above the 5 MiB threshold, so the first write rotates.
    const QByteArray big(6 * 1024 * 1024, 'x');
    write(logPath(), big);
    write(logPath() + ".1", "previous\n");
    write(logPath() + ".2", "oldest\n");

    const Result r = runChild(QStringLiteral("lines"), {QStringLiteral("after rotation")});
    QCOMPARE(r.exitCode, 0);

    // The first line of the new process triggered the rotation and starts the new file.
    const QStringList lines = readLines(logPath());
    // After rotation the old log became .1 and .1 became .2; the old .2 was dropped, leaving three
    // files.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(QStringLiteral("Logger: installed")));
    QVERIFY(lines.at(1).contains(QStringLiteral("after rotation")));
    QCOMPARE(QFileInfo(logPath() + ".1").size(), big.size());
    QFile two(logPath() + ".2");
    QVERIFY(two.open(QIODevice::ReadOnly));
    QCOMPARE(two.readAll(), QByteArray("previous\n")); // the oldest content is gone
    QCOMPARE(QDir(logDir()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

void LoggerTest::lineThatCrossesLimitIsKeptThenRotates()
{
    QVERIFY(QDir().mkpath(logDir()));
    // 10 bytes below the limit: the install line still fits the check and crosses it, then the
    // next line rotates.
    const QByteArray nearlyFull(kRotateBytes - 10, 'y');
    {
        QFile f(logPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(nearlyFull);
    }
    const Result r = runChild(QStringLiteral("lines"), {QStringLiteral("second"), QStringLiteral("third")});
    QCOMPARE(r.exitCode, 0);

    // The install line still went into the old file, carrying it past the limit.
    QFile one(logPath() + ".1");
    QVERIFY(one.open(QIODevice::ReadOnly));
    const QByteArray old = one.readAll();
    QVERIFY(old.size() > kRotateBytes);
    QVERIFY(old.startsWith(nearlyFull));
    QVERIFY(old.mid(nearlyFull.size()).contains("Logger: installed"));
    const QStringList lines = readLines(logPath());
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(QStringLiteral("second")));
    QVERIFY(lines.at(1).contains(QStringLiteral("third")));
    // Only one rotation happened, so no .2 exists yet.
    QVERIFY(!QFile::exists(logPath() + ".2"));
}

void LoggerTest::unwritableFolderStillLogsToStderr()
{
    // A file where the log folder must be: neither folder nor log can be made.
    QVERIFY(QDir().mkpath(QFileInfo(logDir()).path()));
    {
        // A plain file at the folder's path makes both creating the folder and opening the log
        // fail.
        QFile blocker(logDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const Result r = runChild(QStringLiteral("lines"), {QStringLiteral("still on stderr")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains(QStringLiteral("Logger: failed to open ") + logPath() + QLatin1Char('\n')), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("[INFO] still on stderr (")));
    // The logger left the blocking file in place.
    QVERIFY(QFileInfo(logDir()).isFile());
}

void LoggerTest::concurrentLinesNeverInterleave()
{
    const Result r = runChild(QStringLiteral("threads"));
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = readLines(logPath());
    const QRegularExpression shape(QString::fromLatin1(kLinePattern));
    // The backreference \2{63} requires the captured letter 63 more times, 64 in a row.
    const QRegularExpression body(QStringLiteral(R"(\[INFO\] thread (\d) line \d+ ([a-d])\2{63} \()"));
    int threadLines = 0;
    for (const QString& line : lines) {
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
        const auto m = body.match(line);
        if (m.hasMatch()) {
            ++threadLines;
            // The letter's offset from 'a' must equal the thread number t.
            QCOMPARE(m.captured(2).at(0).unicode() - u'a', m.captured(1).toInt());
        }
    }
    QCOMPARE(threadLines, 800);
}

void LoggerTest::loggingAfterStaticDestruction()
{
    const Result r = runChild(QStringLiteral("late"));
    // A normal exit with code 0 shows that logging after main returned did not crash.
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    const QString text = readLines(logPath()).join(QLatin1Char('\n'));
    QVERIFY(text.contains(QStringLiteral("[INFO] main done")));
    QVERIFY(text.contains(QStringLiteral("[WARN] late line from atexit")));
    QVERIFY(text.contains(QStringLiteral("[INFO] late line from a static destructor")));
}

int main(int argc, char** argv)
{
    // The child dispatch must come before the parent's QCoreApplication and test run.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    LoggerTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_logger.moc"
