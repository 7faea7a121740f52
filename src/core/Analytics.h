#pragma once

#include <QMap>
#include <QMutex>
#include <QString>

#include <memory>

namespace PostHog {
class Client;
}

// Usage events ("app_started", "capture", "save", "share", "sign_in",
// "update") and crash reporting through the analytics client. `main` starts
// it once and shuts it down after the event loop; everything else only
// tracks. Property values never reach the log, only their keys.
class Analytics {
public:
    static Analytics* instance();

    // The process-wide object comes from instance(); tests build their own.
    Analytics();
    ~Analytics();
    Analytics(const Analytics&) = delete;
    Analytics& operator=(const Analytics&) = delete;

    void start();
    // Queues one event and returns at once; never reports a failure.
    void track(const QString& name, const QMap<QString, QString>& properties);
    // Sends what is queued and ends the client's worker; returns after that.
    void shutdown();

    // Time limit of each request of the client; applies to the next start.
    void setRequestTimeout(int ms);

private:
    QMutex m_mutex;
    std::unique_ptr<PostHog::Client> m_client;
    bool m_started = false;
    bool m_stopped = false;
    int m_requestTimeoutMs = 10000;
};
