#include "core/network/QtHttpTransport.h"

#include "core/HttpReply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// What the read buffer holds beyond a reply's cap, at the least.
constexpr qint64 kReadSlackBytes = 256 * 1024;

class QtHttpReply final : public HttpReply
{
public:
    // maxBodyBytes > 0: the caller reads once the reply finished, and a body
    // larger than that ends it.
    QtHttpReply(QNetworkReply* reply, qint64 maxBodyBytes, QObject* parent)
        : HttpReply(parent), m_reply(reply), m_maxBodyBytes(maxBodyBytes)
    {
        reply->setParent(this);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            if (!outgrown())
                emit metaDataChanged();
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            if (!outgrown())
                emit readyRead();
        });
        connect(reply, &QNetworkReply::uploadProgress, this, &HttpReply::uploadProgress);
        connect(reply, &QNetworkReply::finished, this, &HttpReply::finished);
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
    QByteArray readAll() override { return m_tooLarge ? QByteArray() : m_reply->readAll(); }
    void abort() override
    {
        if (!m_tooLarge)
            m_reply->abort();
    }

private:
    // The stack reads no further than its read buffer, which holds a little
    // more than the cap (it may stop short of a full buffer), so an outgrown
    // body is found before much more of it arrives. It is not aborted: Qt
    // reads on behind an abort; held at its full buffer, the request ends
    // when its owner lets the reply go.
    bool outgrown()
    {
        if (m_tooLarge || m_maxBodyBytes <= 0)
            return m_tooLarge;
        const std::optional<qint64> announced = contentLength();
        if (m_reply->bytesAvailable() <= m_maxBodyBytes && (!announced || *announced <= m_maxBodyBytes))
            return false;
        m_tooLarge = true;
        qWarning().noquote().nospace() << "QtHttpTransport: answer larger than " << m_maxBodyBytes
                                       << " bytes, request ended";
        m_reply->disconnect(this);
        emit finished();
        return true;
    }

    QNetworkReply* const m_reply;
    const qint64 m_maxBodyBytes;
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
    // Before control returns to the event loop, so before any byte is read.
    const qint64 maxBody = request.readBufferBytes > 0 ? 0 : request.maxBodyBytes;
    if (request.readBufferBytes > 0)
        reply->setReadBufferSize(request.readBufferBytes);
    else if (maxBody > 0)
        reply->setReadBufferSize(maxBody + qMax(maxBody / 4, kReadSlackBytes));
    return new QtHttpReply(reply, maxBody, &m_manager);
}
