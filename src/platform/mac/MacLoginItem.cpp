/*
 * Keeps an XDG autostart entry in the user's config folder in step with a login-item switch.
 * setEnabled either writes a fresh entry whose Exec names programPath() or deletes the file.
 * status reads the file back: readEntryKeys parses the [Desktop Entry] group, programFromExecValue
 * recovers the program from Exec, and the canonical paths of that program and the current one are
 * compared. The program path is process-wide; setProgramPath overrides it, and until then the
 * running executable is used. Failures are logged in detail, while callers of setEnabled receive
 * only a fixed error code.
 */
#include "platform/mac/MacLoginItem.h"

#include "platform/linux/DesktopEntry.h"
#include "platform/linux/WholeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Empty means that programPath() answers with QCoreApplication::applicationFilePath().
QString g_programPath;

// Values returned by status and logged by isEnabled; only kStatusEnabled counts as enabled.
constexpr int kStatusNotRegistered = 0;
constexpr int kStatusEnabled = 1;
constexpr int kStatusRequiresApproval = 2;
constexpr int kStatusNotFound = 3;

// Empty strings stand for absent keys; a key seen twice keeps its last value. hasGroup becomes
// true once any "[Desktop Entry]" header appears, whatever groups follow.
struct EntryKeys {
    bool hasGroup = false;
    QString exec;
    QString hidden;
    QString autostartEnabled;
};

// Reads the keys of [Desktop Entry] that decide the status; values come back
// unescaped. Localised variants ("Exec[de]") are not the program's own keys.
EntryKeys readEntryKeys(const QByteArray& data)
{
    EntryKeys keys;
    bool inMainGroup = false;
    const QList<QByteArray> lines = data.split('\n');
    for (const QByteArray& rawLine : lines) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header leaves the main group, so keys under "[Desktop Action x]" are
            // ignored; a later "[Desktop Entry]" enters it again.
            inMainGroup = (line == QLatin1String("[Desktop Entry]"));
            keys.hasGroup = keys.hasGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines that start with "=", which would have an empty key.
        if (eq <= 0)
            continue;
        // Key and value are trimmed before unescaping, so "Exec = /bin/a" reads as key "Exec",
        // value "/bin/a".
        const QString key = line.left(eq).trimmed();
        const QString value = MacLoginItem::unescapeEntryValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Exec"))
            keys.exec = value;
        else if (key == QLatin1String("Hidden"))
            keys.hidden = value;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            keys.autostartEnabled = value;
    }
    return keys;
}

QString samePathForm(const QString& path)
{
    // Resolves symlinks and ".."; a path that does not exist gives an empty string, which status
    // treats as a mismatch.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical;
}

QByteArray entryContents(const QString& program)
{
    QStringList lines;
    // Exec is written by DesktopEntry::execArgument and read back by programFromExecValue; if that
    // reader rejects what the writer produced, status reports 3 right after enabling.
    lines << QStringLiteral("[Desktop Entry]")
          << QStringLiteral("Type=Application")
          << QStringLiteral("Name=Tavrinel")
          << QStringLiteral("Exec=") + DesktopEntry::execArgument(program)
          << QStringLiteral("Terminal=false")
          << QStringLiteral("X-GNOME-Autostart-enabled=true");
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

bool writeEntry(QString* description)
{
    // Creates the autostart folder first; the new contents have no Hidden key and set
    // X-GNOME-Autostart-enabled=true.
    const QString path = MacLoginItem::autostartEntryPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *description = QStringLiteral("cannot create folder %1").arg(dir);
        return false;
    }
    return WholeFile::write(path, entryContents(MacLoginItem::programPath()), description);
}

bool removeEntry(QString* description)
{
    const QString path = MacLoginItem::autostartEntryPath();
    const QFileInfo info(path);
    // A missing entry counts as success; a dangling symlink, for which exists() is false, is still
    // removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile file(path);
    if (!file.remove()) {
        *description = file.errorString();
        return false;
    }
    return true;
}

} // namespace

namespace MacLoginItem {

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/tavrinel.desktop");
}

void setProgramPath(const QString& path)
{
    g_programPath = path;
}

QString programPath()
{
    return g_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : g_programPath;
}

int status()
{
    // Order of checks: a missing file is 0; a directory or unreadable file is 3; Hidden=true gives
    // 0 even without a group; then the group and the program match give 3 on failure; only a
    // matching entry can report 2. Example: an entry for /opt/a/tav while the program is
    // /usr/bin/tav gives 3.
    const QString path = autostartEntryPath();
    const QFileInfo info(path);
    if (!info.exists())
        return kStatusNotRegistered;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return kStatusNotFound;
    const EntryKeys keys = readEntryKeys(file.readAll());
    // An autostart entry with Hidden=true counts as deleted.
    if (keys.hidden.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return kStatusNotRegistered;
    if (!keys.hasGroup)
        return kStatusNotFound;
    const QString program = programFromExecValue(keys.exec);
    const QString entryTarget = program.isEmpty() ? QString() : samePathForm(program);
    if (entryTarget.isEmpty() || entryTarget != samePathForm(programPath()))
        return kStatusNotFound;
    // Only an explicit "false", in any case, gives 2; an absent key or any other value counts as
    // enabled.
    if (keys.autostartEnabled.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return kStatusRequiresApproval;
    return kStatusEnabled;
}

bool isEnabled()
{
    const int st = status();
    const bool enabled = (st == kStatusEnabled);
    qInfo() << "MacLoginItem: status=" << st << " enabled=" << enabled;
    return enabled;
}

// The detailed description stays in the log; a non-null error receives only "LOGIN_ITEM_FAILED".
bool setEnabled(bool on, QString* error)
{
    QString description;
    bool ok;
    if (on) {
        ok = writeEntry(&description);
        qInfo() << "MacLoginItem: register ok=" << ok;
    } else {
        ok = removeEntry(&description);
        qInfo() << "MacLoginItem: unregister ok=" << ok;
    }
    if (ok)
        return true;
    qWarning() << "MacLoginItem: failed on=" << on << " error=" << description;
    if (error)
        *error = QStringLiteral("LOGIN_ITEM_FAILED");
    return false;
}

bool ensureEnabled(QString* error)
{
    // Any status other than 1, including an entry for another program or one switched off, leads
    // to a fresh entry for programPath() being written.
    if (isEnabled()) {
        qInfo() << "MacLoginItem: already enabled";
        return true;
    }
    qInfo() << "MacLoginItem: register default on";
    return setEnabled(true, error);
}

QString programFromExecValue(const QString& exec)
{
    // Reads only the first argument. Example: "\"/opt/My App/tav\" --x" gives "/opt/My App/tav";
    // "/usr/bin/tav %U" gives "/usr/bin/tav", because nothing after the first space is looked at.
    int i = 0;
    const int n = exec.size();
    while (i < n && (exec[i] == QLatin1Char(' ') || exec[i] == QLatin1Char('\t')))
        ++i;
    if (i >= n)
        return QString();
    QString arg;
    // Inside quotes a backslash may escape only the quote, backtick, dollar or backslash; an
    // unclosed quote also empties the result.
    if (exec[i] == QLatin1Char('"')) {
        ++i;
        bool closed = false;
        while (i < n) {
            const QChar c = exec[i];
            if (c == QLatin1Char('\\') && i + 1 < n) {
                const QChar next = exec[i + 1];
                if (next == QLatin1Char('"') || next == QLatin1Char('`') || next == QLatin1Char('$')
                    || next == QLatin1Char('\\')) {
                    arg += next;
                    i += 2;
                    continue;
                }
                return QString(); // a lone backslash inside quotes is not allowed
            }
            if (c == QLatin1Char('"')) {
                closed = true;
                ++i;
                break;
            }
            arg += c;
            ++i;
        }
        if (!closed)
            return QString();
        // Text glued to the closing quote, as in "\"/a\"b", makes the value unreadable.
        if (i < n && exec[i] != QLatin1Char(' ') && exec[i] != QLatin1Char('\t'))
            return QString();
    } else {
        while (i < n && exec[i] != QLatin1Char(' ') && exec[i] != QLatin1Char('\t')) {
            const QChar c = exec[i];
            if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\') || c == QLatin1Char('`')
                || c == QLatin1Char('$'))
                return QString(); // reserved characters must be quoted
            arg += c;
            ++i;
        }
    }
    // Field codes: only "%%" may appear in the program.
    QString program;
    for (int k = 0; k < arg.size(); ++k) {
        if (arg[k] == QLatin1Char('%')) {
            if (k + 1 < arg.size() && arg[k + 1] == QLatin1Char('%')) {
                program += QLatin1Char('%');
                ++k;
                continue;
            }
            // Any other "%" sequence, such as "%f" or a trailing "%", empties the result;
            // "/usr/bin/tav%%1" gives "/usr/bin/tav%1".
            return QString();
        }
        program += arg[k];
    }
    return program;
}

QString unescapeEntryValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that is the last character is copied as it is. Example: "a\sb" becomes "a
        // b".
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else {
            out += QLatin1Char('\\'); // unknown escapes are kept as written
            out += next;
        }
    }
    return out;
}

} // namespace MacLoginItem
