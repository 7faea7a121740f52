/*
 * Sends analytics events and crash reports to a PostHog batch endpoint from one worker thread.
 * track and pickUpReports build events with makeEvent and append them to a bounded queue that a
 * mutex guards. The worker's run loop wakes each flush interval, or sooner on request. On waking,
 * flush takes batches from the front and posts them with an HttpClient made in that thread, then
 * removes a sent or rejected report or puts failed events back with a count. initialize must
 * succeed before track keeps anything. shutdown sets a deadline, wakes the worker for one last
 * pass and joins it.
 */
#include "core/PostHogClient.h"

#include "core/HttpClient.h"
#include "core/HttpReply.h"
#include "core/PostHogCrashHandler.h"
#include "platform/linux/WholeFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace PostHog {

namespace {

// The oldest files by name beyond this count are removed at each pickUpReports.
constexpr int kMaxKeptReports = 5;
// A report found under this name is renamed to a unique crash-*.report at the next pickUpReports,
// which frees the name.
const QString kPendingName = QStringLiteral("pending_crash.txt");

// Converted to UTC first, so Qt writes the time with a trailing "Z".
std::string isoTime(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

QString urlForLog(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

// attempts counts failed posts of this event; reportFile is removed once the post is sent or
// rejected.
struct Pending {
    nlohmann::json event;
    int attempts = 0;
    QString reportFile;  // a crash report, removed once the service took it
};

// Rejected is not retried; Failed puts the batch back, or drops it at shutdown.
enum class SendResult { Sent, Rejected, Failed };

} // namespace

struct Client::Impl {
    Config cfg;
    QString dataDir;
    QString distinctId;
    QUrl batchUrl;

    // Guards queue, the flags and stopDeadline; cfg, dataDir, distinctId and batchUrl are set
    // before the worker starts and are read without it.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Pending> queue;
    bool initialized = false;
    bool shutDown = false;
    bool stopRequested = false;
    bool flushRequested = false;
    bool dropOnStop = false;
    // Stays Forever until shutdown, so stopDeadlinePassed is false before then.
    QDeadlineTimer stopDeadline{QDeadlineTimer::Forever};  // set by shutdown
    std::unique_ptr<QThread> worker;

    bool stopDeadlinePassed() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stopRequested && stopDeadline.hasExpired();
    }

    // Checked on every call, so an opt_out file created while running takes effect at the next
    // track or flush.
    bool enabled() const
    {
        return cfg.enabled && !QFileInfo::exists(dataDir + QStringLiteral("/opt_out"));
    }

    void enqueue(Pending p)
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(p));
        int dropped = 0;
        // The oldest go first, and the bound is at least 1; e.g. with maxQueuedEvents 100 and 100
        // queued, a push makes 101 and drops one from the front.
        while (int(queue.size()) > qMax(1, cfg.maxQueuedEvents)) {
            queue.pop_front();
            ++dropped;
        }
        if (dropped > 0)
            qWarning() << "PostHogClient: queue full dropped=" << dropped;
    }

    void loadDistinctId()
    {
        const QString path = dataDir + QStringLiteral("/distinct_id");
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            // At most 64 bytes are read; a missing or unparsable id is replaced by a new random
            // one. If that one cannot be written, it lasts only this run.
            const QString text = QString::fromUtf8(f.read(64)).trimmed();
            if (!QUuid::fromString(text).isNull()) {
                distinctId = text;
                return;
            }
        }
        distinctId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QString error;
        if (!WholeFile::write(path, distinctId.toUtf8(), &error))
            qWarning() << "PostHogClient: distinct id not stored path=" << path << " error=" << error;
    }

    void run()
    {
        HttpClient http;
        for (;;) {
            bool final = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers spurious wakeups and a flush requested before the wait
                // began, e.g. by crash reports queued before initialize.
                wake.wait_for(lock, std::chrono::milliseconds(qMax(1, cfg.flushIntervalMs)),
                              [this] { return stopRequested || flushRequested; });
                final = stopRequested;
                flushRequested = false;
                // With no application object left, the queue is discarded without any request.
                if (final && dropOnStop) {
                    queue.clear();
                    return;
                }
            }
            // Runs without the mutex held, so track can keep enqueueing during a slow post.
            flush(http, final);
            if (final)
                return;
        }
    }

    // One pass over the queue. At shutdown the pass has one request time
    // limit in all, and what cannot be sent is dropped.
    void flush(HttpClient& http, bool final)
    {
        // Opted out: queued events are discarded rather than kept for later.
        if (!enabled()) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!queue.empty())
                qInfo() << "PostHogClient: opted out, dropped=" << queue.size();
            queue.clear();
            return;
        }
        QDeadlineTimer deadline(QDeadlineTimer::Forever);
        if (final) {
            std::lock_guard<std::mutex> lock(mutex);
            // One deadline serves the whole final pass, so each batch below gets only the time
            // that is left.
            deadline = stopDeadline;
        }
        for (;;) {
            std::vector<Pending> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                while (!queue.empty() && int(batch.size()) < qMax(1, cfg.maxBatchEvents)) {
                    batch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
            if (batch.empty())
                return;

            const qint64 timeout = final ? deadline.remainingTime() : qint64(cfg.requestTimeoutMs);
            // Once the shutdown time is used up, the batch counts as Failed without a request
            // being made.
            const SendResult result = timeout > 0 ? post(http, batch, int(timeout)) : SendResult::Failed;
            // Sent and Rejected both remove their reports and go on to the next batch; the events
            // of a rejected batch are lost.
            if (result != SendResult::Failed) {
                for (const Pending& p : batch) {
                    if (!p.reportFile.isEmpty())
                        QFile::remove(p.reportFile);
                }
                continue;
            }
            if (final) {
                std::lock_guard<std::mutex> lock(mutex);
                qWarning() << "PostHogClient: shutdown offline, dropped=" << batch.size() + queue.size();
                queue.clear();
                return;
            }
            std::lock_guard<std::mutex> lock(mutex);
            int dropped = 0;
            // Walking backwards with push_front keeps the order: for batch a, b, c, c goes in
            // first and a ends at the front.
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                // With maxSendAttempts 3, an event is dropped at its third failure; a dropped
                // event's report file stays and is read again on a later run.
                if (++it->attempts >= qMax(1, cfg.maxSendAttempts)) {
                    ++dropped;
                    continue;
                }
                queue.push_front(std::move(*it));
            }
            if (dropped > 0)
                qWarning() << "PostHogClient: gave up after retries dropped=" << dropped;
            // One failure ends the pass, so later batches wait for the next wakeup instead of
            // failing in a row.
            return;  // the rest waits for the next flush
        }
    }

    SendResult post(HttpClient& http, const std::vector<Pending>& batch, int timeoutMs)
    {
        nlohmann::json events = nlohmann::json::array();
        for (const Pending& p : batch)
            events.push_back(p.event);
        const nlohmann::json body = {
            {"api_key", cfg.apiKey},
            {"batch", events},
            {"sent_at", isoTime(QDateTime::currentDateTimeUtc())},
        };
        // The replace handler swaps invalid UTF-8 in strings for a replacement character instead
        // of throwing.
        const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

        OutgoingRequest request(batchUrl);
        request.setHeader("Content-Type", "application/json");
        request.setHeader("User-Agent", QString::fromStdString(cfg.name + "/" + cfg.version).toLatin1());
        HttpReply* reply = http.post(request, QByteArray::fromStdString(text));
        // Ends at the request's own limit, or when a shutdown's time is up
        // while a regular flush is still waiting.
        const QDeadlineTimer own(qMax(1, timeoutMs));
        // This thread's events run in this local loop until the reply finishes or the tick quits
        // it.
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (own.hasExpired() || stopDeadlinePassed())
                loop.quit();
        });
        QObject::connect(reply, &HttpReply::finished, &loop, &QEventLoop::quit);
        // The polling interval is clamped to 1–50 ms: a 10000 ms timeout polls every 50 ms, a 20
        // ms one every 20 ms.
        tick.start(qBound(1, timeoutMs, 50));
        // The loop runs only while the reply is still unfinished, so it never waits on a finish
        // that already happened.
        if (!reply->isFinished())
            loop.exec();
        const bool timedOut = !reply->isFinished();
        if (timedOut)
            reply->abort();
        const int status = reply->status();
        const int error = reply->error();
        // A batch counts as sent only when its answer came whole.
        const bool sent = !timedOut && reply->succeeded();
        // Status and error are copied first, because the reply is deleted here.
        delete reply;

        if (sent) {
            qInfo() << "PostHogClient: batch sent events=" << batch.size() << " status=" << status;
            return SendResult::Sent;
        }
        qWarning() << "PostHogClient: batch failed events=" << batch.size() << " status=" << status
                   << " error=" << int(error) << " timedOut=" << timedOut << " url=" << urlForLog(batchUrl);
        // A refusal of the batch itself will not change on a retry.
        if (!timedOut && status >= 400 && status < 500 && status != 408 && status != 429)
            return SendResult::Rejected;
        return SendResult::Failed;
    }

    void pickUpReports(const QString& dir)
    {
        QDir d(dir);
        const QString pending = d.filePath(kPendingName);
        if (QFileInfo::exists(pending)) {
            // The millisecond time plus eight random characters keep names unique and let them
            // sort by time.
            const QString kept = d.filePath(QStringLiteral("crash-%1-%2.report")
                                                .arg(QDateTime::currentMSecsSinceEpoch())
                                                .arg(QUuid::createUuid().toString(QUuid::Id128).left(8)));
            if (!QFile::rename(pending, kept))
                qWarning() << "PostHogClient: crash report not taken path=" << pending;
        }
        QFile::remove(pending + QStringLiteral(".tmp"));

        // Names of equal-length timestamps sort oldest first; e.g. with 7 reports the 2 oldest are
        // removed.
        QStringList reports = d.entryList({QStringLiteral("crash-*.report")}, QDir::Files, QDir::Name);
        while (reports.size() > kMaxKeptReports)
            QFile::remove(d.filePath(reports.takeFirst()));
        if (!enabled())
            return;  // kept for a run that may send them
        int queued = 0;
        for (const QString& name : reports) {
            const QString path = d.filePath(name);
            QFile f(path);
            CrashHandler::Report report;
            // At most 1 MiB is read, and a report that cannot be parsed is deleted so it is not
            // tried again.
            if (!f.open(QIODevice::ReadOnly) || !CrashHandler::parse(f.read(1024 * 1024), &report)) {
                qWarning() << "PostHogClient: unreadable crash report removed chars=" << name.size();
                f.close();
                QFile::remove(path);
                continue;
            }
            nlohmann::json props = nlohmann::json::object();
            for (const auto& [key, value] : report.metadata)
                props[key] = value;
            props["signal"] = std::to_string(report.signal);
            props["signal_name"] = CrashHandler::signalName(report.signal).toStdString();
            props["log_tail"] = QString::fromUtf8(report.logTail).toStdString();
            // A missing time (0 or less) falls back to the current time.
            const QDateTime crashedAt = report.time > 0
                ? QDateTime::fromSecsSinceEpoch(report.time, Qt::UTC)
                : QDateTime::currentDateTimeUtc();
            Pending p;
            p.event = makeEvent("crash", props, crashedAt);
            p.reportFile = path;
            enqueue(std::move(p));
            ++queued;
        }
        // If the worker is not started yet, the flag stays set and its first wait returns at once.
        if (queued > 0) {
            qInfo() << "PostHogClient: crash reports queued=" << queued;
            std::lock_guard<std::mutex> lock(mutex);
            flushRequested = true;
            wake.notify_all();
        }
    }

    nlohmann::json makeEvent(const std::string& name, const nlohmann::json& properties,
                             const QDateTime& when) const
    {
        // Properties that are not an object become {}; each event gets a new uuid.
        return nlohmann::json{
            {"event", name},
            {"distinct_id", distinctId.toStdString()},
            {"properties", properties.is_object() ? properties : nlohmann::json::object()},
            {"timestamp", isoTime(when)},
            {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
        };
    }
};

Client::Client(Config config) : d(std::make_unique<Impl>())
{
    d->cfg = std::move(config);
    d->dataDir = QString::fromStdString(d->cfg.dataDir.empty() ? defaultDataDir(d->cfg.name) : d->cfg.dataDir);
}

Client::~Client()
{
    shutdown();
}

bool Client::initialize()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->initialized)
            return true;
        // After shutdown the client cannot be started again.
        if (d->shutDown)
            return false;
    }
    if (d->cfg.apiKey.empty()) {
        qWarning() << "PostHogClient: no api key";
        return false;
    }
    QUrl host(QString::fromStdString(d->cfg.host).trimmed());
    if (!host.isValid() || host.host().isEmpty()
        || (host.scheme() != QLatin1String("https") && host.scheme() != QLatin1String("http"))) {
        qWarning() << "PostHogClient: host is not an http(s) URL chars=" << d->cfg.host.size();
        return false;
    }
    QString path = host.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    host.setPath(path + QStringLiteral("/batch/"));
    host.setQuery(QString());
    host.setFragment(QString());
    d->batchUrl = host;

    // A failure is only logged; loadDistinctId then cannot store the id it makes.
    if (!QDir().mkpath(d->dataDir))
        qWarning() << "PostHogClient: data folder not made path=" << d->dataDir;
    d->loadDistinctId();

    std::lock_guard<std::mutex> lock(d->mutex);
    d->initialized = true;
    // The worker starts under the lock, so its first wait sees initialized already set.
    d->worker.reset(QThread::create([this] { d->run(); }));
    d->worker->setObjectName(QStringLiteral("PostHogClient"));
    d->worker->start();
    return true;
}

bool Client::isEnabled() const
{
    return d->enabled();
}

std::string Client::getDistinctId() const
{
    return d->distinctId.toStdString();
}

void Client::track(const std::string& event, const nlohmann::json& properties)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Events before initialize, after shutdown, or while opted out are dropped without notice.
        if (!d->initialized || d->shutDown)
            return;
    }
    if (!d->enabled())
        return;
    Pending p;
    p.event = d->makeEvent(event, properties, QDateTime::currentDateTimeUtc());
    d->enqueue(std::move(p));
}

void Client::setCrashMetadata(const std::map<std::string, std::string>& metadata)
{
    CrashHandler::setMetadata(metadata);
}

void Client::setLogFile(const std::string& path, int lines)
{
    CrashHandler::setLogFile(path, lines);
}

std::string Client::defaultDataDir(const std::string& name)
{
    // On Linux this is usually ~/.local/share/<name>/analytics.
    return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
            + QString::fromStdString(name) + QStringLiteral("/analytics"))
        .toStdString();
}

std::string Client::getDefaultCrashDir(const std::string& name)
{
    return defaultDataDir(name) + "/crashes";
}

bool Client::installCrashHandler(const std::string& crashDir)
{
    const QString dir = QString::fromStdString(crashDir);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        qWarning() << "PostHogClient: crash folder not usable path=" << dir;
        return false;
    }
    // Reports from an earlier crash are moved aside before the handler is installed, so a new
    // crash can write the pending name again.
    d->pickUpReports(dir);
    if (!CrashHandler::install(dir)) {
        qWarning() << "PostHogClient: crash handler not installed, path too long";
        return false;
    }
    return true;
}

void Client::shutdown()
{
    std::unique_ptr<QThread> worker;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->shutDown)
            return;
        d->shutDown = true;
        d->stopRequested = true;
        // The final pass gets at most one request timeout from this moment, in all.
        d->stopDeadline = QDeadlineTimer(qMax(1, d->cfg.requestTimeoutMs));
        // Past the application object there is no event loop to send with.
        d->dropOnStop = QCoreApplication::instance() == nullptr;
        worker = std::move(d->worker);
        d->wake.notify_all();
    }
    // The join happens outside the lock, so the worker can still take the mutex; the destructor's
    // second call returns at once.
    if (worker)
        worker->wait();
}

} // namespace PostHog
