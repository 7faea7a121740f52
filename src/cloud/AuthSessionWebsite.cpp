// Website sign-in of the session: an authorization code with PKCE (S256) at
// the product website, exchanged for a custom token of the identity service.
// The verifier, the state, the code and every token stay out of the log;
// only their lengths are written.
#include "cloud/AuthSession.h"

#include "cloud/ISecureStore.h"
#include "cloud/MacOAuthClient.h"
#include "core/Config.h"
#include "core/HttpClient.h"
#include "core/HttpReply.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

namespace {

// These keys also appear in the session's key list, so a sign-out removes a pending website
// sign-in as well.
const QString kVerifierKey = QStringLiteral("oauth_verifier");
const QString kStateKey = QStringLiteral("oauth_state");
const QString kCreatedKey = QStringLiteral("oauth_created_ms");

void setError(QString* error, const QString& code)
{
    if (error)
        *error = code;
}

// Releases the sign-in slot on every path out of the callback.
class SlotRelease
{
public:
    explicit SlotRelease(std::function<void()> release) : release(std::move(release)) {}
    ~SlotRelease()
    {
        if (release)
            release();
    }
    // Releases at once and disarms the destructor, so the slot is freed exactly once even when a
    // path calls now() and then returns.
    void now()
    {
        if (release)
            release();
        release = nullptr;
    }
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;

private:
    std::function<void()> release;
};

// A value as QUrlQuery should receive it so that it comes out exactly once
// decoded: a literal "%" must not pass for an escape, and a "+" must not turn
// into a space on the far side of a form or a nested query.
QString literalQueryValue(QString value)
{
    // "%" must be escaped before "+", or the "%" of the new %2B would be escaped again. For
    // example, a+b%c becomes a%2Bb%25c, and decoding once gives back a+b%c.
    value.replace(QLatin1Char('%'), QLatin1String("%25"));
    value.replace(QLatin1Char('+'), QLatin1String("%2B"));
    return value;
}

} // namespace

// Being signed in already counts as success, and nothing is opened. Otherwise this stores a fresh
// verifier and state with their start time and opens the signup page, with the authorize request
// nested in its next value. The result arrives later through completeWebsiteCallback.
bool AuthSession::startWebsiteSignIn(QString* error)
{
    const bool signedIn = hasSession();
    qInfo().noquote().nospace() << "AuthSession: startWebsiteSignIn hasSession=" << signedIn;
    if (signedIn) {
        qInfo().noquote() << "AuthSession: startWebsiteSignIn skipped, already signed in";
        return true;
    }
    if (!beginAuth(error))
        return false;
    SlotRelease slot([this] { endAuth(); });

    QString verifier;
    QString challenge;
    QString state;
    if (!MacOAuthClient::generatePkce(&verifier, &challenge, &state, error))
        return false;
    // The verifier and state must be stored before the browser opens, because the callback arrives
    // in a separate call and reads them back from the store.
    if (!persistPendingPkce(verifier, state, error))
        return false;

    QUrlQuery inner;
    inner.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    inner.addQueryItem(QStringLiteral("client_id"), literalQueryValue(Config::oauthClientId()));
    inner.addQueryItem(QStringLiteral("redirect_uri"), literalQueryValue(Config::oauthRedirectUri()));
    inner.addQueryItem(QStringLiteral("code_challenge"), challenge);
    inner.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    inner.addQueryItem(QStringLiteral("state"), state);
    const QString next = QStringLiteral("/oauth/authorize?") + inner.query(QUrl::FullyEncoded);

    // The signup page receives the authorize request as its next value. For example, an inner %2F
    // is carried as %252F and decodes once back to %2F.
    QUrl url(Config::websiteBaseUrl() + QStringLiteral("/signup"), QUrl::TolerantMode);
    QUrlQuery outer;
    // Escapes of the inner query stay escapes once the outer one is decoded.
    outer.addQueryItem(QStringLiteral("next"), QString(next).replace(QLatin1Char('%'), QLatin1String("%25")));
    url.setQuery(outer);
    qInfo().noquote().nospace() << "AuthSession: website signup url host=" << url.host() << " path=" << url.path()
                                << " nextChars=" << next.size() << " challengeChars=" << challenge.size();

    // When the open fails, the pending data is removed so no later callback can complete this
    // attempt. The guard releases the slot on return.
    if (!oauthClient->start(url)) {
        qWarning().noquote() << "AuthSession: NSWorkspace failed to open signup URL";
        clearPendingPkce();
        setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        return false;
    }
    // Remembers which browser open this sign-in waits on, then gives the slot back.
    // completeWebsiteCallback takes the slot itself and would otherwise turn the callback away as
    // busy.
    pendingBrowserOpen = oauthClient->currentGeneration();
    slot.now();
    qInfo().noquote() << "AuthSession: website sign-in opened default browser path=/signup";
    return true;
}

void AuthSession::onOAuthBrowserFinished(const QUrl& callbackUrl, const QString& errorCode)
{
    qInfo().noquote().nospace() << "AuthSession: onOAuthBrowserFinished error=" << errorCode
                                << " hasCallback=" << !callbackUrl.isEmpty();
    // Only a failure without a callback URL is acted on. A callback URL is left to
    // completeWebsiteCallback.
    if (!errorCode.isEmpty() && callbackUrl.isEmpty()) {
        // The opener may end long after the page opened (it can wait for a
        // browser it started): by then the sign-in may have settled, or a
        // newer one may be the pending one.
        if (pendingBrowserOpen == 0 || pendingBrowserOpen != oauthClient->currentGeneration()) {
            qInfo().noquote() << "AuthSession: browser open failure ignored, its sign-in is no longer pending";
            return;
        }
        // The sign-in slot was given back as soon as the open was requested;
        // if it is taken now, it belongs to another sign-in and stays taken.
        clearPendingPkce();
        settleWebsiteSignIn(errorCode);
        return;
    }
    qInfo().noquote() << "AuthSession: onOAuthBrowserFinished ignored, callback is tavrinel://";
}

bool AuthSession::persistPendingPkce(const QString& verifier, const QString& state, QString* error)
{
    // The start time is taken before the writes and stored as decimal millisecond text, which
    // loadPendingPkce parses back to check the age.
    const QByteArray created = QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    if (!store->write(kVerifierKey, verifier.toUtf8(), error)) {
        qWarning().noquote() << "AuthSession: persist oauth verifier failed";
        return false;
    }
    if (!store->write(kStateKey, state.toUtf8(), error)) {
        qWarning().noquote() << "AuthSession: persist oauth state failed";
        return false;
    }
    if (!store->write(kCreatedKey, created, error)) {
        qWarning().noquote() << "AuthSession: persist oauth created failed";
        return false;
    }
    qInfo().noquote().nospace() << "AuthSession: pending PKCE stored stateChars=" << state.size();
    return true;
}

bool AuthSession::loadPendingPkce(QString* verifier, QString* state, QString* error)
{
    const QString storedVerifier = QString::fromUtf8(store->read(kVerifierKey, nullptr));
    const QString storedState = QString::fromUtf8(store->read(kStateKey, nullptr));
    const QByteArray createdText = store->read(kCreatedKey, nullptr);
    // Nothing pending is not an error. The error is set empty, and completeWebsiteCallback reads
    // that as a sign to ignore the callback.
    if (storedVerifier.isEmpty() || storedState.isEmpty()) {
        qInfo().noquote() << "AuthSession: loadPendingPkce empty";
        setError(error, QString());
        return false;
    }
    bool numeric = false;
    qint64 created = createdText.trimmed().toLongLong(&numeric);
    if (!numeric)
        created = 0;
    // Unparsable text, a zero or negative time, or an age over kPendingPkceMaxAgeMs (600000 ms)
    // all count as expired, and the data is removed so it cannot be retried. For example, a
    // sign-in started 660000 ms ago fails with AUTH_OAUTH_FAILED.
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - created;
    if (created <= 0 || age > kPendingPkceMaxAgeMs) {
        qWarning().noquote().nospace() << "AuthSession: pending PKCE expired ageMs=" << age;
        clearPendingPkce();
        setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        return false;
    }
    if (verifier)
        *verifier = storedVerifier;
    if (state)
        *state = storedState;
    qInfo().noquote().nospace() << "AuthSession: loadPendingPkce ok ageMs=" << age
                                << " stateChars=" << storedState.size();
    return true;
}

void AuthSession::settleWebsiteSignIn(const QString& errorCode)
{
    // With pendingBrowserOpen cleared first, any browser failure reported after this is ignored by
    // onOAuthBrowserFinished.
    pendingBrowserOpen = 0;
    emit websiteSignInSettled(errorCode);
}

void AuthSession::clearPendingPkce()
{
    // The result of each removal is ignored.
    store->remove(kVerifierKey, nullptr);
    store->remove(kStateKey, nullptr);
    store->remove(kCreatedKey, nullptr);
    qInfo().noquote() << "AuthSession: pending PKCE cleared";
}

bool AuthSession::completeWebsiteCallback(const QUrl& url, QString* error)
{
    qInfo().noquote().nospace() << "AuthSession: completeWebsiteCallback scheme=" << url.scheme()
                                << " host=" << url.host();
    {
        // Takes the slot directly instead of through beginAuth. A busy slot returns true with an
        // empty error, so the callback is dropped quietly instead of being reported as a failure.
        QMutexLocker lock(&mutex);
        if (authInFlight) {
            lock.unlock();
            qInfo().noquote() << "AuthSession: oauth callback ignored, auth busy";
            setError(error, QString());
            return true;
        }
        authInFlight = true;
    }
    SlotRelease slot([this] { endAuth(); });

    QString verifier;
    QString expectedState;
    QString loadError;
    // An empty load error means nothing is pending, and the callback is ignored. A non-empty one
    // means the pending data expired, which settles the sign-in as failed.
    if (!loadPendingPkce(&verifier, &expectedState, &loadError)) {
        slot.now();
        if (!loadError.isEmpty()) {
            qWarning().noquote().nospace() << "AuthSession: pending PKCE unusable code=" << loadError;
            setError(error, loadError);
            settleWebsiteSignIn(loadError);
            return false;
        }
        qInfo().noquote() << "AuthSession: oauth callback ignored, no pending PKCE";
        setError(error, QString());
        return true;
    }

    const QUrlQuery query(url);
    const QString returnedState = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // A callback whose state differs from the stored one is ignored and nothing is cleared, so the
    // sign-in still pending can finish with its own callback.
    if (returnedState != expectedState) {
        slot.now();
        qInfo().noquote().nospace() << "AuthSession: oauth callback ignored, stale state returnedChars="
                                    << returnedState.size() << " expectedChars=" << expectedState.size();
        setError(error, QString());
        return true;
    }

    const QString oauthError = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // A denial uses up the pending data and settles with its own code. Other error values are not
    // checked here; such a callback stands or falls on its code item.
    if (oauthError == QLatin1String("access_denied")) {
        qInfo().noquote() << "AuthSession: oauth access_denied";
        clearPendingPkce();
        slot.now();
        setError(error, QStringLiteral("AUTH_OAUTH_DENIED"));
        settleWebsiteSignIn(QStringLiteral("AUTH_OAUTH_DENIED"));
        return false;
    }

    // The state is used up, whatever follows.
    clearPendingPkce();
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        qWarning().noquote() << "AuthSession: oauth callback missing code";
        slot.now();
        setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        settleWebsiteSignIn(QStringLiteral("AUTH_OAUTH_FAILED"));
        return false;
    }

    QString stepError;
    // Every failure after the code is read is settled the same way. The slot is released before
    // the signal, and an empty step error becomes AUTH_OAUTH_FAILED.
    auto settleFailure = [&]() {
        slot.now();
        const QString settled = stepError.isEmpty() ? QStringLiteral("AUTH_OAUTH_FAILED") : stepError;
        setError(error, settled);
        settleWebsiteSignIn(settled);
        return false;
    };

    QString customToken;
    if (!exchangeAuthorizationCode(code, verifier, &customToken, &stepError))
        return settleFailure();
    FirebaseTokens record;
    if (!identity.signInWithCustomToken(customToken, &record, &stepError))
        return settleFailure();
    // finishTokens stores the session and emits sessionChanged. If the store refuses there, this
    // also settles as a failure.
    if (!finishTokens(record, QStringLiteral("oauth"), &stepError))
        return settleFailure();
    // The slot is given back before settling, so a handler of the signal can take it again.
    slot.now();
    qInfo().noquote().nospace() << "AuthSession: website sign-in finished uid=" << uid();
    setError(error, QString());
    settleWebsiteSignIn(QString());
    return true;
}

// Posts the code and verifier as a form and waits in a nested event loop for up to
// oauthTokenTimeoutMs. Success needs both a successful reply and a non-empty custom_token in its
// JSON body.
bool AuthSession::exchangeAuthorizationCode(const QString& code, const QString& verifier, QString* customToken,
                                            QString* error)
{
    const QUrl endpoint(Config::websiteBaseUrl() + QStringLiteral("/oauth/token/"), QUrl::TolerantMode);
    qInfo().noquote().nospace() << "AuthSession: POST oauth token host=" << endpoint.host()
                                << " path=" << endpoint.path() << " codeChars=" << code.size()
                                << " verifierChars=" << verifier.size();

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), literalQueryValue(code));
    form.addQueryItem(QStringLiteral("redirect_uri"), literalQueryValue(Config::oauthRedirectUri()));
    form.addQueryItem(QStringLiteral("client_id"), literalQueryValue(Config::oauthClientId()));
    form.addQueryItem(QStringLiteral("code_verifier"), literalQueryValue(verifier));

    OutgoingRequest request(endpoint);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    // The request carries a secret: never let a redirect hand it to another host.
    request.redirects = OutgoingRequest::Redirects::SameOrigin;
    HttpReply* reply = http->post(request, form.query(QUrl::FullyEncoded).toUtf8());

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &HttpReply::finished, &loop, &QEventLoop::quit);
    timer.start(oauthTokenTimeoutMs);
    // The loop runs only while the reply is still open. A reply that already finished would never
    // signal, and exec() would wait for the timer.
    if (!reply->isFinished())
        loop.exec();

    // A reply still open after the loop means the timer ended the wait, so the reply is aborted
    // and deleted later.
    if (!reply->isFinished()) {
        qWarning().noquote() << "AuthSession: oauth token timeout";
        reply->abort();
        reply->deleteLater();
        setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        return false;
    }

    const int status = reply->status();
    const int networkError = reply->error();
    const bool succeeded = reply->succeeded();
    // Every field is read before deleteLater. A body that is not JSON gives an empty object, so
    // the token lookup below fails.
    const QByteArray body = reply->readAll();
    const QUrl redirect = reply->redirectTarget();
    reply->deleteLater();
    qInfo().noquote().nospace() << "AuthSession: oauth token status=" << status << " bytes=" << body.size()
                                << " networkError=" << networkError
                                << " redirect=" << redirect.toString(QUrl::RemoveQuery);
    const QJsonObject answer = QJsonDocument::fromJson(body).object();

    if (succeeded) {
        const QString token = answer.value(QLatin1String("custom_token")).toString();
        if (token.isEmpty()) {
            qWarning().noquote() << "AuthSession: oauth token missing custom_token";
            setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
            return false;
        }
        qInfo().noquote().nospace() << "AuthSession: oauth token custom_token chars=" << token.size();
        if (customToken)
            *customToken = token;
        return true;
    }
    // Only the server's error field, cut to 400 characters, is logged. The caller always gets
    // AUTH_OAUTH_FAILED, never the server's answer.
    qWarning().noquote().nospace() << "AuthSession: oauth token error="
                                   << answer.value(QLatin1String("error")).toString().left(400)
                                   << " status=" << status;
    setError(error, QStringLiteral("AUTH_OAUTH_FAILED"));
    return false;
}
