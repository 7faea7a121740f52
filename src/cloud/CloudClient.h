#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class AuthSession;
class HttpClient;

// The outcome of confirming an upload.
struct CloudConfirmResult
{
    QString shotId;
    QString publicUrl;
    int usedBytes = 0;
    QStringList evictedIds;
};

// Client of the product's cloud API and of the object storage behind its
// presigned addresses. Every call but the progress reports blocks in a nested
// event loop on the main thread; failures come back as an error code.
class CloudClient
{
public:
    using ProgressFunction = std::function<void(qint64 sent, qint64 total)>;

    static constexpr int kRequestTimeoutMs = 30000;
    static constexpr int kTransferTimeoutMs = 60000;
    // The whole upload: the largest PNG the encoder makes (8 MiB) at about
    // 75 kbit/s, so a server that keeps a slow trickle going still ends.
    static constexpr int kUploadTimeoutMs = 15 * 60 * 1000;
    static constexpr qint64 kProgressIntervalMs = 200;
    // A progress report unanswered this long is dropped: fifty newer ones
    // have followed it, and an API call waiting behind it for one of the
    // host's connections still has most of its own time left.
    static constexpr int kProgressReportTimeoutMs = 10000;

    CloudClient(AuthSession* session, HttpClient* http);

    // Shorter limits for tests: the whole authorised call, how long the
    // upload may go without moving a byte, the whole upload, and a progress
    // report.
    void setTimeouts(int requestMs, int transferMs, int uploadMs = kUploadTimeoutMs,
                     int progressReportMs = kProgressReportTimeoutMs);

    bool authorizedJson(const QString& method, const QString& path, const QByteArray& body, QByteArray* reply,
                        QString* error);
    bool presignAndPut(const QByteArray& png, const QString& fileId, QString* shotId, QString* error,
                       const ProgressFunction& progress);
    void postUploadProgress(const QString& shotId, qint64 sent, qint64 total, bool done);
    bool confirm(const QString& shotId, bool publish, CloudConfirmResult* result, QString* error);
    bool uploadPrivate(const QByteArray& png, const QString& fileId, CloudConfirmResult* result, QString* error);
    bool uploadAndPublish(const QByteArray& png, const QString& fileId, QString* publicUrl, CloudConfirmResult* result,
                          QString* error, const ProgressFunction& progress);
    bool publishExisting(const QString& shotId, QString* publicUrl, QString* error);
    bool exportAccount(const QString& path, QString* error);
    bool deleteAccount(QString* error);

    // Whether a progress event is reported to the API: at the end of the
    // upload, or when the last report is older than the interval.
    static bool progressReportDue(qint64 sent, qint64 total, qint64 nowMs, qint64 lastReportMs);

private:
    friend class TestCloudClient;

    // What the progress handler of one upload keeps; it lives as long as the
    // upload's wait.
    struct PutProgress
    {
        ProgressFunction progress;
        QString shotId;
        qint64 lastReportMs = 0;
    };

    void onPutUploadProgress(PutProgress* upload, qint64 sent, qint64 total);

    AuthSession* session;
    HttpClient* http;
    int requestTimeoutMs = kRequestTimeoutMs;
    int transferTimeoutMs = kTransferTimeoutMs;
    int uploadTimeoutMs = kUploadTimeoutMs;
    int progressReportTimeoutMs = kProgressReportTimeoutMs;
};
