#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

// The live child processes of a process as /proc shows them, for tests that
// check what a started helper was given and that it ended.
struct ChildProcess
{
    qint64 pid = 0;
    QList<QByteArray> arguments;
    QByteArray environment;
};

namespace ChildProcesses {

inline QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// pid (comm) state ppid ...: comm may hold spaces and parentheses.
inline QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray stat = readProc(pid, "stat");
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// Every child of `parent`, zombies too.
inline QList<qint64> pidsOf(qint64 parent)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        const QList<QByteArray> fields = numeric ? statFields(pid) : QList<QByteArray>();
        if (fields.size() >= 2 && fields[1].toLongLong() == parent)
            pids.append(pid);
    }
    return pids;
}

// Live children of `parent` running `executable` (a canonical path).
inline QList<ChildProcess> of(qint64 parent, const QString& executable)
{
    QList<ChildProcess> found;
    for (const qint64 pid : pidsOf(parent)) {
        if (statFields(pid).value(0) == "Z"
            || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != executable)
            continue;
        ChildProcess child;
        child.pid = pid;
        QByteArray cmdline = readProc(pid, "cmdline");
        if (cmdline.endsWith('\0'))
            cmdline.chop(1);
        child.arguments = cmdline.split('\0');
        child.environment = readProc(pid, "environ");
        found.append(child);
    }
    return found;
}

} // namespace ChildProcesses
