#pragma once

#include <QImage>
#include <QString>

// The application folder (the executable lives in its bin/): the same folder
// the configuration reads its Info.plist from.
namespace Bundle {

QString path();
// Points path() elsewhere (tests); empty restores the real folder.
void setPathOverride(const QString& path);
// The first folder that replacing the application folder's contents in place
// needs to write and the current user cannot: the folder itself, one of its
// top-level folders (moving a folder to another parent rewrites its "..",
// which needs write permission on that folder), or any folder below them
// (the replaced version is removed, and with it what each folder holds). A
// folder counts as writable only when it can also be listed and entered.
// Empty when every one is writable.
QString unwritableFolder(const QString& bundle);
// A PNG file of the folder (its icon), read without probing: probing loads
// every image plugin, and the libraries behind them, to ask each whether it
// knows the file. Null when missing or unreadable.
QImage readPng(const QString& file);

} // namespace Bundle
