#pragma once

// Whether any of Qt's image format plugins has been loaded into this process.
#include <QFile>

inline bool imagePluginsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}
