#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"
#include "platform/mac/MacPermissionsInternal.h"

#include "core/Logger.h"
#include "platform/linux/Bundle.h"
#include "platform/linux/DesktopApps.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Bundle identifiers of the applications the editor brings up, each with the
// desktop-entry ids it is installed under on Linux (first found wins; the
// identifier itself as an id is tried last, as Flatpak names them).
struct KnownApplication
{
    const char* bundleId;
    QStringList desktopIds;
};

const QList<KnownApplication>& knownApplications()
{
    static const QList<KnownApplication> table{
        {"com.anthropic.claudefordesktop", {"claude-desktop.desktop", "claude.desktop", "Claude.desktop"}},
        {"com.openai.codex", {"codex.desktop", "codex-desktop.desktop", "Codex.desktop"}},
        {"com.todesktop.230313mzl4w4u92", {"cursor.desktop", "Cursor.desktop", "co.anysphere.cursor.desktop"}},
        {"ai.opencode.desktop", {"opencode.desktop", "opencode-desktop.desktop", "OpenCode.desktop"}},
    };
    return table;
}

QStringList desktopIdsFor(const QString& bundleId)
{
    QStringList ids;
    for (const KnownApplication& app : knownApplications()) {
        if (bundleId == QLatin1String(app.bundleId))
            ids = app.desktopIds;
    }
    ids.append(bundleId + QStringLiteral(".desktop"));
    return ids;
}

// Keeps itself until the process ends, then logs through done and goes.
// A launcher still running when the program quits is left running.
QProcess* startLogged(const QString& program, const QStringList& arguments,
                      std::function<void(bool ok, const QString& error)> done)
{
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
        const bool ok = status == QProcess::NormalExit && code == 0;
        done(ok, ok ? QString() : QStringLiteral("exit code %1").arg(code));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        done(false, process->errorString());
        process->deleteLater();
    });
    process->start(program, arguments);
    return process;
}

} // namespace

namespace MacPermissions {

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void logSigningIdentity(const char* context)
{
    qInfo().noquote() << "MacPermissions:" << context << " bundle=" << runningAppPath() << " team=" << QString()
                      << " mainThread=" << onMainThread();
}

bool openDefaultBrowser(const QUrl& url)
{
    return openDefaultBrowser(url, {});
}

bool openDefaultBrowser(const QUrl& url,
                        const std::function<void(bool ok, const QString& bundleId, const QString& errorText)>& completion)
{
    if (url.isEmpty() || !url.isValid()) {
        qWarning().noquote() << "MacPermissions: openDefaultBrowser empty or invalid url=" << Logger::loggableUrl(url);
        return false;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (url.scheme().isEmpty() || opener.isEmpty()) {
        qWarning().noquote() << "MacPermissions: openDefaultBrowser NSURL conversion failed url="
                             << Logger::loggableUrl(url) << (opener.isEmpty() ? "(xdg-open not found)" : "");
        return false;
    }
    // A query can carry sign-in secrets (state, challenge): only its length is logged.
    qInfo().noquote() << "MacPermissions: openDefaultBrowser scheme=" << url.scheme() << " host=" << url.host()
                      << " path=" << url.path() << " queryChars=" << url.query().size();
    // One argument, never a shell: the URL reaches the browser as it is.
    startLogged(opener, {QString::fromLatin1(url.toEncoded())}, [completion](bool ok, const QString& error) {
        qInfo().noquote() << "MacPermissions: openDefaultBrowser completion ok=" << ok << " bundle=" << QString()
                          << " error=" << error;
        if (completion)
            completion(ok, QString(), error);
    });
    return true;
}

bool openApplicationWithBundleIdentifier(const QString& bundleId)
{
    if (bundleId.isEmpty()) {
        qWarning() << "MacPermissions: openApplicationWithBundleIdentifier empty bundleId";
        return false;
    }
    const QString entry = DesktopApps::findEntry(desktopIdsFor(bundleId));
    if (entry.isEmpty()) {
        qInfo().noquote() << "MacPermissions: openApplicationWithBundleIdentifier not installed bundleId=" << bundleId;
        return false;
    }
    const QList<qint64> running = DesktopApps::runningInstances(entry);
    qInfo().noquote() << "MacPermissions: openApplicationWithBundleIdentifier bundleId=" << bundleId
                      << "path=" << entry << "runningCount=" << running.size() << "mainThread=" << onMainThread();
    auto complete = [bundleId, entry](bool ok, qint64 pid, const QString& error) {
        qInfo().noquote() << "MacPermissions: openApplicationWithBundleIdentifier completion" << "ok=" << ok
                          << "requested=" << bundleId << "openedBundle=" << (ok ? bundleId : QString())
                          << "pid=" << pid << "error=" << error << "path=" << entry;
    };
    // A running instance is brought to the front where the window manager
    // lists its windows. One without a listed window is left as it is: a
    // launch would start a second copy.
    for (qint64 pid : running) {
        if (DesktopApps::activateWindowOf(pid)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [complete, pid] { complete(true, pid, QString()); },
                Qt::QueuedConnection);
            return true;
        }
    }
    if (!running.isEmpty()) {
        const qint64 pid = running.first();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [complete, pid] { complete(false, pid, QStringLiteral("running, no window of it is listed")); },
            Qt::QueuedConnection);
        return true;
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [complete] { complete(false, 0, QStringLiteral("gio not found")); },
            Qt::QueuedConnection);
        return true;
    }
    startLogged(gio, {QStringLiteral("launch"), entry},
                [complete](bool ok, const QString& error) { complete(ok, 0, error); });
    return true;
}

QString runningAppPath()
{
    return Bundle::path();
}

bool hostBundleWritable()
{
    // The update replaces the folder's contents in place and removes the
    // old version: every folder in it must be writable as well.
    const QString path = runningAppPath();
    const QString denied = Bundle::unwritableFolder(path);
    const bool writable = !path.isEmpty() && denied.isEmpty();
    qInfo().noquote() << "MacPermissions: hostBundleWritable=" << writable << " path=" << path
                      << " denied=" << denied << " mainThread=" << onMainThread();
    return writable;
}

QStringList repairArguments(const QString& bundlePath, const QString& owner, const QString& group)
{
    // The script is fixed; the owner and the path arrive as positional
    // parameters, so no character of them is ever read by the shell.
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("/bin/chown -R -- \"$1\" \"$2\" && /bin/chmod -R u+w -- \"$2\""),
            QStringLiteral("tavrinel-repair"), owner + QLatin1Char(':') + group, bundlePath};
}

bool ensureHostBundleWritable()
{
    activateApp();
    if (hostBundleWritable()) {
        qInfo() << "MacPermissions: ensureHostBundleWritable already writable";
        return true;
    }
    const QString path = runningAppPath();
    // Who owns the bundle afterwards is decided here, as the user, not inside
    // the elevated command (which runs as root).
    QString owner = QString::number(::geteuid());
    QString group = QString::number(::getegid());
    if (const passwd* pw = ::getpwuid(::geteuid())) {
        owner = QString::fromLocal8Bit(pw->pw_name);
        group = QString::number(pw->pw_gid);
        if (const struct group* gr = ::getgrgid(pw->pw_gid))
            group = QString::fromLocal8Bit(gr->gr_name);
    }
    const QStringList arguments = repairArguments(path, owner, group);
    qInfo().noquote() << "MacPermissions: ensureHostBundleWritable run AppleScript admin chown path=" << path
                      << " sourceChars=" << arguments.join(QLatin1Char(' ')).size();
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        qWarning() << "MacPermissions: ensureHostBundleWritable AppleScript alloc failed";
        return hostBundleWritable();
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(pkexec, arguments);
    // The authentication dialog is modal for the program, as designed.
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || process.error() == QProcess::FailedToStart) {
        const QString message = QString::fromLocal8Bit(process.readAllStandardError()).trimmed().left(400);
        qWarning().noquote() << "MacPermissions: ensureHostBundleWritable AppleScript failed number="
                             << process.exitCode() << " message=" << (message.isEmpty() ? process.errorString() : message);
    } else {
        qInfo() << "MacPermissions: ensureHostBundleWritable AppleScript ok";
    }
    return hostBundleWritable();
}

} // namespace MacPermissions
