#include "update/engine/UpdateFetch.h"

#include "core/HttpClient.h"
#include "core/HttpReply.h"
#include "core/Logger.h"
#include "update/engine/Appcast.h"

#include <QDebug>

namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

UpdateFetch::UpdateFetch(HttpClient* http, QObject* parent) : QObject(parent), m_http(http)
{
    m_stall.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] { fail(QStringLiteral("no data for the stall limit")); });
    connect(&m_deadline, &QTimer::timeout, this, [this] { fail(QStringLiteral("time limit reached")); });
}

UpdateFetch::~UpdateFetch()
{
    dropReply();
    // Still open, the download never finished: a part of an archive is of no use.
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
}

void UpdateFetch::start(const QUrl& url, const Options& options)
{
    m_options = options;
    m_url = url;
    m_visited = {url};
    if (!Appcast::isAllowedUrl(url)) {
        QMetaObject::invokeMethod(this, [this] { fail(QStringLiteral("address not allowed")); }, Qt::QueuedConnection);
        return;
    }
    if (!options.filePath.isEmpty()) {
        m_file.setFileName(options.filePath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
            const QString why = QStringLiteral("cannot write the download: ") + m_file.errorString();
            QMetaObject::invokeMethod(this, [this, why] { fail(why); }, Qt::QueuedConnection);
            return;
        }
    }
    // Queued before the request starts, so that it comes before anything of the answer.
    if (m_options.exactLength >= 0)
        QMetaObject::invokeMethod(
            this, [this] { if (!m_done) emit expectedLength(m_options.exactLength); }, Qt::QueuedConnection);
    if (m_options.totalTimeoutMs > 0)
        m_deadline.start(m_options.totalTimeoutMs);
    request(url);
}

void UpdateFetch::request(const QUrl& url)
{
    OutgoingRequest out(url);
    out.redirects = OutgoingRequest::Redirects::Manual;
    // Read as it arrives: the stack holds no more than this of any answer,
    // an endless page included, nor of one let go of (Qt 6.4 reads on
    // behind an abort).
    out.readBufferBytes = kReadBufferBytes;
    HttpReply* reply = m_http->get(out);
    m_reply = reply;
    // A reply may still signal after the fetch let go of it (Qt sends one more
    // metaDataChanged after finished on a redirect): only the live one counts.
    const auto live = [this, reply](void (UpdateFetch::*handler)()) {
        return [this, reply, handler] {
            if (!m_done && reply == m_reply)
                (this->*handler)();
        };
    };
    connect(reply, &HttpReply::metaDataChanged, this, live(&UpdateFetch::onMetaData));
    connect(reply, &HttpReply::readyRead, this, live(&UpdateFetch::onReadyRead));
    connect(reply, &HttpReply::finished, this, live(&UpdateFetch::onFinished));
    m_stall.start(m_options.stallTimeoutMs);
}

void UpdateFetch::onMetaData()
{
    // The address is all a redirect has to say: its page, which may never
    // end, is not waited for.
    if (isRedirect(m_reply->status()) && !m_reply->redirectTarget().isEmpty()) {
        followRedirect();
        return;
    }
    // Any other answer that is not a success is final with its status line:
    // its page, which may never end, says nothing of the one asked for.
    if (m_reply->status() != 0 && !isSuccess(m_reply->status())) {
        failWithStatus();
        return;
    }
    const std::optional<qint64> length = m_reply->contentLength();
    if (!length)
        return;
    const qint64 announced = *length;
    if (m_options.exactLength >= 0 && announced != m_options.exactLength) {
        fail(QStringLiteral("length %1 differs from the expected %2").arg(announced).arg(m_options.exactLength));
        return;
    }
    if (m_options.maxBytes > 0 && announced > m_options.maxBytes) {
        fail(QStringLiteral("body too large"));
        return;
    }
    if (m_options.exactLength < 0)
        emit expectedLength(announced);
}

void UpdateFetch::abort()
{
    fail(QStringLiteral("aborted"));
}

void UpdateFetch::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty())
        return;
    m_stall.start(m_options.stallTimeoutMs);
    // A redirect's or an error's page is neither kept nor counted.
    if (!isSuccess(m_reply->status()))
        return;
    m_total += chunk.size();
    const qint64 cap = m_options.exactLength >= 0 ? m_options.exactLength : m_options.maxBytes;
    if (cap > 0 && m_total > cap) {
        fail(QStringLiteral("body longer than %1 bytes").arg(cap));
        return;
    }
    if (m_file.isOpen()) {
        if (m_file.write(chunk) != chunk.size()) {
            fail(QStringLiteral("cannot write the download: ") + m_file.errorString());
            return;
        }
    } else {
        m_data.append(chunk);
    }
    emit received(chunk.size());
}

void UpdateFetch::onFinished()
{
    if (m_done || !m_reply)
        return;
    onReadyRead();
    if (m_done)
        return;
    const int status = m_reply->status();
    if (isRedirect(status) && !m_reply->redirectTarget().isEmpty()) {
        followRedirect();
        return;
    }
    if (!m_reply->succeeded()) {
        failWithStatus();
        return;
    }
    if (m_options.exactLength >= 0 && m_total != m_options.exactLength) {
        fail(QStringLiteral("length %1 differs from the expected %2").arg(m_total).arg(m_options.exactLength));
        return;
    }
    if (m_file.isOpen()) {
        if (!m_file.flush()) {
            fail(QStringLiteral("cannot write the download: ") + m_file.errorString());
            return;
        }
        m_file.close();
    }
    m_done = true;
    dropReply();
    m_stall.stop();
    m_deadline.stop();
    emit finished(true, QString());
}

// Never the network stack's own text: it carries the whole address, with its
// user info and query (credentials, signed download keys). An answer that is
// not a success says it all; else the transfer broke.
void UpdateFetch::failWithStatus()
{
    const int status = m_reply->status();
    const QString what = status != 0 && !isSuccess(status)
        ? QStringLiteral("HTTP status %1 %2").arg(status).arg(m_reply->reasonPhrase()).trimmed()
        : QStringLiteral("network error %1").arg(m_reply->error());
    fail(what + QStringLiteral(" from ") + Logger::loggableUrl(m_url));
}

void UpdateFetch::followRedirect()
{
    const QUrl target = m_url.resolved(m_reply->redirectTarget());
    if (!Appcast::isAllowedUrl(target))
        fail(QStringLiteral("redirect to an address that is not allowed: ") + Logger::loggableUrl(target));
    else if (isHttps(m_url) && !isHttps(target))
        fail(QStringLiteral("redirect from https to ") + Logger::loggableUrl(target));
    else if (m_visited.contains(target))
        fail(QStringLiteral("redirect loop back to ") + Logger::loggableUrl(target));
    else if (m_visited.size() > kMaxRedirects)
        fail(QStringLiteral("more than %1 redirects from %2").arg(kMaxRedirects).arg(Logger::loggableUrl(m_visited.first())));
    if (m_done)
        return;
    dropReply();
    m_url = target;
    m_visited.append(target);
    qInfo() << "UpdateFetch: redirected to" << Logger::loggableUrl(target);
    request(target);
}

// Let go of the reply before anything else, so that nothing it still sends arrives here.
void UpdateFetch::dropReply()
{
    if (!m_reply)
        return;
    HttpReply* reply = m_reply;
    m_reply.clear();
    reply->disconnect(this);
    // Going ends the request; an abort now would race the stack's own report
    // of an error status, which then warns of a second error.
    reply->deleteLater();
}

void UpdateFetch::fail(const QString& error)
{
    if (m_done)
        return;
    m_done = true;
    dropReply();
    m_stall.stop();
    m_deadline.stop();
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
    m_data.clear();
    emit finished(false, error);
}
