#include "platform/linux/DesktopApps.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace DesktopApps {
namespace {

QStringList dataDirs()
{
    QStringList dirs;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    dirs.append(home);
    QString system = qEnvironmentVariable("XDG_DATA_DIRS");
    if (system.isEmpty())
        system = QStringLiteral("/usr/local/share:/usr/share");
    dirs.append(system.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    return dirs;
}

QString unescape(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        if (ch != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(ch);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        default: out.append(next); break;
        }
    }
    return out;
}

} // namespace

QString entryValue(const QString& entryPath, const QString& key)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return unescape(line.mid(eq + 1).trimmed());
    }
    return QString();
}

QString findEntry(const QStringList& desktopIds)
{
    const QStringList dirs = dataDirs();
    for (const QString& id : desktopIds) {
        for (const QString& dir : dirs) {
            const QString path = dir + QStringLiteral("/applications/") + id;
            if (!QFileInfo(path).isFile())
                continue;
            if (entryValue(path, QStringLiteral("Hidden")) == QLatin1String("true"))
                continue;
            if (entryValue(path, QStringLiteral("Exec")).isEmpty()
                && entryValue(path, QStringLiteral("DBusActivatable")) != QLatin1String("true"))
                continue;
            return path;
        }
    }
    return QString();
}

QString execProgram(const QString& exec)
{
    QString program;
    int i = 0;
    while (i < exec.size() && exec.at(i).isSpace())
        ++i;
    if (i < exec.size() && exec.at(i) == QLatin1Char('"')) {
        for (++i; i < exec.size() && exec.at(i) != QLatin1Char('"'); ++i) {
            if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size())
                ++i;
            program.append(exec.at(i));
        }
        return program;
    }
    while (i < exec.size() && !exec.at(i).isSpace())
        program.append(exec.at(i++));
    return program;
}

QList<qint64> runningInstances(const QString& entryPath)
{
    QList<qint64> pids;
    const QString program = execProgram(entryValue(entryPath, QStringLiteral("Exec")));
    if (program.isEmpty())
        return pids;
    QString resolved = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    resolved = QFileInfo(resolved).canonicalFilePath();
    const QString name = QFileInfo(program).fileName();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QString argv0;
        if (cmdline.open(QIODevice::ReadOnly))
            argv0 = QString::fromLocal8Bit(cmdline.read(4096).split('\0').value(0));
        if ((!resolved.isEmpty() && exe == resolved) || (!argv0.isEmpty() && QFileInfo(argv0).fileName() == name))
            pids.append(pid);
    }
    return pids;
}

bool activateWindowOf(qint64 pid)
{
    if (!X11::connection())
        return false;
    const QList<xcb_window_t> windows = X11Window::clientWindowsOfPid(pid);
    if (windows.isEmpty())
        return false;
    X11Window::activate(windows.first());
    return true;
}

} // namespace DesktopApps
