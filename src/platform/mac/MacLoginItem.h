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

// Reading an entry back: the program of an Exec value (its first argument,
// unquoted, with "%%" as "%"; empty when the value cannot be read) and the
// value escapes of the key file ("\\", "\n", "\t", "\r", "\s"). The entry
// is written with DesktopEntry::execArgument.
QString programFromExecValue(const QString& exec);
QString unescapeEntryValue(const QString& value);

} // namespace MacLoginItem
