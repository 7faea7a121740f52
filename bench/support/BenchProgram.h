#pragma once

// The program under a benchmark: started as a child process whose standard
// error (its log) is collected as it runs, and read through /proc for its
// memory; plus the waiting and the figures the benchmarks share.

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <functional>
#include <vector>

// Logs only warnings and worse, and sets up the settings the program reads
// at start so that it goes straight to idle (onboarding done). Call once
// the application object exists.
void benchSetUp();
// Runs the event loop until done() holds or ms have passed; false on time-out.
bool benchWaitUntil(const std::function<bool()>& done, int ms);
void benchPause(int ms);
double benchMedian(std::vector<double> v);
double benchMiB(qint64 kib);

class BenchProgram
{
public:
    explicit BenchProgram(const QString& path);
    ~BenchProgram();
    BenchProgram(const BenchProgram&) = delete;
    BenchProgram& operator=(const BenchProgram&) = delete;

    // TAV_BENCH_PROGRAM when set (another build's program, for a baseline), else `built`.
    static QString chosenPath(const QString& built);
    // Waits for the end of the program's start-up, then settleMs more.
    bool waitUntilIdle(int settleMs);
    bool running() const { return process.state() == QProcess::Running; }
    qsizetype count(const char* text) const { return err.count(text); }
    // The last logged line holding `text`.
    QByteArray lastLine(const char* text) const;
    // Waits until `text` has been logged more than `seen` times.
    bool waitForMore(const char* text, qsizetype seen, int ms = 15000);
    // As waitForMore, returning as soon as the line arrives.
    bool waitForMoreExactly(const char* text, qsizetype seen, int ms = 15000);
    // The last lines the program logged, to say why a run failed.
    QByteArray logTail(int lines) const;
    // A field of /proc/<pid>/status in KiB (VmRSS, RssAnon...); -1 when the process is gone.
    qint64 statusKiB(const QByteArray& field = "VmRSS") const;
    qint64 residentKiB() const { return statusKiB(); }
    // Minor page faults so far (pages mapped again from the page cache, among others).
    qint64 minorFaults() const;
    // /proc/<pid>/smaps, also kept as <dir>/<name> when a folder was given.
    QByteArray smaps(const QString& dir, const QString& name) const;
    // Resident memory split into anonymous, file and shared pages (MB).
    QByteArray breakdown() const;

private:
    void drain();

    QProcess process;
    QByteArray err;
};
