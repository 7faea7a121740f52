#pragma once

#include <QString>

class QUrl;

// Process-wide log sink: every Qt message goes to standard error and to
// "tavrinel.log" in the application's local data folder ("logs"), one line
// per message, rotated into ".1" and ".2" at 5 MiB.
namespace Logger {

// Creates the log folder, opens the file and installs the message handler.
// Call once, after the application object exists.
void install();

// The log file's path; empty until install() ran.
QString filePath();

// What of a URL from outside may be logged: no query, fragment or user info.
QString loggableUrl(const QUrl& url);

// The longest part of an outside text that a log line carries.
inline constexpr int kLoggedTextChars = 200;
// An outside text (a feed's, an archive's) as a log line may carry it:
// quoted and escaped, so that it cannot start a line of its own, and cut to
// its first kLoggedTextChars characters, with its length, so that it cannot
// fill the log. Write it with noquote().
QString loggableText(const QString& text);

} // namespace Logger
