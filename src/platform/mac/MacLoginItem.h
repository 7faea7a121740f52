#pragma once

#include <QString>

// Opening at login. Here the login item is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/tavrinel.desktop, that starts this copy of the
// program. Statuses as logged: 0 not registered, 1 enabled, 2 registered but
// switched off in the desktop's startup settings (waits for the user),
// 3 registered for a program that is not this one or no longer exists.
namespace MacLoginItem {

bool isEnabled();
bool setEnabled(bool on, QString* error);
bool ensureEnabled(QString* error);

int status();
QString autostartEntryPath();

// The program the entry starts; empty (the default) means the running
// executable.
void setProgramPath(const QString& path);
QString programPath();

// Exec value for one program with no arguments, quoted and escaped as the
// Desktop Entry Specification requires, and its inverse (empty when the
// value cannot be read).
QString execValueForProgram(const QString& program);
QString programFromExecValue(const QString& exec);

// Value escaping of the key file format ("\\", "\n", "\t", "\r", "\s").
QString escapeEntryValue(const QString& value);
QString unescapeEntryValue(const QString& value);

} // namespace MacLoginItem
