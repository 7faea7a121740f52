#include "core/network/QtHttpTransport.h"

#include "core/HttpReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

class QtHttpReply final : public HttpReply
{
public:
    QtHttpReply(QNetworkReply* reply, QObject* parent) : HttpReply(parent), m_reply(reply)
    {
        reply->setParent(this);
        connect(reply, &QNetworkReply::metaDataChanged, this, &HttpReply::metaDataChanged);
        connect(reply, &QNetworkReply::readyRead, this, &HttpReply::readyRead);
        connect(reply, &QNetworkReply::uploadProgress, this, &HttpReply::uploadProgress);
        connect(reply, &QNetworkReply::finished, this, &HttpReply::finished);
    }

    bool isFinished() const override { return m_reply->isFinished(); }
    int status() const override { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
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
    int error() const override { return int(m_reply->error()); }
    QString errorString() const override { return m_reply->errorString(); }
    QByteArray readAll() override { return m_reply->readAll(); }
    void abort() override { m_reply->abort(); }

private:
    QNetworkReply* const m_reply;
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
    if (request.readBufferBytes > 0)
        reply->setReadBufferSize(request.readBufferBytes);
    return new QtHttpReply(reply, &m_manager);
}
