#pragma once

#include <QImage>
#include <QString>

// The application folder (the executable lives in its bin/): the same folder
// the configuration reads its Info.plist from.
namespace Bundle {

QString path();
// Points path() elsewhere (tests); empty restores the real folder.
void setPathOverride(const QString& path);
// A PNG file of the folder (its icon), read without probing: probing loads
// every image plugin, and the libraries behind them, to ask each whether it
// knows the file. Null when missing or unreadable.
QImage readPng(const QString& file);

} // namespace Bundle
