/*
 * Talks to the identity service's REST calls and to its token-refresh call. Each request is one
 * blocking POST of JSON or form data, and its reply is awaited in a nested event loop with a
 * timeout. Before every call that sends an address, checkDisposableEmail fetches a plain-text
 * domain list once per process into a mutex-guarded cache, then tests the address's domain and
 * each parent domain against it. Replies that carry a session are read into FirebaseTokens by
 * parseTokens, while refresh reads the token service's differently named fields itself.
 * identityErrorCode turns service error bodies into the program's own codes.
 */
#include "cloud/FirebaseAuthClient.h"

#include "cloud/DomainList.h"

#include "core/Config.h"
#include "core/HttpClient.h"
#include "core/HttpReply.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QUrlQuery>

namespace {

// The catch-all error code: used for timeouts, unreadable or incomplete answers, an unavailable
// domain list and any service message the table in identityErrorCode does not know.
constexpr char kRefreshFailed[] = "AUTH_REFRESH_FAILED";
constexpr char kIdentityBase[] = "https://identitytoolkit.googleapis.com";
constexpr char kSecureTokenBase[] = "https://securetoken.googleapis.com";
constexpr int kLoggedBodyChars = 400;
// Far above the public lists (tens of thousands of domains fit in one MiB).
constexpr qint64 kDisposableListMaxBytes = qint64(4) << 20;

// Callers may pass a null error pointer when only the result matters.
void setError(QString* error, const char* code)
{
    if (error)
        *error = QString::fromLatin1(code);
}

// Waits for the reply in a nested event loop; false when the time ran out
// first, in which case the reply is aborted and released.
bool waitForReply(HttpReply* reply, int timeoutMs)
{
    // A reply that finished before this call needs no loop. The timer and loop live only for this
    // wait, so a finished signal arriving after a timeout is no longer connected to anything.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &HttpReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        // Other events, including further client calls, run while this waits.
        loop.exec();
    }
    // Checked again because the loop also quits on the timer: a reply still unfinished here means
    // the timeout came first. On true the caller owns the reply and must release it; on false it
    // must not touch it again.
    if (reply->isFinished())
        return true;
    reply->abort();
    reply->deleteLater();
    return false;
}

// The query is dropped so the API key carried in it never reaches the log.
QString logUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery);
}

// Error bodies are logged only up to kLoggedBodyChars characters, however long the service's
// answer.
QString bodyHead(const QByteArray& body)
{
    return QString::fromUtf8(body).left(kLoggedBodyChars);
}

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The expiry is given in seconds as JSON text; anything else means one hour.
// The token is given up one minute before the service's own expiry.
qint64 expiryFrom(const QJsonValue& value)
{
    // Example: "3600" gives 3 600 000 ms, so the expiry is now + 3 540 000 ms. "0", "-5", a JSON
    // number (toString gives an empty string for it) or a missing value all fall back to 3 600
    // 000.
    bool ok = false;
    const int seconds = value.toString().toInt(&ok);
    const qint64 lifetimeMs = (ok && seconds > 0) ? qint64(seconds) * 1000 : 3600000;
    return QDateTime::currentMSecsSinceEpoch() + lifetimeMs - 60000;
}

// The identity calls that answer with a session: post, then read the tokens.
bool postForTokens(FirebaseAuthClient& client, const QString& method, const QJsonObject& body,
                   FirebaseTokens* tokens, QString* error)
{
    // Parses the reply only when the post succeeded; error codes from either step pass through
    // unchanged.
    QByteArray answer;
    if (!client.postJson(client.identityUrl(method), compactJson(body), &answer, error))
        return false;
    return client.parseTokens(answer, tokens, error);
}

QJsonObject passwordBody(const QString& email, const QString& password)
{
    return {{QStringLiteral("email"), email},
            {QStringLiteral("password"), password},
            {QStringLiteral("returnSecureToken"), true}};
}

// One list per process, shared by every client object. loaded tells whether domains holds a
// fetched list, and both fields are read and written only under mutex.
struct DisposableCache
{
    QMutex mutex;
    bool loaded = false;
    DomainList domains;
};

DisposableCache& disposableCache()
{
    static DisposableCache cache;
    return cache;
}

} // namespace

QUrl defaultDisposableListUrl()
{
    return QUrl(QStringLiteral("https://raw.githubusercontent.com/disposable-email-domains/"
                               "disposable-email-domains/main/disposable_email_blocklist.conf"));
}

// http is used for every call and is never deleted here, so it must outlive the client.
FirebaseAuthClient::FirebaseAuthClient(HttpClient* http)
    : http(http)
    , identityBase(QString::fromLatin1(kIdentityBase))
    , secureTokenBase(QString::fromLatin1(kSecureTokenBase))
    , disposableListUrl(defaultDisposableListUrl())
{
}

// Only the bases change; identityUrl and refresh append their paths and the key at each call.
void FirebaseAuthClient::setServiceBases(const QString& identity, const QString& secureToken)
{
    identityBase = identity;
    secureTokenBase = secureToken;
}

void FirebaseAuthClient::setDisposableListUrl(const QUrl& url)
{
    disposableListUrl = url;
}

// Each wait gets the full time, so an e-mail call that must also fetch the domain list may wait up
// to twice this long.
void FirebaseAuthClient::setTimeoutMs(int ms)
{
    timeoutMs = ms;
}

// Example: "accounts:lookup" gives <identityBase>/v1/accounts:lookup?key=<percent-encoded key>.
// The key is read from Config at each call, so a changed key applies at once.
QUrl FirebaseAuthClient::identityUrl(const QString& method) const
{
    QUrl url(identityBase + QLatin1String("/v1/") + method);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), QString::fromUtf8(QUrl::toPercentEncoding(Config::firebaseApiKey())));
    url.setQuery(query);
    return url;
}

// *reply gets the body even when the call fails. *error is set from that body by identityErrorCode
// on a failed answer, or to the catch-all code on timeout.
bool FirebaseAuthClient::postJson(const QUrl& url, const QByteArray& body, QByteArray* reply, QString* error)
{
    qInfo().noquote().nospace() << "FirebaseAuthClient: POST " << logUrl(url);
    OutgoingRequest request(url);
    request.setHeader("Content-Type", "application/json");
    // Bodies carry passwords and tokens: never let a redirect hand them to another host.
    request.redirects = OutgoingRequest::Redirects::SameOrigin;
    HttpReply* r = http->post(request, body);
    if (!waitForReply(r, timeoutMs)) {
        qWarning().noquote() << "FirebaseAuthClient: timeout";
        setError(error, kRefreshFailed);
        return false;
    }
    // Everything is read from the reply before deleteLater, which may free it at the next
    // event-loop turn.
    const int status = r->status();
    const QByteArray answer = r->readAll();
    if (reply)
        *reply = answer;
    const int networkError = r->error();
    const bool succeeded = r->succeeded();
    r->deleteLater();
    qInfo().noquote().nospace() << "FirebaseAuthClient: status=" << status << " bytes=" << answer.size()
                                << " networkError=" << int(networkError);
    if (succeeded)
        return true;
    // A transport failure with no JSON body still goes through identityErrorCode and so ends as
    // the catch-all code.
    if (error)
        *error = identityErrorCode(answer);
    qWarning().noquote().nospace() << "FirebaseAuthClient: error body " << bodyHead(answer);
    return false;
}

bool FirebaseAuthClient::parseTokens(const QByteArray& body, FirebaseTokens* tokens, QString* error) const
{
    // A body that is not a JSON object yields an empty object, so every field reads empty and the
    // check below fails. tokens is dereferenced unchecked and must not be null; its fields are
    // overwritten even when the call fails.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    FirebaseTokens& t = *tokens;
    t.idToken = o.value(QLatin1String("idToken")).toString();
    t.refreshToken = o.value(QLatin1String("refreshToken")).toString();
    t.uid = o.value(QLatin1String("localId")).toString();
    t.email = o.value(QLatin1String("email")).toString();
    t.expiresAtMs = expiryFrom(o.value(QLatin1String("expiresIn")));
    qInfo().noquote().nospace() << "FirebaseAuthClient: tokens uid=" << t.uid << " emailChars=" << t.email.size()
                                << " expiresAtMs=" << t.expiresAtMs;
    if (!t.idToken.isEmpty() && !t.refreshToken.isEmpty())
        return true;
    setError(error, kRefreshFailed);
    return false;
}

bool FirebaseAuthClient::checkEmail(const QString& email, QString* error)
{
    return checkDisposableEmail(http, email, error, disposableListUrl, timeoutMs);
}

bool FirebaseAuthClient::signInEmail(const QString& email, const QString& password, FirebaseTokens* tokens,
                                     QString* error)
{
    // Without an API key nothing is sent and the address is not checked.
    if (Config::firebaseApiKey().isEmpty()) {
        qWarning().noquote() << "FirebaseAuthClient: missing API key";
        setError(error, kRefreshFailed);
        return false;
    }
    // The disposable check comes first, so a listed domain or an unreachable list stops the call
    // before any request reaches the identity service.
    if (!checkEmail(email, error))
        return false;
    return postForTokens(*this, QStringLiteral("accounts:signInWithPassword"), passwordBody(email, password), tokens,
                         error);
}

bool FirebaseAuthClient::signUpEmail(const QString& email, const QString& password, FirebaseTokens* tokens,
                                     QString* error)
{
    if (!checkEmail(email, error))
        return false;
    return postForTokens(*this, QStringLiteral("accounts:signUp"), passwordBody(email, password), tokens, error);
}

bool FirebaseAuthClient::sendPasswordReset(const QString& email, QString* error)
{
    if (!checkEmail(email, error))
        return false;
    const QJsonObject body{{QStringLiteral("requestType"), QStringLiteral("PASSWORD_RESET")},
                           {QStringLiteral("email"), email}};
    // A reset answer carries no session, so only success matters and the body is not kept.
    return postJson(identityUrl(QStringLiteral("accounts:sendOobCode")), compactJson(body), nullptr, error);
}

bool FirebaseAuthClient::sendEmailLink(const QString& email, QString* error)
{
    if (!checkEmail(email, error))
        return false;
    // The same sendOobCode call as the password reset, told apart by requestType and the extra
    // link fields.
    const QJsonObject body{{QStringLiteral("requestType"), QStringLiteral("EMAIL_SIGNIN")},
                           {QStringLiteral("email"), email},
                           {QStringLiteral("continueUrl"), Config::emailLinkContinueUrl()},
                           {QStringLiteral("canHandleCodeInApp"), true}};
    return postJson(identityUrl(QStringLiteral("accounts:sendOobCode")), compactJson(body), nullptr, error);
}

bool FirebaseAuthClient::signInEmailLink(const QString& email, const QString& oobCode, FirebaseTokens* tokens,
                                         QString* error)
{
    if (!checkEmail(email, error))
        return false;
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("oobCode"), oobCode}};
    return postForTokens(*this, QStringLiteral("accounts:signInWithEmailLink"), body, tokens, error);
}

// A missing key gives AUTH_OAUTH_FAILED here rather than the catch-all code. No disposable check
// is made, since no address is sent.
bool FirebaseAuthClient::signInWithCustomToken(const QString& token, FirebaseTokens* tokens, QString* error)
{
    if (Config::firebaseApiKey().isEmpty()) {
        qWarning().noquote() << "FirebaseAuthClient: missing API key";
        setError(error, "AUTH_OAUTH_FAILED");
        return false;
    }
    const QJsonObject body{{QStringLiteral("token"), token}, {QStringLiteral("returnSecureToken"), true}};
    return postForTokens(*this, QStringLiteral("accounts:signInWithCustomToken"), body, tokens, error);
}

bool FirebaseAuthClient::lookupAccount(const QString& idToken, QString* uid, QString* email, QString* error)
{
    QByteArray answer;
    const QJsonObject body{{QStringLiteral("idToken"), idToken}};
    if (!postJson(identityUrl(QStringLiteral("accounts:lookup")), compactJson(body), &answer, error))
        return false;
    // A body that is not an object, or has no users array, gives an empty array and the failure
    // below; only the first user is read.
    const QJsonArray users = QJsonDocument::fromJson(answer).object().value(QLatin1String("users")).toArray();
    if (users.isEmpty()) {
        qWarning().noquote() << "FirebaseAuthClient: lookup empty users";
        setError(error, kRefreshFailed);
        return false;
    }
    const QJsonObject user = users.first().toObject();
    if (uid)
        *uid = user.value(QLatin1String("localId")).toString();
    if (email)
        *email = user.value(QLatin1String("email")).toString();
    return true;
}

bool FirebaseAuthClient::lookupEmail(const QString& idToken, QString* email, QString* error)
{
    QString found;
    if (!lookupAccount(idToken, nullptr, &found, error))
        return false;
    if (email)
        *email = found;
    qInfo().noquote().nospace() << "FirebaseAuthClient: lookup emailChars=" << found.size();
    return !found.isEmpty();
}

bool FirebaseAuthClient::refresh(const QString& refreshToken, FirebaseTokens* tokens, QString* error)
{
    // The token service takes form data, not JSON, so this builds its own request instead of using
    // postJson.
    QUrl url(secureTokenBase + QLatin1String("/v1/token"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), QString::fromUtf8(QUrl::toPercentEncoding(Config::firebaseApiKey())));
    url.setQuery(query);
    qInfo().noquote().nospace() << "FirebaseAuthClient: POST " << logUrl(url) << " refreshTokenChars="
                                << refreshToken.size();
    OutgoingRequest request(url);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // Bodies carry passwords and tokens: never let a redirect hand them to another host.
    request.redirects = OutgoingRequest::Redirects::SameOrigin;
    const QByteArray body = QByteArrayLiteral("grant_type=refresh_token&refresh_token=")
                            + QUrl::toPercentEncoding(refreshToken);
    HttpReply* r = http->post(request, body);
    if (!waitForReply(r, timeoutMs)) {
        qWarning().noquote() << "FirebaseAuthClient: refresh timeout";
        setError(error, kRefreshFailed);
        return false;
    }
    // Read before deleteLater, as in postJson.
    const int status = r->status();
    const int networkError = r->error();
    const bool succeeded = r->succeeded();
    const QByteArray answer = r->readAll();
    r->deleteLater();
    if (!succeeded) {
        qWarning().noquote().nospace() << "FirebaseAuthClient: refresh failed status=" << status
                                       << " networkError=" << networkError << " body=" << bodyHead(answer);
        if (error)
            *error = identityErrorCode(answer);
        return false;
    }
    // The field names here are snake_case, unlike the ones parseTokens reads, and each field is
    // replaced even when it comes back empty.
    const QJsonObject o = QJsonDocument::fromJson(answer).object();
    FirebaseTokens& t = *tokens;
    t.idToken = o.value(QLatin1String("id_token")).toString();
    t.refreshToken = o.value(QLatin1String("refresh_token")).toString();
    t.uid = o.value(QLatin1String("user_id")).toString();
    t.expiresAtMs = expiryFrom(o.value(QLatin1String("expires_in")));
    qInfo().noquote().nospace() << "FirebaseAuthClient: refreshed uid=" << t.uid;
    return !t.idToken.isEmpty() && !t.refreshToken.isEmpty();
}

void FirebaseAuthClient::resetDisposableCache()
{
    // The next checkDisposableEmail fetches the list again.
    DisposableCache& cache = disposableCache();
    QMutexLocker lock(&cache.mutex);
    cache.loaded = false;
    cache.domains = DomainList();
}

QString identityErrorCode(const QByteArray& body)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("EMAIL_EXISTS"), QStringLiteral("EMAIL_IN_USE")},
        {QStringLiteral("CREDENTIAL_ALREADY_IN_USE"), QStringLiteral("EMAIL_IN_USE")},
        {QStringLiteral("WEAK_PASSWORD"), QStringLiteral("WEAK_PASSWORD")},
        {QStringLiteral("INVALID_EMAIL"), QStringLiteral("INVALID_EMAIL")},
        {QStringLiteral("MISSING_EMAIL"), QStringLiteral("INVALID_EMAIL")},
        {QStringLiteral("EMAIL_NOT_FOUND"), QStringLiteral("EMAIL_NOT_FOUND")},
        {QStringLiteral("INVALID_PASSWORD"), QStringLiteral("WRONG_PASSWORD")},
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"), QStringLiteral("WRONG_PASSWORD")},
        {QStringLiteral("INVALID_OOB_CODE"), QStringLiteral("AUTH_LINK_INVALID")},
        {QStringLiteral("EXPIRED_OOB_CODE"), QStringLiteral("AUTH_LINK_INVALID")},
        {QStringLiteral("INVALID_CONTINUE_URI"), QStringLiteral("AUTH_LINK_INVALID")},
        {QStringLiteral("CREDENTIAL_MISMATCH"), QStringLiteral("AUTH_OAUTH_FAILED")},
        {QStringLiteral("INVALID_CUSTOM_TOKEN"), QStringLiteral("AUTH_OAUTH_FAILED")},
        {QStringLiteral("OPERATION_NOT_ALLOWED"), QStringLiteral("AUTH_PROVIDER_DISABLED")},
        {QStringLiteral("ACCOUNT_EXISTS_WITH_DIFFERENT_CREDENTIAL"), QStringLiteral("AUTH_ACCOUNT_EXISTS")},
    };
    // Each step yields an empty value on a missing or mistyped field, so an unreadable body gives
    // an empty message and the catch-all code.
    QString message = QJsonDocument::fromJson(body)
                          .object()
                          .value(QLatin1String("error"))
                          .toObject()
                          .value(QLatin1String("message"))
                          .toString();
    // The service follows its code with " : " and an explanation.
    const qsizetype cut = message.indexOf(QLatin1String(" :"));
    // Example: "WEAK_PASSWORD : Password should be at least 6 characters" is cut to
    // "WEAK_PASSWORD". A message that starts with " :" (cut 0) is kept whole.
    if (cut >= 1)
        message.truncate(cut);
    const QString code = table.value(message, QString::fromLatin1(kRefreshFailed));
    qWarning().noquote().nospace() << "FirebaseAuthClient: identity error message=" << message << " code=" << code;
    return code;
}

bool checkDisposableEmail(HttpClient* http, const QString& email, QString* error, const QUrl& listUrl,
                          int timeoutMs)
{
    DisposableCache& cache = disposableCache();
    bool loaded = false;
    {
        // Only the flag is read under the lock. QMutex is not recursive, so holding it across the
        // wait below would block forever once a nested check on the same thread tried to take it.
        QMutexLocker lock(&cache.mutex);
        loaded = cache.loaded;
        if (loaded)
            qInfo().noquote().nospace() << "FirebaseAuthClient: disposable blocklist cached size="
                                        << cache.domains.size();
    }
    if (!loaded) {
        // Fetched outside the lock: another check may run inside this wait.
        bool fetched = false;
        OutgoingRequest request(listUrl);
        // Bounds how much of the list the fetch may read.
        request.maxBodyBytes = kDisposableListMaxBytes;
        HttpReply* reply = http->get(request);
        if (!waitForReply(reply, timeoutMs)) {
            qWarning().noquote() << "FirebaseAuthClient: disposable blocklist timeout";
        } else {
            const int status = reply->status();
            const int networkError = reply->error();
            const bool succeeded = reply->succeeded();
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            qInfo().noquote().nospace() << "FirebaseAuthClient: disposable blocklist status=" << status
                                        << " bytes=" << body.size() << " networkError=" << networkError;
            // A list cut off is no list: what is missing may be the domain asked for.
            if (succeeded) {
                // Parsed outside the lock; a list with no usable line counts as unavailable.
                DomainList domains = DomainList::parse(body);
                if (domains.isEmpty()) {
                    qWarning().noquote() << "FirebaseAuthClient: disposable blocklist empty";
                } else {
                    QMutexLocker lock(&cache.mutex);
                    // A check that ran inside this wait may have stored a list already. That list
                    // is kept and this one dropped, and either way the check goes on.
                    if (!cache.loaded) {
                        cache.domains = std::move(domains);
                        cache.loaded = true;
                    }
                    fetched = true;
                    qInfo().noquote().nospace() << "FirebaseAuthClient: disposable blocklist loaded size="
                                                << cache.domains.size();
                }
            }
        }
        // Nothing is cached on failure, so the next check tries the fetch again; until then, every
        // address is refused.
        if (!fetched) {
            qWarning().noquote() << "FirebaseAuthClient: disposable blocklist unavailable";
            setError(error, kRefreshFailed);
            return false;
        }
    }

    // With no "@" there is no domain to test, and the address passes this check.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0) {
        qInfo().noquote() << "FirebaseAuthClient: disposable check missing @";
        return true;
    }
    // Everything after the first "@", trimmed and lower-cased to match the list's lower-case
    // entries.
    const QString domain = email.mid(at + 1).trimmed().toLower();
    const QStringList parts = domain.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    QMutexLocker lock(&cache.mutex);
    // Tests the whole domain and every parent except the last label alone. Example: for
    // "x.spam.test" the parts are x, spam and test, and the candidates are "x.spam.test" and
    // "spam.test". An empty domain has one part and is never tested.
    for (qsizetype j = 0; j < parts.size() - 1; ++j) {
        const QString candidate = parts.mid(j).join(QLatin1Char('.'));
        if (cache.domains.contains(candidate)) {
            qWarning().noquote().nospace() << "FirebaseAuthClient: disposable domain=" << candidate
                                           << " domainParts=" << parts.size();
            setError(error, "AUTH_DISPOSABLE_EMAIL");
            return false;
        }
    }
    qInfo().noquote().nospace() << "FirebaseAuthClient: permanent email domainParts=" << parts.size();
    return true;
}
