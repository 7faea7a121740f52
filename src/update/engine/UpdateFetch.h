#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class HttpClient;
class HttpReply;

// One GET of the update engine: the feed into memory, or an archive into a
// file. Addresses must pass Appcast::isAllowedUrl. Redirects are followed
// here, not by the network stack (whose verified chains of two or more hops
// end without a body): each target is resolved against the address it came
// from and must pass the same rule, at most kMaxRedirects of them, never one
// already visited, never from https to anything else. Any other answer that
// is not a success fails as soon as its status arrives. The body is capped;
// an archive must have exactly its announced length (the final answer's: a
// redirect's own length does not count); the transfer is aborted when no
// byte arrives for the stall limit. No answer holds more than
// kReadBufferBytes unread. A download that does not finish leaves no file.
// Errors name the address only as Logger::loggableUrl gives it.
class UpdateFetch : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int totalTimeoutMs = 0;      // 0: none
        int stallTimeoutMs = 60000;  // no bytes for this long: abort
        qint64 maxBytes = 0;         // the body may not be longer (0: no cap)
        qint64 exactLength = -1;     // the body must be exactly this long (-1: any)
        QString filePath;            // empty: keep the body in memory
    };

    static constexpr int kMaxRedirects = 5;
    // The most of an answer the network stack holds unread.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    explicit UpdateFetch(HttpClient* http, QObject* parent = nullptr);
    ~UpdateFetch() override;

    // One fetch per object.
    void start(const QUrl& url, const Options& options);
    void abort();
    QByteArray data() const { return m_data; }

signals:
    void expectedLength(qint64 bytes);
    // One chunk of the body arrived.
    void received(qint64 bytes);
    void finished(bool ok, const QString& error);

private:
    void request(const QUrl& url);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void followRedirect();
    void failWithStatus();
    void dropReply();
    void fail(const QString& error);

    HttpClient* m_http;
    QPointer<HttpReply> m_reply;
    Options m_options;
    QUrl m_url;               // the address now asked
    QList<QUrl> m_visited;    // every address asked so far
    QFile m_file;
    QByteArray m_data;
    qint64 m_total = 0;
    QTimer m_stall;
    QTimer m_deadline;
    bool m_done = false;
};
