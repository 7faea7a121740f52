#include "platform/linux/Bundle.h"

#include "platform/linux/PngBytes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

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

QString unwritableFolder(const QString& bundle)
{
    // Emptying a folder needs it listed (read) and entered (search) as well as written.
    const auto writable = [](const QString& path) {
        return ::access(QFile::encodeName(path).constData(), R_OK | W_OK | X_OK) == 0;
    };
    if (bundle.isEmpty() || !writable(bundle))
        return bundle;
    // Links are moved as they are, without writing what they point to, and
    // never followed here. A folder that cannot be listed is reported before
    // the walk would silently skip it.
    QDirIterator it(bundle, QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (!writable(folder))
            return folder;
    }
    return QString();
}

QImage readPng(const QString& file)
{
    return PngBytes::readFile(file);
}

} // namespace Bundle
