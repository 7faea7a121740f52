/*
 * Wraps the analytics client in a process-wide object guarded by one mutex. start builds and
 * initializes the client once from the configured key and host, installs its crash handler,
 * attaches the log file and records app_started. track forwards events and updates crash metadata
 * while a client exists and shutdown has not run. shutdown marks the object stopped, then ends the
 * client outside the lock. A missing key or a failed initialization leaves no client, so each
 * later track is skipped instead of failing.
 */
#include "core/Analytics.h"

#include "core/Config.h"
#include "core/Logger.h"
#include "core/PostHogClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QUrl>

namespace {

const char kCrashName[] = "Tavrinel";

bool pendingCrashExists(const QString& dir)
{
    return QFileInfo::exists(QDir(dir).filePath(QStringLiteral("pending_crash.txt")));
}

} // namespace

Analytics* Analytics::instance()
{
    static Analytics s_instance;
    return &s_instance;
}

Analytics::Analytics() = default;

Analytics::~Analytics() = default;

void Analytics::setRequestTimeout(int ms)
{
    QMutexLocker lock(&m_mutex);
    // Values below 1 are raised to 1, so 0 or a negative limit gives a 1 ms timeout. Only a client
    // built by a later start reads it.
    m_requestTimeoutMs = qMax(1, ms);
}

void Analytics::start()
{
    QString version;
    {
        QMutexLocker lock(&m_mutex);
        if (m_started) {
            qInfo() << "Analytics: start skipped already started stopped=" << m_stopped;
            return;
        }
        // Set before any check can fail, so a start with an empty key or a failed initialization
        // is never retried by a second call.
        m_started = true;

        const QString apiKey = Config::posthogApiKey();
        const QString host = Config::posthogHost();
        version = QCoreApplication::applicationVersion();
        qInfo() << "Analytics: start apiKeyChars=" << apiKey.size()
                << " host=" << QUrl(host).toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                << " version=" << version;
        if (apiKey.isEmpty()) {
            qWarning() << "Analytics: empty api key, initialize skipped";
            return;
        }

        PostHog::Config config;
        config.apiKey = apiKey.toStdString();
        config.name = kCrashName;
        config.version = version.toStdString();
        config.host = host.toStdString();
        config.flushIntervalMs = 30000;
        config.enabled = true;
        // Read while the lock is held, so a concurrent setRequestTimeout lands wholly before or
        // after this start.
        config.requestTimeoutMs = m_requestTimeoutMs;
        auto client = std::make_unique<PostHog::Client>(config);
        // On failure the local client is destroyed at return, and m_client stays empty.
        if (!client->initialize()) {
            qWarning() << "Analytics: initialize failed enabled=" << client->isEnabled();
            return;
        }
        qInfo() << "Analytics: initialized enabled=" << client->isEnabled()
                << " distinctIdChars=" << client->getDistinctId().size();

        const std::string crashDir = PostHog::Client::getDefaultCrashDir(kCrashName);
        const QString crashDirText = QString::fromStdString(crashDir);
        qInfo() << "Analytics: crash dir=" << crashDirText
                << " pendingCrashExists=" << pendingCrashExists(crashDirText);
        client->installCrashHandler(crashDir);
        qInfo() << "Analytics: installCrashHandler done pendingAfter=" << pendingCrashExists(crashDirText);

        const QString logPath = Logger::filePath();
        if (!logPath.isEmpty()) {
            // The path is converted with the file system's encoding rather than UTF-8, so the
            // client gets the bytes the file system expects.
            client->setLogFile(QFile::encodeName(logPath).toStdString(), 50);
            qInfo() << "Analytics: setLogFile chars=" << logPath.size();
        } else {
            qWarning() << "Analytics: setLogFile skipped empty Logger path";
        }
        client->setCrashMetadata({{"app_version", version.toStdString()}});
        // The client is published only after full setup, so track never sees a half-configured
        // one.
        m_client = std::move(client);
    }
    // Called after the lock is released because track takes the same non-recursive mutex. The
    // event is skipped when no client was built.
    track(QStringLiteral("app_started"), {{QStringLiteral("version"), version}});
}

void Analytics::track(const QString& name, const QMap<QString, QString>& properties)
{
    QMutexLocker lock(&m_mutex);
    qInfo() << "Analytics: track" << name << " keys=" << properties.keys() << " stopped=" << m_stopped
            << " hasClient=" << bool(m_client);
    if (m_stopped || !m_client || !m_client->isEnabled()) {
        qInfo() << "Analytics: track skipped" << name;
        return;
    }
    nlohmann::json object = nlohmann::json::object();
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    m_client->track(name.toStdString(), object);
    // Each tracked event overwrites the crash metadata and sets last_action to itself, so a crash
    // report names the latest event.
    m_client->setCrashMetadata({{"last_action", name.toStdString()},
                                {"app_version", QCoreApplication::applicationVersion().toStdString()}});
}

void Analytics::shutdown()
{
    PostHog::Client* client = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped) {
            qInfo() << "Analytics: shutdown already done";
            return;
        }
        // Set under the lock before the client is ended, so any track that runs later is skipped,
        // and a second shutdown returns at once.
        m_stopped = true;
        qInfo() << "Analytics: shutdown hasClient=" << bool(m_client);
        // The pointer is borrowed, not moved out, so m_client still owns the client while it shuts
        // down and afterwards.
        client = m_client.get();
    }
    if (client) {
        // Outside the lock: a concurrent track sees `stopped` and never waits on the network.
        client->shutdown();
        qInfo() << "Analytics: client shutdown finished";
    }
}
