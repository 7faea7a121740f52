/*
 * Polls every 20 ms until a process no longer exists or is only a zombie, probing it with signal 0
 * and reading its state from /proc, and gives up once the deadline passes.
 */
#include "platform/linux/ProcessExit.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace ProcessExit {

bool waitFor(qint64 pid, int timeoutMs)
{
    // Zero or a negative pid would make kill address process groups, so these count as already
    // gone.
    if (pid <= 0)
        return true;
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            // The command name in parentheses may itself contain ')', so the last one is used; the
            // state letter follows it after one space.
            const qsizetype close = text.lastIndexOf(')');
            if (close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z')
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

} // namespace ProcessExit
