#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Menu and toolbar icons drawn from our own SVG artwork at the main screen's
// pixel ratio. Symbol names are those of the system symbol set the program
// was designed with ("eye", "camera", ...); the artwork lives in a Qt
// resource. Bundle icons and resources come from the application folder's
// Resources. Failures log one warning and give a null result.
QIcon macToolbarIcon(const QString& symbolName, const QColor& tint);
QPixmap macBundleIcon(int pointSize);
QIcon macResourceIcon(const QString& fileName);

// The application folder the bundle and resource icons are read from; empty
// (the default) is the folder above the executable's.
void setMacIconBundlePath(const QString& path);
QString macIconBundlePath();
