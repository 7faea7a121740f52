/*
 * Opens every videoN device node in a folder read-write, records each open's errno, and turns that
 * list into a camera access status.
 */
#include "platform/linux/VideoDevices.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace VideoDevices {

QList<int> openResults(const QString& devDir)
{
    QList<int> results;
    static const QRegularExpression name(QStringLiteral("^video[0-9]+$"));
    // QDir::System is what lists device nodes; Files alone would leave them out.
    const QStringList entries = QDir(devDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!name.match(entry).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(devDir + QLatin1Char('/') + entry);
        // O_NONBLOCK keeps the open from waiting on a busy device. The fd is closed at once,
        // because only the permission result matters.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            results.append(0);
        } else {
            results.append(errno);
        }
    }
    return results;
}

int statusFor(const QList<int>& openResults)
{
    if (openResults.isEmpty())
        return 3;
    // Example: {EACCES, EACCES} gives 2; {EACCES, 0} gives 3 because one device opened; an empty
    // list gives 3.
    for (int e : openResults) {
        if (e != EACCES && e != EPERM)
            return 3;
    }
    return 2;
}

} // namespace VideoDevices
