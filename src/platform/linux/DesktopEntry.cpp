/*
 * Builds and installs a desktop entry that registers an executable as the handler of a URL scheme.
 * execArgument escapes one Exec argument in two layers, first Exec quoting and then the file's
 * string escapes, and urlHandlerEntry assembles the entry text with it. installUrlHandler writes
 * the text to the user's applications folder only when the file differs. It then starts xdg-mime
 * to set the default and returns without waiting; xdg-mime failures are only logged.
 */
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/WholeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace DesktopEntry {

QString execArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (QChar ch : argument)
        needsQuotes = needsQuotes || reserved.contains(ch);
    QString quoted;
    if (needsQuotes) {
        quoted.append(QLatin1Char('"'));
        for (QChar ch : argument) {
            if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\'))
                quoted.append(QLatin1Char('\\'));
            quoted.append(ch);
        }
        quoted.append(QLatin1Char('"'));
    } else {
        quoted = argument;
    }
    // A literal percent sign is written twice; then the value escapes of the file.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Backslashes and control characters become escapes, so a newline in an argument cannot end
    // the line in the file.
    QString value;
    for (QChar ch : quoted) {
        if (ch == QLatin1Char('\\'))
            value.append(QStringLiteral("\\\\"));
        else if (ch == QLatin1Char('\n'))
            value.append(QStringLiteral("\\n"));
        else if (ch == QLatin1Char('\t'))
            value.append(QStringLiteral("\\t"));
        else if (ch == QLatin1Char('\r'))
            value.append(QStringLiteral("\\r"));
        else
            value.append(ch);
    }
    return value;
}

// The trailing %u has the launcher pass the URL as one argument. An icon path is written only when
// it is non-empty and has no newline that would break its line. The scheme is inserted as it is.
QString urlHandlerEntry(const QString& executable, const QString& iconPath, const QString& scheme)
{
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tavrinel\n");
    text += QStringLiteral("Exec=") + execArgument(executable) + QStringLiteral(" %u\n");
    if (!iconPath.isEmpty() && !iconPath.contains(QLatin1Char('\n')))
        text += QStringLiteral("Icon=") + iconPath + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("MimeType=x-scheme-handler/") + scheme + QStringLiteral(";\n");
    return text;
}

// Returns false with a description only when the folder or file cannot be written. A missing
// xdg-mime still returns true, after a warning.
bool installUrlHandler(const QString& fileName, const QString& text, const QString& scheme, QString* error)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    const QString dir = dataHome + QStringLiteral("/applications");
    const QString path = dir + QLatin1Char('/') + fileName;
    QFile existing(path);
    // A missing or unreadable file counts as changed and is rewritten.
    const bool same = existing.open(QIODevice::ReadOnly) && existing.readAll() == text.toUtf8();
    existing.close();
    if (!same) {
        QString reason;
        if (!QDir().mkpath(dir) || !WholeFile::write(path, text.toUtf8(), &reason)) {
            if (error)
                *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
            return false;
        }
    }
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) {
        qWarning() << "DesktopEntry: xdg-mime not found, the scheme handler is not made the default";
        return true;
    }
    // Owned by the application, so a quit before xdg-mime ends still frees it;
    // ended before it is deleted, which would warn about a running process.
    auto* process = new QProcess(QCoreApplication::instance());
    // Disconnects first so that killing the process cannot run the finished handler during
    // shutdown.
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, process, [process] {
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // A crash or non-zero exit is logged. Each run frees its process object here.
    QObject::connect(process, &QProcess::finished, process, [process](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            qWarning() << "DesktopEntry: xdg-mime default failed code=" << code;
        process->deleteLater();
    });
    // A process that fails to start emits no finished signal, so it is freed here. Other errors
    // are followed by finished, which frees it.
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            qWarning() << "DesktopEntry: xdg-mime did not start";
            process->deleteLater();
        }
    });
    // Returns as soon as the start is requested, before xdg-mime has run.
    process->start(xdgMime, {QStringLiteral("default"), fileName, QStringLiteral("x-scheme-handler/") + scheme});
    return true;
}

} // namespace DesktopEntry
