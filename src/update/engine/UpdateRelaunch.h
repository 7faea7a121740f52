#pragma once

#include <QString>
#include <QStringList>

// The process side of an install: starting the helper that swaps the
// application folder, the new instance's confirmation that it started, and
// the repair of an install that was interrupted.
namespace UpdateRelaunch {

// Set by the helper in the environment of the version it starts: the number
// of a socket on which that instance confirms its start-up.
inline constexpr const char* kConfirmFdEnv = "TAVRINEL_UPDATE_CONFIRM_FD";

QString helperPath(const QString& bundle);

// Starts bin/tavrinel-update-helper detached; it waits for oldPid to exit,
// swaps the staged folder in and relaunches. Its output goes to logFile.
bool startHelper(const QString& bundle, qint64 oldPid, const QString& logFile, qint64* helperPid, QString* error);
// Ends a helper that still waits for this program to exit (nothing is
// swapped before that), when the program is not ending after all.
void stopHelper(qint64 helperPid);

// Early in main: keeps the confirmation socket out of child processes.
void prepareConfirmation();
// As soon as this version is up and able to run, before anything that may
// wait on the user (a box, the keyring's prompt): tells the helper that it
// runs. Once; nothing when this start was not made by the helper.
void confirmStarted();

// Early in main, before anything reads the application folder: repairs an
// install that was interrupted (see BundleSwap::recover). When the program
// file changed, the process image is replaced by the program now there, with
// the same arguments; that call does not return.
void repairInterruptedInstall(const QString& bundle, char** argv);

} // namespace UpdateRelaunch
