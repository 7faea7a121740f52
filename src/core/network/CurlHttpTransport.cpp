/*
 * Carries HTTP requests over libcurl's multi interface, driven by the Qt event loop of the thread
 * that owns the transport. send creates a CurlReply, which builds one easy handle for each hop and
 * hands it to the shared CurlEngine. The engine turns curl's socket and timer requests into
 * QSocketNotifiers and a QTimer, runs curl_multi_socket_action when they fire, passes each
 * finished transfer to its reply's transferDone, then has every reply emit its signals. Curl's
 * callbacks only buffer data and set pending flags. Redirects are followed by the reply itself,
 * one hop at a time, and curl and status errors are mapped to QNetworkReply codes.
 */
#include "core/network/CurlHttpTransport.h"

#include "core/HttpReply.h"
#include "core/network/CurlProxy.h"
#include "core/network/ReceivedBody.h"

#include <QDebug>
#include <QHash>
#include <QByteArrayList>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>

namespace {

using Error = QNetworkReply::NetworkError;

// Connections a host, as Qt's stack keeps; further requests wait for one.
constexpr long kConnectionsPerHost = 6;

// The error numbers Qt's stack gives for an answered status, so that callers
// see the same whichever stack carried the request.
int statusError(int status)
{
    // Any status below 400, including a 3xx left unfollowed, counts as success.
    if (status < 400)
        return HttpReply::kNoError;
    switch (status) {
    case 401:
        return Error::AuthenticationRequiredError;
    case 403:
        return Error::ContentAccessDenied;
    case 404:
        return Error::ContentNotFoundError;
    case 405:
        return Error::ContentOperationNotPermittedError;
    case 407:
        return Error::ProxyAuthenticationRequiredError;
    case 409:
        return Error::ContentConflictError;
    case 410:
        return Error::ContentGoneError;
    case 400:
    case 418:
        return Error::ProtocolInvalidOperationError;
    case 500:
        return Error::InternalServerError;
    case 501:
        return Error::OperationNotImplementedError;
    case 503:
        return Error::ServiceUnavailableError;
    // Unlisted statuses fall into two groups: 429 gives UnknownContentError, 502 gives
    // UnknownServerError.
    default:
        return status < 500 ? Error::UnknownContentError : Error::UnknownServerError;
    }
}

int transferError(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return Error::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Error::HostNotFoundError;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Error::ProxyNotFoundError;
    case CURLE_OPERATION_TIMEDOUT:
        return Error::TimeoutError;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Error::RemoteHostClosedError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return Error::SslHandshakeFailedError;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Error::ProtocolUnknownError;
    default:
        // Every curl code not listed here shares one generic error.
        return HttpReply::kUnknownNetworkError;
    }
}

bool isFollowedStatus(int status)
{
    // 300 and 304 are not followed; their answer is delivered as it is.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int defaultPort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && defaultPort(a) == defaultPort(b);
}

// A verb is a token: it cannot end the request line or start another.
bool isToken(const QByteArray& text)
{
    // The token characters of HTTP: letters, digits and these symbols; an empty verb is refused.
    static const QByteArray kSymbols("!#$%&'*+-.^_`|~");
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kSymbols.contains(c);
    });
}

// Certificates the program's TLS settings add are trusted here too. Given
// as a blob, they replace curl's own file, so the system's store goes with
// them; made again only when the settings change.
void trustQtsCertificates(CURL* easy)
{
    // Shared by every thread that sends; the mutex guards pem and madeFor.
    static std::mutex lock;
    static QList<QSslCertificate> madeFor;
    static QByteArray pem;
    const QList<QSslCertificate> configured = QSslConfiguration::defaultConfiguration().caCertificates();
    if (configured.isEmpty())
        return;
    const std::lock_guard<std::mutex> guard(lock);
    // The PEM text is rebuilt only when the configured list differs from the one it was made for.
    if (configured != madeFor) {
        pem.clear();
        // The system certificates go in first because the blob replaces curl's own CA file.
        for (const QSslCertificate& certificate : QSslConfiguration::systemCaCertificates() + configured)
            pem += certificate.toPem();
        madeFor = configured;
    }
    // CURL_BLOB_COPY makes curl keep its own copy, so pem may be rebuilt while this handle lives.
    curl_blob blob{pem.data(), size_t(pem.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

bool hasHeader(const OutgoingRequest& request, const char* name)
{
    for (const auto& header : request.headers) {
        // Header names compare without regard to case.
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

class CurlReply;

// One libcurl multi handle, its sockets watched by the thread's event loop.
// No curl call is made from inside curl's own callbacks: they only record,
// and replies emit once curl has returned.
class CurlEngine final : public QObject
{
public:
    CurlEngine()
    {
        // curl_global_init runs once per process, whatever number of engines is made.
        static std::once_flag initialised;
        std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
        m_timer.setSingleShot(true);
        // A timeout lets curl handle its own deadlines through CURL_SOCKET_TIMEOUT.
        connect(&m_timer, &QTimer::timeout, this, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    }
    ~CurlEngine() override;

    void add(CurlReply* reply, CURL* easy)
    {
        // The map lets drive find the reply of a finished handle.
        m_transfers.insert(easy, reply);
        curl_multi_add_handle(m_multi, easy);
    }
    void remove(CURL* easy)
    {
        // Only handles still mapped leave the multi handle, so a second remove does nothing.
        if (m_transfers.remove(easy))
            curl_multi_remove_handle(m_multi, easy);
    }
    // m_replies lists every live reply for deliver and the destructor; QPointer turns a deleted
    // one into null.
    void track(CurlReply* reply) { m_replies.append(reply); }
    void untrack(CurlReply* reply) { m_replies.removeAll(reply); }
    // Emits what the replies recorded, outside any curl call.
    void deliver();

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    void drive(curl_socket_t socket, int events);
    QSocketNotifier* notifier(curl_socket_t socket, QSocketNotifier::Type type, int events)
    {
        auto* watch = new QSocketNotifier(socket, type, this);
        // Activation drives curl for that one socket with the matching direction flag.
        connect(watch, &QSocketNotifier::activated, this, [this, socket, events] { drive(socket, events); });
        return watch;
    }
    static void drop(QSocketNotifier* watch)
    {
        if (!watch)
            return;
        // Disabled at once and deleted later, because this runs inside curl, which may be running
        // from this notifier's own signal.
        watch->setEnabled(false);
        watch->deleteLater();
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* data, void*)
    {
        auto* self = static_cast<CurlEngine*>(data);
        // CURL_POLL_REMOVE drops both notifiers; any other request creates both on first sight and
        // enables each by the direction curl asked for.
        if (what == CURL_POLL_REMOVE) {
            const Watch watch = self->m_watches.take(socket);
            drop(watch.read);
            drop(watch.write);
            return 0;
        }
        Watch& watch = self->m_watches[socket];
        if (!watch.read)
            watch.read = self->notifier(socket, QSocketNotifier::Read, CURL_CSELECT_IN);
        if (!watch.write)
            watch.write = self->notifier(socket, QSocketNotifier::Write, CURL_CSELECT_OUT);
        watch.read->setEnabled(what & CURL_POLL_IN);
        watch.write->setEnabled(what & CURL_POLL_OUT);
        return 0;
    }
    static int onTimer(CURLM*, long ms, void* data)
    {
        auto* self = static_cast<CurlEngine*>(data);
        // A negative delay means curl needs no timer; longer delays are cut to 24 hours,
        // 86,400,000 ms, which fits in an int.
        if (ms < 0)
            self->m_timer.stop();
        else
            self->m_timer.start(int(qMin<long>(ms, 24L * 3600 * 1000)));
        return 0;
    }

    CURLM* m_multi = nullptr;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QHash<CURL*, CurlReply*> m_transfers;
    // Weak pointers let destruction and delivery skip replies already deleted.
    QList<QPointer<CurlReply>> m_replies;
};

// One request, redirects included: each hop is a transfer of its own, so
// that every hop is checked against the request's policy before it is sent.
class CurlReply final : public HttpReply
{
public:
    // With a read buffer set, received blocks are at most that size and the body cap is off
    // (m_maxBody 0). Any body makes a verb send it, and POST and PUT always send one. The reply is
    // tracked before any early failure, so deliver reaches it.
    CurlReply(CurlEngine* engine, HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
              const QByteArray& body)
        : HttpReply(engine), m_engine(engine), m_request(request), m_url(request.url), m_body(body),
          m_received(request.readBufferBytes > 0 ? qsizetype(qMin<qint64>(ReceivedBody::kBlockBytes,
                                                                           request.readBufferBytes))
                                                 : ReceivedBody::kBlockBytes)
    {
        switch (operation) {
        case HttpOperation::Get:
            m_verb = "GET";
            break;
        case HttpOperation::Post:
            m_verb = "POST";
            break;
        case HttpOperation::Put:
            m_verb = "PUT";
            break;
        case HttpOperation::Custom:
            m_verb = verb;
            break;
        }
        m_sendsBody = m_verb == "POST" || m_verb == "PUT" || !m_body.isEmpty();
        m_maxBody = request.readBufferBytes > 0 ? 0 : request.maxBodyBytes;
        m_stall.setSingleShot(true);
        connect(&m_stall, &QTimer::timeout, this, [this] { abort(); });
        m_engine->track(this);
        if (!isToken(m_verb)) {
            qWarning().noquote() << "CurlHttpTransport: verb that is no token refused chars=" << m_verb.size();
            failLater(Error::ProtocolInvalidOperationError, QStringLiteral("the verb is no HTTP token"));
            return;
        }
        startHop();
    }
    ~CurlReply() override
    {
        // The transfer leaves the multi handle before the easy handle is freed.
        stopTransfer();
        if (m_engine)
            m_engine->untrack(this);
    }

    bool isFinished() const override { return m_finished; }
    // An answer that was too large reports status 0 although its headers gave one.
    int status() const override { return m_error == kAnswerTooLarge ? 0 : m_status; }
    QString reasonPhrase() const override { return m_reason; }
    std::optional<qint64> contentLength() const override { return m_contentLength; }
    QUrl redirectTarget() const override { return m_redirectTarget; }
    int error() const override { return m_error; }
    QString errorString() const override { return m_errorText; }
    QByteArray readAll() override
    {
        const QByteArray out = m_received.takeAll();
        // A transfer paused because the buffer was full resumes once it is emptied. Curl may
        // deliver data inside curl_easy_pause, so the signals for it are emitted later from the
        // event loop.
        if (m_paused && m_easy) {
            m_paused = false;
            curl_easy_pause(m_easy, CURLPAUSE_CONT);
            // What the resumed transfer delivered meanwhile is announced from the event loop.
            QMetaObject::invokeMethod(m_engine.data(), [engine = m_engine.data()] { engine->deliver(); },
                                      Qt::QueuedConnection);
        }
        return out;
    }
    void abort() override
    {
        // Nothing happens after the reply finished; otherwise finished is emitted before abort
        // returns.
        if (m_finished)
            return;
        stopTransfer();
        finish(Error::OperationCanceledError, QStringLiteral("Operation canceled"));
        deliver();
    }

    // The transfer of the current hop ended.
    void transferDone(CURLcode code)
    {
        // The order below decides: a stopped reply, then a redirect, then an oversized answer,
        // then a curl error, and last the status. A redirect or size cap ended the hop through a
        // refusing callback, so its curl code is not used.
        stopTransfer();
        if (m_finished)
            return;
        if (!m_nextHop.isEmpty()) {
            followRedirect();
            return;
        }
        if (m_tooLarge) {
            m_received.clear();
            qWarning().noquote().nospace() << "CurlHttpTransport: answer larger than " << m_maxBody
                                           << " bytes, request ended";
            finish(kAnswerTooLarge, QStringLiteral("the answer is larger than %1 bytes").arg(m_maxBody));
            return;
        }
        if (code != CURLE_OK) {
            const QString detail = QString::fromUtf8(m_errorBuffer);
            finish(transferError(code), detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail);
            return;
        }
        const int error = statusError(m_status);
        // A 404 gives ContentNotFoundError with the text "server replied: " and the reason phrase.
        finish(error, error == kNoError ? QString() : QStringLiteral("server replied: %1").arg(m_reason));
    }

    // Emits what happened since the last call, in the order Qt's replies do.
    void deliver()
    {
        // A slot may delete the reply, so self is checked before each emit after the first.
        QPointer<CurlReply> self(this);
        if (m_moved) {
            m_moved = false;
            // The stall timer measures idle time: it starts again whenever headers, data or
            // progress moved.
            if (!m_finished && m_request.transferTimeoutMs > 0)
                m_stall.start(m_request.transferTimeoutMs);
        }
        if (std::exchange(m_metaPending, false))
            emit metaDataChanged();
        if (self && std::exchange(m_uploadPending, false))
            emit uploadProgress(m_uploadedNow, m_uploadTotal);
        // readyRead is left out once readAll has emptied the buffer.
        if (self && std::exchange(m_readyPending, false) && m_received.size() > 0)
            emit readyRead();
        if (self && std::exchange(m_finishedPending, false))
            emit finished();
    }

private:
    void startHop()
    {
        m_easy = curl_easy_init();
        if (!m_easy) {
            failLater(kUnknownNetworkError, QStringLiteral("the network stack could not start a request"));
            return;
        }
        // Answer state is reset for each hop, so nothing from a redirect leaks into the final
        // answer.
        m_status = 0;
        m_reason.clear();
        m_contentLength.reset();
        m_arriving = Answer();
        m_errorBuffer[0] = '\0';
        m_url8 = m_url.toEncoded();

        // Asked for each hop, as Qt's stack does for each request it sends.
        const CurlProxy proxy = CurlProxy::forUrl(m_url);
        if (!proxy.isUsable()) {
            curl_easy_cleanup(std::exchange(m_easy, nullptr));
            failLater(Error::ProxyNotFoundError, QStringLiteral("No suitable proxy found"));
            return;
        }
        proxy.apply(m_easy);
        if (m_url.scheme() == QLatin1String("https"))
            trustQtsCertificates(m_easy);
        curl_easy_setopt(m_easy, CURLOPT_URL, m_url8.constData());
        curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
        // Curl speaks only http and https, whatever the URL names.
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Curl uses no signals for its timeouts, so it can run outside the main thread.
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // Ending a transfer whose host name is still being looked up leaves
        // the lookup to finish on its own, instead of waiting for it: abort()
        // and deletion return at once whatever the name servers do.
        curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlReply::onHeader);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlReply::onWrite);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        // Progress callbacks are off unless switched on here.
        curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &CurlReply::onProgress);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);

        if (m_sendsBody) {
            // Curl reads the body from m_body without copying it, so m_body must stay unchanged
            // while the hop runs.
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.constData());
            curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        }
        // GET is asked for outright, POST follows from POSTFIELDS, and any other verb goes in as a
        // custom request.
        if (m_verb != "GET" && m_verb != "POST")
            curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_verb.constData());
        else if (m_verb == "GET")
            curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);

        curl_slist_free_all(m_headerList);
        m_headerList = nullptr;
        for (const auto& [name, value] : m_request.headers) {
            // A line break would start another header or request of the caller's data's making.
            if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')
                || name.contains(':')) {
                qWarning().noquote() << "CurlHttpTransport: header with a line break left out name=" << name.size();
                continue;
            }
            m_headerList = curl_slist_append(m_headerList, QByteArray(name + ": " + value).constData());
        }
        // Answers are awaited whole; a server that does not know 100-continue
        // would hold every larger body for a second.
        m_headerList = curl_slist_append(m_headerList, "Expect:");
        // Curl gives a body it sends a form Content-Type; for verbs other than POST without a
        // caller's type, the empty header takes it out.
        if (m_sendsBody && m_verb != "POST" && !hasHeader(m_request, "Content-Type"))
            m_headerList = curl_slist_append(m_headerList, "Content-Type:");
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headerList);

        if (m_request.transferTimeoutMs > 0)
            m_stall.start(m_request.transferTimeoutMs);
        // From here curl drives the hop through the engine.
        m_engine->add(this, m_easy);
    }

    void stopTransfer()
    {
        m_stall.stop();
        // Safe to call again: without an easy handle only the stall timer is stopped.
        if (!m_easy)
            return;
        if (m_engine)
            m_engine->remove(m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
        m_paused = false;
        curl_slist_free_all(m_headerList);
        m_headerList = nullptr;
    }

    void followRedirect()
    {
        const QUrl target = m_nextHop;
        m_nextHop.clear();
        // With maxRedirects 2, the third redirect ends the request.
        if (++m_redirects > m_request.maxRedirects) {
            finish(Error::TooManyRedirectsError, QStringLiteral("Too many redirects"));
            return;
        }
        const auto dropHeaders = [this](std::initializer_list<const char*> names) {
            m_request.headers.removeIf([names](const std::pair<QByteArray, QByteArray>& header) {
                return std::any_of(names.begin(), names.end(), [&header](const char* name) {
                    return header.first.compare(name, Qt::CaseInsensitive) == 0;
                });
            });
        };
        // Only 307 and 308 repeat the verb and its body; the others continue
        // as a GET without the body, as Qt's stack and browsers do.
        if (m_status != 307 && m_status != 308 && m_verb != "HEAD") {
            m_verb = "GET";
            m_body.clear();
            m_sendsBody = false;
            dropHeaders({"Content-Type", "Content-Length"});
        }
        // Credentials are the origin's that they were given for.
        if (!sameOrigin(m_url, target))
            dropHeaders({"Authorization", "Cookie"});
        m_url = target;
        // Upload progress starts afresh for the new hop.
        m_uploadedNow = 0;
        m_uploadTotal = 0;
        startHop();
    }

    bool redirectAllowed(const QUrl& target) const
    {
        const QString scheme = target.scheme();
        // Only http and https targets are followed; beyond the SameOrigin policy, only a move from
        // https to http is refused.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return false;
        if (m_request.redirects == OutgoingRequest::Redirects::SameOrigin)
            return sameOrigin(m_url, target);
        return !(m_url.scheme() == QLatin1String("https") && scheme != QLatin1String("https"));
    }

    // A request that never reached curl still finishes from the event loop,
    // after its owner connected to it.
    void failLater(int error, const QString& text)
    {
        // finished is emitted from the event loop, after send has returned and the owner has
        // connected.
        finish(error, text);
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }

    void finish(int error, const QString& text)
    {
        m_finished = true;
        m_error = error;
        m_errorText = text;
        m_finishedPending = true;
        // The buffer was cleared for an oversized answer, so no readyRead is announced.
        if (error == kAnswerTooLarge)
            m_readyPending = false;
    }

    // The end of a header block decides: a redirect to follow ends this hop
    // before its page is read, one not allowed ends the request. An interim
    // answer is no answer: its status and headers are never the request's.
    size_t headersEnded()
    {
        // A non-zero return makes onHeader refuse the line, so curl ends the hop with a write
        // error and transferDone reads the reason from m_nextHop, m_tooLarge or m_finished. An
        // interim answer such as 100 is dropped.
        const Answer answer = std::exchange(m_arriving, Answer());
        if (answer.status < 200)
            return 0;
        m_status = answer.status;
        m_reason = answer.reason;
        m_contentLength = answer.contentLength;
        const QUrl target = answer.location.isEmpty() ? QUrl() : m_url.resolved(QUrl::fromEncoded(answer.location));
        if (isFollowedStatus(m_status) && target.isValid() && !target.isEmpty()) {
            // In Manual mode the target is only recorded and the redirect's own body is read as
            // the answer.
            if (m_request.redirects == OutgoingRequest::Redirects::Manual) {
                m_redirectTarget = target;
            } else if (!redirectAllowed(target)) {
                finish(Error::InsecureRedirectError, QStringLiteral("Insecure redirect"));
                return 1;
            } else {
                m_nextHop = target;
                return 1;
            }
        }
        // An answer that announces more than the cap ends before its body.
        if (m_maxBody > 0 && m_contentLength && *m_contentLength > m_maxBody) {
            m_tooLarge = true;
            return 1;
        }
        m_metaPending = true;
        return 0;
    }

    // Curl passes one header line at a time with its line break. "HTTP/1.1 404 Not Found" gives
    // status 404 and reason "Not Found"; "HTTP/2 200" has no second space, so its reason is empty.
    // Returning length accepts the line, and an empty line closes the block.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CurlReply*>(user);
        const size_t length = size * count;
        self->m_moved = true;
        const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
        Answer& answer = self->m_arriving;
        if (line.startsWith("HTTP/")) {
            // Each status line starts an answer afresh.
            answer = Answer();
            const QList<QByteArray> parts = line.split(' ');
            answer.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
            const qsizetype reason = line.indexOf(' ', line.indexOf(' ') + 1);
            answer.reason = reason < 0 ? QString() : QString::fromLatin1(line.mid(reason + 1));
            return length;
        }
        if (line.isEmpty())
            return self->headersEnded() ? 0 : length;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return length;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 announced = value.toLongLong(&ok);
            // A negative or unreadable Content-Length is ignored.
            if (ok && announced >= 0)
                answer.contentLength = announced;
        } else if (name == "location") {
            answer.location = value;
        }
        return length;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<CurlReply*>(user);
        const size_t length = size * count;
        // Returning less than length makes curl end the transfer.
        if (self->m_finished)
            return 0;
        // With a cap of 1000 bytes, 900 already received and a 200-byte chunk, 1100 exceeds the
        // cap and the transfer ends.
        if (self->m_maxBody > 0 && self->m_bodyBytes + qint64(length) > self->m_maxBody) {
            self->m_tooLarge = true;
            return 0;
        }
        const qint64 held = self->m_request.readBufferBytes;
        // Pauses only when something is already buffered, so a chunk larger than the buffer still
        // enters an empty one. Curl keeps a refused chunk and delivers it again after the resume
        // in readAll.
        if (held > 0 && self->m_received.size() > 0 && self->m_received.size() + qint64(length) > held) {
            self->m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->m_bodyBytes += qint64(length);
        self->m_received.append(data, qsizetype(length));
        self->m_readyPending = true;
        self->m_moved = true;
        return length;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal,
                          curl_off_t uploaded)
    {
        auto* self = static_cast<CurlReply*>(user);
        // Upload progress is announced only with a known total; download progress only restarts
        // the stall timer.
        if (uploaded != self->m_uploadedNow || (uploadTotal != self->m_uploadTotal && uploadTotal > 0)) {
            self->m_moved = self->m_moved || uploaded != self->m_uploadedNow;
            self->m_uploadedNow = uploaded;
            self->m_uploadTotal = uploadTotal;
            self->m_uploadPending = uploadTotal > 0;
        }
        if (downloaded != self->m_downloadedNow) {
            self->m_downloadedNow = downloaded;
            self->m_moved = true;
        }
        // Returning 0 never makes curl abort.
        return 0;
    }

    QPointer<CurlEngine> m_engine;
    OutgoingRequest m_request;
    QUrl m_url;
    QByteArray m_url8;
    QByteArray m_verb;
    QByteArray m_body;
    bool m_sendsBody = false;
    // 0 means no cap.
    qint64 m_maxBody = 0;

    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    QTimer m_stall;
    int m_redirects = 0;
    // Non-empty when the current hop ended so its redirect can be followed.
    QUrl m_nextHop;

    // An answer whose headers are still arriving.
    struct Answer {
        int status = 0;
        QString reason;
        std::optional<qint64> contentLength;
        QByteArray location;
    };

    // The server's answer, once its headers have ended.
    int m_status = 0;
    QString m_reason;
    std::optional<qint64> m_contentLength;
    Answer m_arriving;
    QUrl m_redirectTarget;
    ReceivedBody m_received;
    qint64 m_bodyBytes = 0;
    bool m_tooLarge = false;
    bool m_paused = false;
    curl_off_t m_uploadedNow = 0;
    curl_off_t m_uploadTotal = 0;
    curl_off_t m_downloadedNow = 0;

    bool m_finished = false;
    int m_error = kNoError;
    QString m_errorText;

    // Set by callbacks when anything arrived; deliver clears it and restarts the stall timer.
    bool m_moved = false;
    // These flags record what deliver still has to emit.
    bool m_metaPending = false;
    bool m_uploadPending = false;
    bool m_readyPending = false;
    bool m_finishedPending = false;
};

CurlEngine::~CurlEngine()
{
    // Replies still pending go with the transport; each takes its transfer out first.
    const QList<QPointer<CurlReply>> replies = m_replies;
    for (const QPointer<CurlReply>& reply : replies)
        delete reply.data();
    // The replies removed their easy handles above, before the multi handle is cleaned up.
    curl_multi_cleanup(m_multi);
}

void CurlEngine::drive(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    // Finished transfers are gathered first and handled after curl_multi_info_read is done,
    // because transferDone may start a new hop on the multi handle.
    QList<std::pair<QPointer<CurlReply>, CURLcode>> done;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CurlReply* reply = m_transfers.value(message->easy_handle);
        if (reply)
            done.append({reply, message->data.result});
    }
    for (const auto& [reply, code] : done) {
        if (reply)
            reply->transferDone(code);
    }
    // Every tracked reply emits what its callbacks recorded during this call.
    deliver();
}

void CurlEngine::deliver()
{
    // A copy, because slots may create or delete replies while emitting.
    const QList<QPointer<CurlReply>> replies = m_replies;
    for (const QPointer<CurlReply>& reply : replies) {
        if (reply)
            reply->deliver();
    }
}

CurlHttpTransport::CurlHttpTransport() : m_engine(std::make_unique<CurlEngine>()) {}

CurlHttpTransport::~CurlHttpTransport() = default;

HttpReply* CurlHttpTransport::send(HttpOperation operation, const QByteArray& verb, const OutgoingRequest& request,
                                   const QByteArray& body)
{
    // The reply starts its first hop from its constructor; failures before curl are reported from
    // the event loop.
    return new CurlReply(m_engine.get(), operation, verb, request, body);
}
