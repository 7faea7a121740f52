#pragma once

#include <QString>

// Process-wide log sink: every Qt message goes to standard error and to
// "tavrinel.log" in the application's local data folder ("logs"), one line
// per message, rotated into ".1" and ".2" at 5 MiB.
namespace Logger {

// Creates the log folder, opens the file and installs the message handler.
// Call once, after the application object exists.
void install();

// The log file's path; empty until install() ran.
QString filePath();

} // namespace Logger
