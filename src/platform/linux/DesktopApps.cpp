/*
 * Finds installed desktop entries in the XDG data folders, reads keys of their [Desktop Entry]
 * group, splits Exec lines into arguments and resolves them to an executable. It then matches
 * running processes against that command through /proc and raises a window of one over X11.
 * findEntry and resolvedCommand read the file through entryValue, which reopens and rescans it on
 * every call. runningInstances builds on resolvedCommand. No state is kept between calls.
 */
#include "platform/linux/DesktopApps.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace DesktopApps {
namespace {

// The user folder comes first, then the system folders in the order given, so a user entry with
// the same id wins in findEntry. The defaults apply when a variable is unset or empty.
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

// \s, \n, \t and \r become their characters, and any other escaped character stands for itself:
// "\\" gives one backslash and "\;" gives ";".
QString unescape(const QString& value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        // A lone backslash at the very end is kept as it is.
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

// Only lines inside [Desktop Entry] count; any later group header switches them off again, so keys
// of other groups are ignored. The key before '=' must match exactly, so "Name[de]" never matches
// "Name". The first match wins. An unreadable file and a missing key both give an empty string,
// just as an empty value does.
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
        // eq > 0 skips lines without '=' and lines that start with it.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return unescape(line.mid(eq + 1).trimmed());
    }
    return QString();
}

// The ids are the outer loop, so an earlier id found in a system folder wins over a later id in
// the user folder. Entries marked Hidden=true are skipped, and so are entries with neither an Exec
// value nor DBusActivatable=true.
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

// Splits on whitespace. A span that starts with a double quote is one argument without its quotes,
// and inside it a backslash takes the next character literally. For example, sh -c "echo \"hi\""
// gives sh, -c and echo "hi". An unterminated quote runs to the end of the line.
QStringList execArguments(const QString& exec)
{
    QStringList arguments;
    int i = 0;
    for (;;) {
        while (i < exec.size() && exec.at(i).isSpace())
            ++i;
        if (i >= exec.size())
            break;
        QString argument;
        if (exec.at(i) == QLatin1Char('"')) {
            for (++i; i < exec.size() && exec.at(i) != QLatin1Char('"'); ++i) {
                if (exec.at(i) == QLatin1Char('\\') && i + 1 < exec.size())
                    ++i;
                argument.append(exec.at(i));
            }
            // Steps over the closing quote, or past the end when there is none; the loop then
            // stops.
            ++i;
        } else {
            while (i < exec.size() && !exec.at(i).isSpace())
                argument.append(exec.at(i++));
        }
        arguments.append(argument);
    }
    return arguments;
}

// This is the empty string when the line holds no arguments.
QString execProgram(const QString& exec)
{
    return execArguments(exec).value(0);
}

EntryCommand resolvedCommand(const QString& entryPath)
{
    // The pattern must match a whole argument, so "%f" is dropped but "--file=%f" is kept
    // unchanged; only "%%" is turned back into "%".
    static const QRegularExpression fieldCode(QStringLiteral("^%[fFuUdDnNickvm]$"));
    QStringList arguments;
    for (const QString& argument : execArguments(entryValue(entryPath, QStringLiteral("Exec")))) {
        if (!fieldCode.match(argument).hasMatch())
            arguments.append(QString(argument).replace(QLatin1String("%%"), QLatin1String("%")));
    }
    // `env` only sets up the environment of the program it then runs.
    if (!arguments.isEmpty() && QFileInfo(arguments.first()).fileName() == QLatin1String("env")) {
        arguments.removeFirst();
        // Drops options and NAME=VALUE settings up to the first plain argument; -u and -C also
        // drop the value after them. For example, "env -u X LANG=C prog --x" leaves "prog --x".
        while (!arguments.isEmpty()) {
            const QString& next = arguments.first();
            const bool takesValue = next == QLatin1String("-u") || next == QLatin1String("-C");
            if (!next.startsWith(QLatin1Char('-')) && !next.contains(QLatin1Char('=')))
                break;
            arguments.removeFirst();
            if (takesValue && !arguments.isEmpty())
                arguments.removeFirst();
        }
    }
    EntryCommand command;
    if (arguments.isEmpty())
        return command;
    const QString program = arguments.takeFirst();
    // A program containing a slash is used as written; otherwise it is looked up through PATH.
    // canonicalFilePath resolves links and is empty for a missing file, so the program stays empty
    // then.
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    command.program = found.isEmpty() ? QString() : QFileInfo(found).canonicalFilePath();
    command.arguments = arguments;
    return command;
}

// Walks the numeric /proc entries and keeps those whose exe link points to the resolved program. A
// link that cannot be read gives an empty target and is skipped.
QList<qint64> runningInstances(const QString& entryPath)
{
    QList<qint64> pids;
    const EntryCommand command = resolvedCommand(entryPath);
    if (command.program.isEmpty())
        return pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != command.program)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // At most 64 KiB is read. The NUL that ends cmdline leaves an empty last piece, which is
        // removed.
        QList<QByteArray> argv = cmdline.read(1 << 16).split('\0');
        if (!argv.isEmpty() && argv.last().isEmpty())
            argv.removeLast();
        // argv[0] is never compared; argv[1..] must start with the entry's arguments. For example,
        // with the command /usr/bin/python3 app.py, "python3 app.py --x" matches but "python3
        // other.py" does not.
        bool same = argv.size() > command.arguments.size();
        for (int k = 0; same && k < command.arguments.size(); ++k)
            same = QString::fromLocal8Bit(argv.at(k + 1)) == command.arguments.at(k);
        if (same)
            pids.append(pid);
    }
    return pids;
}

// False without an X11 connection or when the process has no client window; only the first listed
// window is activated.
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
