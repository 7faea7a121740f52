#include "core/network/QtHttpTransport.h"

#include "core/HttpReply.h"
#include "core/network/ReceivedBody.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Qt's read buffer for an answer counted as it arrives: all that Qt reads
// ahead of the count. Each refill waits for a turn of both threads' event
// loops, so a smaller one slows a large answer down (at 1 MiB a 64 MiB
// answer took over 10 s on a loaded machine under the sanitizers).
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;

class QtHttpReply final : public HttpReply
{
public:
    // maxBodyBytes > 0: the answer is taken from Qt as it arrives, counted
    // and kept here, and one larger than that ends the request. Otherwise
    // Qt's read buffer holds what the caller has not read.
    QtHttpReply(QNetworkReply* reply, qint64 maxBodyBytes, QObject* parent)
        : HttpReply(parent), m_reply(reply), m_maxBodyBytes(maxBodyBytes)
    {
        reply->setParent(this);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (m_maxBodyBytes > 0 && announcedTooLarge())
                endTooLarge();
            else
                emit metaDataChanged();
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            if (takeArrived())
                emit readyRead();
        });
        connect(reply, &QNetworkReply::uploadProgress, this, &HttpReply::uploadProgress);
        connect(reply, &QNetworkReply::finished, this, [this] {
            if (takeArrived())
                emit finished();
        });
    }

    bool isFinished() const override { return m_tooLarge || m_reply->isFinished(); }
    int status() const override
    {
        return m_tooLarge ? 0 : m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    QString reasonPhrase() const override
    {
        return QString::fromLatin1(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    }
    std::optional<qint64> contentLength() const override
    {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return std::nullopt;
        return length.toLongLong();
    }
    QUrl redirectTarget() const override
    {
        return m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    }
    int error() const override { return m_tooLarge ? kAnswerTooLarge : int(m_reply->error()); }
    QString errorString() const override
    {
        return m_tooLarge ? QStringLiteral("the answer is larger than %1 bytes").arg(m_maxBodyBytes)
                          : m_reply->errorString();
    }
    QByteArray readAll() override { return m_maxBodyBytes > 0 ? m_body.takeAll() : m_reply->readAll(); }
    void abort() override
    {
        if (m_tooLarge)
            return;
        // As Qt's own buffer on an abort: what arrived goes.
        m_body.clear();
        m_reply->abort();
    }

private:
    bool announcedTooLarge() const
    {
        const std::optional<qint64> announced = contentLength();
        return announced && *announced > m_maxBodyBytes;
    }

    // Drains Qt's read buffer into the body, so that Qt reads on; false once
    // the body passed its cap (the request is ended then).
    bool takeArrived()
    {
        if (m_maxBodyBytes <= 0)
            return true;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(kReadBufferBytes);
            if (m_body.size() + chunk.size() > m_maxBodyBytes) {
                endTooLarge();
                return false;
            }
            m_body.append(chunk.constData(), chunk.size());
        }
        return true;
    }

    // Aborted, Qt closes the connection and reads nothing more (held unread
    // instead, it would read a full buffer on and keep the connection until
    // the owner lets go of the reply).
    void endTooLarge()
    {
        m_tooLarge = true;
        m_body.clear();
        qWarning().noquote().nospace() << "QtHttpTransport: answer larger than " << m_maxBodyBytes
                                       << " bytes, request ended";
        m_reply->disconnect(this);
        m_reply->abort();
        emit finished();
    }

    QNetworkReply* const m_reply;
    const qint64 m_maxBodyBytes;
    ReceivedBody m_body;
    bool m_tooLarge = false;
};

QNetworkRequest::RedirectPolicy policy(OutgoingRequest::Redirects redirects)
{
    switch (redirects) {
    case OutgoingRequest::Redirects::SameOrigin:
        return QNetworkRequest::SameOriginRedirectPolicy;
    case OutgoingRequest::Redirects::Manual:
        return QNetworkRequest::ManualRedirectPolicy;
    case OutgoingRequest::Redirects::NoLessSafe:
        break;
    }
    return QNetworkRequest::NoLessSafeRedirectPolicy;
}

} // namespace

HttpReply* QtHttpTransport::send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                                 const QByteArray& body)
{
    QNetworkRequest out(request.url);
    for (const auto& [name, value] : request.headers)
        out.setRawHeader(name, value);
    out.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy(request.redirects));
    out.setMaximumRedirectsAllowed(request.maxRedirects);
    if (request.transferTimeoutMs > 0)
        out.setTransferTimeout(request.transferTimeoutMs);

    QNetworkReply* reply = nullptr;
    switch (operation) {
    case HttpOperation::Get:
        reply = m_manager.get(out);
        break;
    case HttpOperation::Post:
        reply = m_manager.post(out, body);
        break;
    case HttpOperation::Put:
        reply = m_manager.put(out, body);
        break;
    case HttpOperation::Custom:
        reply = m_manager.sendCustomRequest(out, verb, body);
        break;
    }
    // Qt has already started the request: its HTTP thread reads without a
    // limit until the size set here reaches it, which takes as long as this
    // thread is held up before it gets here (Qt 6.4 offers no earlier point).
    const qint64 maxBody = request.readBufferBytes > 0 ? 0 : request.maxBodyBytes;
    if (request.readBufferBytes > 0)
        reply->setReadBufferSize(request.readBufferBytes);
    else if (maxBody > 0)
        reply->setReadBufferSize(qMin(maxBody, kReadBufferBytes));
    return new QtHttpReply(reply, maxBody, &m_manager);
}
