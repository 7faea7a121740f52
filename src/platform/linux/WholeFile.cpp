#include "platform/linux/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/statvfs.h>

namespace WholeFile {

bool write(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile file(path);
    // Flushed before commit(): commit() does not report a buffered tail that
    // fails to reach the disk, and would move the cut-off file over the old one.
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush() && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

qint64 freeBytes(const QString& path)
{
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.exists() && !info.isRoot())
        info = QFileInfo(info.absolutePath());
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &fs) != 0)
        return -1;
    // A file system with no size of its own (ramfs, a tmpfs without a limit)
    // reports no blocks at all, and none free, while every write succeeds.
    if (fs.f_blocks == 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace WholeFile
