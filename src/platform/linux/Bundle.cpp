#include "platform/linux/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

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
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace Bundle
