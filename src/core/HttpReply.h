#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

// The answer to one request while it arrives. Belongs to whoever started the
// request (delete it, or deleteLater inside its own signals); lives in the
// thread of the HttpClient that made it.
class HttpReply : public QObject
{
    Q_OBJECT

public:
    // error(): the network stack's error numbers (QNetworkReply::NetworkError),
    // which log lines show as they are.
    static constexpr int kNoError = 0;
    static constexpr int kUnknownNetworkError = 99;
    // The body outgrew OutgoingRequest::maxBodyBytes (the stack's "unknown
    // content error").
    static constexpr int kAnswerTooLarge = 299;

    using QObject::QObject;

    virtual bool isFinished() const = 0;
    // The HTTP status; 0 before the headers arrived or without an answer
    // (a body too large to keep counts as none).
    virtual int status() const = 0;
    // The reason phrase of the status line ("Not Found"); empty without one.
    virtual QString reasonPhrase() const = 0;
    // The body length the headers announce, if they do.
    virtual std::optional<qint64> contentLength() const = 0;
    // Where the answer redirects to (a redirect not followed), else empty.
    virtual QUrl redirectTarget() const = 0;
    virtual int error() const = 0;
    virtual QString errorString() const = 0;
    // The body received so far and not yet read.
    virtual QByteArray readAll() = 0;
    // Ends the request at once.
    virtual void abort() = 0;

    // The answer counts: the server's own status is a success and the
    // transfer ended without error (a body cut off is no body).
    bool succeeded() const { return error() == kNoError && status() >= 200 && status() <= 299; }

signals:
    void metaDataChanged();
    void readyRead();
    void uploadProgress(qint64 sent, qint64 total);
    void finished();
};
