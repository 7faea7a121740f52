/*
 * Starts a benchmarked program as a child process and appends its standard error to `err` whenever
 * the readyRead connection fires; the log queries count or search that buffer. Waiting for log
 * lines either pumps the event loop (benchWaitUntil) so drain keeps running, or blocks on the
 * process's read channel (waitForMoreExactly). Memory figures come from the child's /proc/<pid>
 * files, read fresh on each call. The free functions supply the setup, waiting, median and unit
 * conversion shared by the benchmarks.
 */
#include "BenchProgram.h"

#include "core/LocalStore.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>

void benchSetUp()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
    LocalStore::setOnboardingCompleted();
    LocalStore::setScreenRecordingRegistered();
}

// done() is checked before the clock, so a condition that already holds returns at once and ms = 0
// still checks once. Each turn pumps events for up to 20 ms and then sleeps 10 ms, so a time-out
// is noticed up to about 30 ms late.
bool benchWaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// The condition never holds, so this always runs for the full time while still pumping events,
// which keeps drain collecting the log.
void benchPause(int ms)
{
    benchWaitUntil([] { return false; }, ms);
}

// Same rule as the sensitive-scan bench: {5, 1} gives 3; empty gives 0.
double benchMedian(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Example: 1536 KiB gives 1.5; a -1 from a vanished process gives a small negative value instead
// of an error.
double benchMiB(qint64 kib)
{
    return double(kib) / 1024.0;
}

BenchProgram::BenchProgram(const QString& path)
{
    // Connected before start so that no early log output is missed.
    QObject::connect(&process, &QProcess::readyReadStandardError, [this] { drain(); });
    // waitForReadyRead then wakes on the log itself, for exact timings.
    process.setReadChannel(QProcess::StandardError);
    process.start(path, {});
}

// Asks the child to stop, kills it if it is still running after 10 s, then waits up to 5 s more.
BenchProgram::~BenchProgram()
{
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString BenchProgram::chosenPath(const QString& built)
{
    return qEnvironmentVariable("TAV_BENCH_PROGRAM", built);
}

bool BenchProgram::waitUntilIdle(int settleMs)
{
    // Waits for the first occurrence (seen = 0) of the start-up line for up to 30 s; false means
    // start-up never finished in time.
    if (!waitForMore("Application: finishLaunch done", 0, 30000))
        return false;
    benchPause(settleMs);
    return true;
}

void BenchProgram::drain()
{
    err += process.readAllStandardError();
}

// The result starts at the matched text, not at the start of its line, and runs up to but not
// including the newline; when the match is on the unterminated last line, mid(-1) takes the rest
// of the buffer.
QByteArray BenchProgram::lastLine(const char* text) const
{
    const qsizetype at = err.lastIndexOf(text);
    if (at < 0)
        return {};
    const qsizetype end = err.indexOf('\n', at);
    return err.mid(at, end < 0 ? -1 : end - at);
}

// Walks back lines + 1 newlines because the log normally ends with one. Example: "a\nb\nc\n" with
// lines = 2 stops at the newline after "a" and returns "b\nc\n". With fewer lines than asked, the
// whole log is returned.
QByteArray BenchProgram::logTail(int lines) const
{
    qsizetype at = err.size();
    for (int i = 0; i <= lines && at > 0; ++i)
        at = err.lastIndexOf('\n', at - 1);
    return err.mid(at < 0 ? 0 : at + 1);
}

bool BenchProgram::waitForMore(const char* text, qsizetype seen, int ms)
{
    return benchWaitUntil([&] { return count(text) > seen; }, ms);
}

// Blocks in waitForReadyRead on stderr, the read channel, so it returns as soon as the line
// arrives rather than on a polling tick. If the process ends or the time runs out, a last count
// decides the result.
bool BenchProgram::waitForMoreExactly(const char* text, qsizetype seen, int ms)
{
    QElapsedTimer t;
    t.start();
    while (count(text) <= seen) {
        const int left = ms - int(t.elapsed());
        if (left <= 0 || !process.waitForReadyRead(left))
            return count(text) > seen;
    }
    return true;
}

qint64 BenchProgram::statusKiB(const QByteArray& field) const
{
    return statusKb(QStringLiteral("/proc/%1/status").arg(process.processId()), field);
}

qint64 BenchProgram::minorFaults() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // Returns -1 when the stat file cannot be opened; if the eighth field is missing, value()
    // yields an empty array and the result is 0.
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces: state is the first, minflt the eighth.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(7).toLongLong();
}

// Writes the file only when dir is non-empty; an unreadable smaps gives an empty result, which is
// still written when a folder is given.
QByteArray BenchProgram::smaps(const QString& dir, const QString& name) const
{
    // Read through, not copied: /proc files report no size.
    QFile maps(QStringLiteral("/proc/%1/smaps").arg(process.processId()));
    const QByteArray text = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    QFile out(dir + QLatin1Char('/') + name);
    if (!dir.isEmpty() && out.open(QIODevice::WriteOnly))
        out.write(text);
    return text;
}

// Each field is read from /proc separately, so the three figures come from slightly different
// moments; the output looks like "anon 12.3 file 4.0 shmem 0.5".
QByteArray BenchProgram::breakdown() const
{
    return QByteArray("anon ") + QByteArray::number(benchMiB(statusKiB("RssAnon")), 'f', 1) + " file "
        + QByteArray::number(benchMiB(statusKiB("RssFile")), 'f', 1) + " shmem "
        + QByteArray::number(benchMiB(statusKiB("RssShmem")), 'f', 1);
}
