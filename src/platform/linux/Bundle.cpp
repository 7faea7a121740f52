#include "platform/linux/Bundle.h"

#include "platform/linux/PngBytes.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_override;
}

namespace Bundle {

QString path()
{
    if (!g_override.isEmpty())
        return g_override;
    if (!QCoreApplication::instance())
        return QString();
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.isEmpty())
        return QString();
    return QDir::cleanPath(dir + QStringLiteral("/.."));
}

void setPathOverride(const QString& path)
{
    g_override = path;
}

QImage readPng(const QString& file)
{
    return PngBytes::readFile(file);
}

} // namespace Bundle
