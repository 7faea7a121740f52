#pragma once

// Crash reports of the analytics client (internal to it).
//
// The signal handler writes "pending_crash.txt" with async-signal-safe calls
// only: the metadata block is formatted ahead of time, the handler adds the
// signal number and time, copies the log file's last lines byte for byte,
// writes to a temporary name and renames, so a report is never half there.

#include <QByteArray>
#include <QString>

#include <map>
#include <string>

namespace PostHog::CrashHandler {

// Installs the handler for SEGV, ABRT, BUS, FPE and ILL (once per process)
// and points it at `dir`/"pending_crash.txt". False when a path is too long.
bool install(const QString& dir);

void setMetadata(const std::map<std::string, std::string>& metadata);
void setLogFile(const std::string& path, int lines);

struct Report {
    int signal = 0;
    qint64 time = 0;  // seconds since the epoch
    std::map<std::string, std::string> metadata;
    QByteArray logTail;
};

// Reads a report file's content; false when it is not one.
bool parse(const QByteArray& data, Report* out);

// "SIGSEGV" etc.; the number as text for other signals.
QString signalName(int signal);

} // namespace PostHog::CrashHandler
