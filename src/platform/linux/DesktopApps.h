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
// The program an Exec line starts (its first argument, quoting removed).
QString execProgram(const QString& exec);
// Processes running the entry's program.
QList<qint64> runningInstances(const QString& entryPath);
// Activates a window of the process, when the window manager lists one.
bool activateWindowOf(qint64 pid);

} // namespace DesktopApps
