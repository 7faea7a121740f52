/*
 * Routes incoming tavrinel: URLs to a single running instance, and from there to the installed
 * handler. forwardToRunningInstance may wait for a replaced process to end, then claims the
 * single-instance lock; if another instance is primary, it sends that instance the URL arguments
 * and returns true. The primary listens for messages, splits them into lines and queues them in
 * pendingUrls until install sets the handler. install also writes a desktop entry that registers
 * the scheme, then replays the queued URLs once from the event loop.
 */
#include "platform/mac/MacUrlHandler.h"

#include "core/Logger.h"
#include "platform/linux/Bundle.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/ProcessExit.h"
#include "platform/linux/SingleInstance.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

namespace {

std::function<void(const QUrl&)> urlEventHandler;
bool installed = false;
QStringList pendingUrls; // arrived before install
SingleInstance* instance = nullptr;
// Set before the lock is tried, so each process makes at most one claim, whatever the result.
bool claimed = false;

// Matched case-insensitively as a "tavrinel:" prefix in the command-line arguments.
const char* const kScheme = "tavrinel";
const int kForwardTimeoutMs = 3000;
// How long a relaunch waits for the instance it replaces to end.
const int kRelaunchWaitMs = 60000;

// The get-URL event of the designed platform: one URL text.
void handleUrlEvent(const QString& text)
{
    qInfo() << "MacUrlHandler: Apple Event chars=" << text.size();
    // Only the length is logged before this check; empty text reaches neither the log of the URL
    // nor the handler.
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::TolerantMode);
    // The query carries sign-in codes, and a fragment or user info may carry
    // secrets as well: none of them is logged.
    qInfo().noquote() << "MacUrlHandler: open" << Logger::loggableUrl(url);
    if (urlEventHandler) {
        // A copy, so the handler can call install and replace urlEventHandler while it runs.
        const auto handler = urlEventHandler;
        handler(url);
    }
}

void receive(const QString& message)
{
    // One message can carry several URLs, one per line, because forwardToRunningInstance joins
    // them with newlines; empty lines are skipped.
    const QStringList lines = message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (installed)
            handleUrlEvent(line);
        else
            pendingUrls.append(line);
    }
}

QStringList urlArguments(const QStringList& arguments)
{
    QStringList urls;
    const QString prefix = QLatin1String(kScheme) + QLatin1Char(':');
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(prefix, Qt::CaseInsensitive))
            urls.append(arguments.at(i));
    }
    return urls;
}

// Primary: take the lock (waiting for a replaced instance) and listen.
SingleInstance::Role claim(int waitMs)
{
    claimed = true;
    instance = new SingleInstance(QCoreApplication::instance());
    const SingleInstance::Role role = instance->claim(waitMs);
    // Received messages are connected only when this process is primary and listening succeeds.
    if (role == SingleInstance::Role::Primary && instance->listen())
        QObject::connect(instance, &SingleInstance::received, instance, &receive);
    return role;
}

} // namespace

namespace MacUrlHandler {

bool forwardToRunningInstance(const QStringList& arguments)
{
    const QStringList urls = urlArguments(arguments);
    const int waitMs = 0;
    if (qEnvironmentVariableIsSet(SingleInstance::kRelaunchWaitPidEnv)) {
        // A relaunch: the instance it replaces is still quitting, and holds
        // its key grabs until its process ends.
        const qint64 pid = qEnvironmentVariable(SingleInstance::kRelaunchWaitPidEnv).toLongLong();
        // Removed from the environment so processes started later do not inherit it.
        qunsetenv(SingleInstance::kRelaunchWaitPidEnv);
        const bool gone = ProcessExit::waitFor(pid, kRelaunchWaitMs);
        qInfo() << "MacUrlHandler: relaunch waited for pid=" << pid << " gone=" << gone;
    }
    // Once a claim has been made, the URLs are kept for this process and false is returned.
    if (claimed) {
        pendingUrls.append(urls);
        return false;
    }
    const SingleInstance::Role role = claim(waitMs);
    // Any role other than Secondary keeps the URLs in this process for install to replay.
    if (role != SingleInstance::Role::Secondary) {
        pendingUrls.append(urls);
        return false;
    }
    QString error;
    const bool sent = SingleInstance::send(urls.join(QLatin1Char('\n')).toUtf8(), kForwardTimeoutMs, &error);
    if (sent)
        qInfo() << "MacUrlHandler: forwarded to the running instance urls=" << urls.size();
    else
        qWarning().noquote() << "MacUrlHandler: the running instance did not take the URLs error=" << error;
    // True as soon as another instance holds the lock, even when sending failed.
    return true;
}

void releaseInstance()
{
    // Does nothing when no claim was made.
    if (!instance)
        return;
    instance->release();
    qInfo() << "MacUrlHandler: single-instance lock released";
}

void install(const std::function<void(const QUrl&)>& handler)
{
    urlEventHandler = handler;
    // When forwardToRunningInstance never ran, the lock is claimed here without waiting. If this
    // process is secondary, the handler is still stored, but forwarded URLs go to the other
    // instance.
    if (!claimed && claim(0) == SingleInstance::Role::Secondary)
        qWarning() << "MacUrlHandler: another instance receives the URLs";

    const QString executable = QCoreApplication::applicationFilePath();
    const QString icon = Bundle::path() + QStringLiteral("/Resources/Tavrinel.png");
    QString error;
    if (!DesktopEntry::installUrlHandler(
            QStringLiteral("tavrinel.desktop"),
            DesktopEntry::urlHandlerEntry(executable, QFileInfo::exists(icon) ? icon : QString(),
                                          QLatin1String(kScheme)),
            QLatin1String(kScheme), &error))
        qWarning().noquote() << "MacUrlHandler: desktop entry not written error=" << error;

    const bool first = !installed;
    installed = true;
    qInfo() << "MacUrlHandler: kAEGetURL installed";
    // The replay happens only on the first install; later calls only replace the handler. It is
    // queued, so install returns before any URL is handled, and the exchange empties pendingUrls
    // before the loop.
    if (first && !pendingUrls.isEmpty()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                const QStringList urls = std::exchange(pendingUrls, {});
                for (const QString& url : urls)
                    handleUrlEvent(url);
            },
            Qt::QueuedConnection);
    }
}

} // namespace MacUrlHandler
