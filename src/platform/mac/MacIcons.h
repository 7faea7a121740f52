#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Menu and toolbar icons drawn from our own SVG artwork at the main screen's
// pixel ratio. Symbol names are those of the system symbol set the program
// was designed with ("eye", "camera", ...); the artwork lives in a Qt
// resource. Bundle icons and resources come from the Resources folder of
// the application folder (Bundle::path()). Failures log one warning and
// give a null result.
QIcon macToolbarIcon(const QString& symbolName, const QColor& tint);
QPixmap macBundleIcon(int pointSize);
QIcon macResourceIcon(const QString& fileName);

