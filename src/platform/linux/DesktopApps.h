#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Installed applications by desktop-entry id, in the XDG data folders.
namespace DesktopApps {

// The first of the ids found as a usable entry ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS, each under applications/); "" when none.
QString findEntry(const QStringList& desktopIds);
// The value of a key of the entry's [Desktop Entry] group, unescaped.
QString entryValue(const QString& entryPath, const QString& key);
// The arguments of an Exec line, quoting removed (field codes kept).
QStringList execArguments(const QString& exec);
// The program an Exec line starts (its first argument, quoting removed).
QString execProgram(const QString& exec);

// What an entry runs: the executable its Exec line resolves to (past an
// `env` wrapper and its settings, through PATH, links resolved) and the
// arguments given to it, field codes left out. No program when it resolves
// to no executable.
struct EntryCommand
{
    QString program;
    QStringList arguments;
};
EntryCommand resolvedCommand(const QString& entryPath);
// Processes running that executable with those arguments first, so a shell
// or a shared runtime the entry starts matches only its own invocation.
QList<qint64> runningInstances(const QString& entryPath);
// Activates a window of the process, when the window manager lists one.
bool activateWindowOf(qint64 pid);

} // namespace DesktopApps
