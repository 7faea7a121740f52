/*
 * Keeps the app's signed-in session. The constructor reads the refresh token, user id and e-mail
 * from the secure store, or first finishes an earlier sign-out that could not complete.
 * ensureIdToken turns the refresh token into a short-lived ID token through the identity client,
 * or waits for a refresh that another call has already started. Each sign-in entry point takes the
 * one sign-in slot with beginAuth, releases it through an AuthSlot guard, and hands the identity
 * client's record to finishTokens. finishTokens fills in a missing e-mail or user id, advances the
 * generation, stores the record and emits sessionChanged. The mutex guards the tokens and flags,
 * and it is never held across a call into the identity client.
 */
#include "cloud/AuthSession.h"

#include "cloud/ISecureStore.h"
#include "cloud/MacOAuthClient.h"
#include "core/Analytics.h"
#include "core/LocalStore.h"
#include "core/Logger.h"
#include "core/NetworkModule.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <functional>

namespace {

// These are the keys of the session itself. The website sign-in keeps its pending verifier, state
// and start time under the other three keys in the list below.
const QString kRefreshTokenKey = QStringLiteral("refresh_token");
const QString kUidKey = QStringLiteral("uid");
const QString kEmailKey = QStringLiteral("email");

// Everything a session leaves in the secure store, in the order of removal.
const QStringList& sessionKeys()
{
    // The three website sign-in keys are listed too, so removing a session also drops a
    // half-finished website sign-in.
    static const QStringList keys{kRefreshTokenKey,
                                  kUidKey,
                                  kEmailKey,
                                  QStringLiteral("oauth_verifier"),
                                  QStringLiteral("oauth_state"),
                                  QStringLiteral("oauth_created_ms")};
    return keys;
}

// Error pointers are optional everywhere. A null pointer only means the caller does not want the
// code.
void setError(QString* error, const QString& code)
{
    if (error)
        *error = code;
}

// Releases the sign-in slot on every path out of a sign-in operation.
class AuthSlot
{
public:
    // Release runs from the destructor, so the slot is given back on every return after beginAuth,
    // including an early failure of the identity client. Copying is deleted so the release cannot
    // run twice.
    explicit AuthSlot(std::function<void()> release) : release(std::move(release)) {}
    ~AuthSlot() { release(); }
    AuthSlot(const AuthSlot&) = delete;
    AuthSlot& operator=(const AuthSlot&) = delete;

private:
    std::function<void()> release;
};

} // namespace

// The browser client is parented to the session, and its signal is connected before the stored
// session is read. loadFromStore runs before any other caller can reach the object, so it takes no
// lock.
AuthSession::AuthSession(ISecureStore* store, HttpClient* http, QObject* parent)
    : QObject(parent)
    , store(store)
    , http(http)
    , identity(http)
    , oauthClient(new MacOAuthClient(this))
{
    connect(oauthClient, &MacOAuthClient::finished, this, &AuthSession::onOAuthBrowserFinished);
    const bool loaded = loadFromStore();
    qInfo().noquote().nospace() << "AuthSession: constructed hasSession=" << loaded
                                << " emailChars=" << tokens.email.size();
}

AuthSession::~AuthSession() = default;

bool AuthSession::loadFromStore()
{
    // Only from the constructor, before anyone else can see the object.
    if (LocalStore::signOutPending()) {
        // An earlier sign-out could not remove the session: it holds all the
        // same, and the removal is finished before anything stored is used.
        const bool removed = removeStoredSession();
        qWarning().noquote().nospace() << "AuthSession: finishing an earlier sign-out removed=" << removed;
        // If the removal is refused again, the flag stays set and the next start retries. Either
        // way this run starts signed out.
        if (removed)
            LocalStore::setSignOutPending(false);
        return false;
    }
    // A missing key reads as empty. Only the refresh token decides whether a session exists, so a
    // session with an empty uid or e-mail still loads.
    const QByteArray refresh = store->read(kRefreshTokenKey, nullptr);
    const QByteArray uid = store->read(kUidKey, nullptr);
    const QByteArray email = store->read(kEmailKey, nullptr);
    if (refresh.isEmpty()) {
        qInfo().noquote() << "AuthSession: no stored refresh token";
        return false;
    }
    tokens.refreshToken = QString::fromUtf8(refresh);
    tokens.uid = QString::fromUtf8(uid);
    tokens.email = QString::fromUtf8(email);
    // The ID token is never stored. Clearing it with expiry 0 makes cachedTokenValidLocked false,
    // so the first ensureIdToken call refreshes.
    tokens.idToken.clear();
    tokens.expiresAtMs = 0;
    qInfo().noquote().nospace() << "AuthSession: loaded refresh token uid=" << tokens.uid
                                << " emailChars=" << tokens.email.size();
    return true;
}

// Writes go in the order refresh token, uid, e-mail and stop at the first refusal, leaving the
// keys after it as they were. The store's code ends up in error.
bool AuthSession::persist(const FirebaseTokens& record, QString* error)
{
    // Callers hold the mutex; the store never calls back into the session.
    if (!store->write(kRefreshTokenKey, record.refreshToken.toUtf8(), error)) {
        qWarning().noquote() << "AuthSession: persist refresh failed";
        return false;
    }
    if (!store->write(kUidKey, record.uid.toUtf8(), error)) {
        qWarning().noquote() << "AuthSession: persist uid failed";
        return false;
    }
    if (!store->write(kEmailKey, record.email.toUtf8(), error)) {
        qWarning().noquote() << "AuthSession: persist email failed";
        return false;
    }
    return true;
}

bool AuthSession::hasSession() const
{
    QMutexLocker lock(&mutex);
    return !tokens.refreshToken.isEmpty();
}

QString AuthSession::email() const
{
    QMutexLocker lock(&mutex);
    return tokens.email;
}

QString AuthSession::uid() const
{
    QMutexLocker lock(&mutex);
    return tokens.uid;
}

// An injected check wins over the platform backend. With no backend, or an Unknown answer, the
// session assumes it is online. Only a definite Disconnected blocks a refresh.
bool AuthSession::isOnline() const
{
    if (onlineCheck) {
        const bool online = onlineCheck();
        qInfo().noquote().nospace() << "AuthSession: reachability online=" << online;
        return online;
    }
    // The network module and its reachability backend load on this first use.
    const NetworkModuleFactory* network = networkModule().get();
    const NetworkReachability reachability = network ? network->reachability() : NetworkReachability::Unknown;
    if (reachability == NetworkReachability::Unknown) {
        qInfo().noquote() << "AuthSession: QNetworkInformation unavailable, assume online";
        return true;
    }
    const bool online = reachability != NetworkReachability::Disconnected;
    qInfo().noquote().nospace() << "AuthSession: reachability online=" << online;
    return online;
}

bool AuthSession::cachedTokenValidLocked() const
{
    // The comparison is strict, so a token whose expiry equals the current millisecond counts as
    // expired. With expiresAtMs 0 after a load, this is false at any current time.
    return !tokens.idToken.isEmpty() && QDateTime::currentMSecsSinceEpoch() < tokens.expiresAtMs;
}

// Never refreshes and never touches the network. It only tells an expired token, logged with both
// times, from an absent one.
bool AuthSession::cachedIdToken(QString* idToken) const
{
    QMutexLocker lock(&mutex);
    if (cachedTokenValidLocked()) {
        if (idToken)
            *idToken = tokens.idToken;
        qInfo().noquote().nospace() << "AuthSession: cachedIdToken ok uid=" << tokens.uid
                                    << " expiresAtMs=" << tokens.expiresAtMs;
        return true;
    }
    if (!tokens.idToken.isEmpty()) {
        qInfo().noquote().nospace() << "AuthSession: cachedIdToken expired expiresAtMs=" << tokens.expiresAtMs
                                    << " now=" << QDateTime::currentMSecsSinceEpoch();
        return false;
    }
    qInfo().noquote() << "AuthSession: cachedIdToken empty";
    return false;
}

// The loop goes round again only after another call's refresh ended without leaving a valid token.
// The sign-in, cache and online checks are then redone against whatever that refresh left.
bool AuthSession::ensureIdToken(QString* idToken, QString* error)
{
    for (;;) {
        QMutexLocker lock(&mutex);
        if (tokens.refreshToken.isEmpty()) {
            setError(error, QStringLiteral("STORAGE_NEED_SIGN_IN"));
            return false;
        }
        if (cachedTokenValidLocked()) {
            if (idToken)
                *idToken = tokens.idToken;
            return true;
        }
        if (!isOnline()) {
            setError(error, QStringLiteral("OFFLINE_CLOUD_UNAVAILABLE"));
            qWarning().noquote() << "AuthSession: cannot refresh while offline";
            return false;
        }

        if (refreshInFlight) {
            // The running refresh was started further down this thread's stack;
            // wait for it without the lock, handling events meanwhile.
            qInfo().noquote() << "AuthSession: waiting for in-flight refresh";
            lock.unlock();
            bool refreshEnded = false;
            QElapsedTimer waited;
            waited.start();
            // Polls in slices of at most 50 ms. Each short event loop lets the other refresh's
            // reply be handled, and the result is then checked under the lock. For example, with
            // refreshWaitMs 20000 the wait gives up after about 400 slices if the flag never
            // clears.
            while (!refreshEnded && waited.elapsed() < refreshWaitMs) {
                QEventLoop loop;
                QTimer::singleShot(qMin<qint64>(50, refreshWaitMs - waited.elapsed()), &loop, &QEventLoop::quit);
                loop.exec();
                QMutexLocker again(&mutex);
                if (cachedTokenValidLocked()) {
                    if (idToken)
                        *idToken = tokens.idToken;
                    return true;
                }
                refreshEnded = !refreshInFlight;
            }
            // The other refresh ended without a valid token, because it failed or was dropped
            // after a sign-out. Looping re-checks everything and may start this call's own
            // refresh.
            if (refreshEnded)
                continue;
            qWarning().noquote() << "AuthSession: in-flight refresh wait timed out";
            setError(error, QStringLiteral("AUTH_REFRESH_FAILED"));
            return false;
        }

        // The refresh is claimed and the generation remembered before unlocking. Overlapping
        // callers then wait instead of sending a second refresh, and a sign-out or new sign-in
        // during the call can be detected afterwards.
        refreshInFlight = true;
        const QString refreshToken = tokens.refreshToken;
        const quint64 startedFor = generation;
        lock.unlock();

        FirebaseTokens fresh;
        QString refreshError;
        const bool ok = identity.refresh(refreshToken, &fresh, &refreshError);

        lock.relock();
        // The flag is cleared on every outcome, so waiters stop waiting even when this result
        // fails or is dropped.
        refreshInFlight = false;
        // A sign-out or a new sign-in advanced the generation meanwhile. The fresh tokens belong
        // to a replaced session, so nothing is stored and error is left untouched.
        if (signedOut || startedFor != generation) {
            qWarning().noquote() << "AuthSession: refresh finished after signOut, drop tokens";
            return false;
        }
        if (!ok) {
            setError(error, refreshError.isEmpty() ? QStringLiteral("AUTH_REFRESH_FAILED") : refreshError);
            return false;
        }
        // The e-mail always comes from the current session. The uid comes from it only when the
        // refresh answer left it empty.
        fresh.email = tokens.email;
        if (fresh.uid.isEmpty())
            fresh.uid = tokens.uid;
        tokens = fresh;
        // A refused write is only logged. The new ID token is still kept in memory and returned
        // for this run.
        QString persistError;
        if (!persist(tokens, &persistError))
            qWarning().noquote().nospace() << "AuthSession: persist refreshed tokens failed error=" << persistError;
        if (idToken)
            *idToken = tokens.idToken;
        qInfo().noquote().nospace() << "AuthSession: ensureIdToken ok uid=" << tokens.uid;
        return true;
    }
}

// One slot covers sign-in, sign-up, password reset, e-mail links and the website sign-in. A second
// operation while the first waits on the network fails with AUTH_IN_PROGRESS instead of queuing.
bool AuthSession::beginAuth(QString* error)
{
    QMutexLocker lock(&mutex);
    if (authInFlight) {
        qWarning().noquote() << "AuthSession: auth already in flight";
        setError(error, QStringLiteral("AUTH_IN_PROGRESS"));
        return false;
    }
    authInFlight = true;
    return true;
}

void AuthSession::endAuth()
{
    QMutexLocker lock(&mutex);
    authInFlight = false;
}

bool AuthSession::fillEmailIfNeeded(FirebaseTokens* record, QString* error)
{
    Q_UNUSED(error);
    // A custom-token sign-in answers with neither the e-mail nor the user id;
    // the account lookup has both.
    if ((!record->email.isEmpty() && !record->uid.isEmpty()) || record->idToken.isEmpty())
        return true;
    // Lookup results fill only the empty fields. A failed lookup, or one without an e-mail or user
    // id, is logged and the function still returns true, so a sign-in never fails here.
    QString uid;
    QString email;
    QString lookupError;
    const bool found = identity.lookupAccount(record->idToken, &uid, &email, &lookupError);
    if (found && record->uid.isEmpty())
        record->uid = uid;
    if (found && record->email.isEmpty())
        record->email = email;
    if (!found || record->email.isEmpty())
        qWarning().noquote().nospace() << "AuthSession: lookup email failed, keep session error=" << lookupError;
    if (record->uid.isEmpty())
        qWarning().noquote() << "AuthSession: lookup found no user id, keep session";
    return true;
}

bool AuthSession::finishTokens(const FirebaseTokens& record, const QString& method, QString* error)
{
    // The lookup waits on the network, so it runs on a copy before the lock is taken. The copy
    // then replaces the session, clears signedOut and advances the generation, so a refresh still
    // running for the old session drops its result.
    FirebaseTokens copy = record;
    fillEmailIfNeeded(&copy, error);
    bool persisted = false;
    {
        QMutexLocker lock(&mutex);
        signedOut = false;
        ++generation;
        tokens = copy;
        persisted = persist(copy, error);
    }
    // When the store refused, the in-memory session stays for this run. No pending sign-out is
    // cleared, no event is tracked and sessionChanged is not emitted.
    if (!persisted)
        return false;
    // The new session replaced whatever an unfinished sign-out left behind.
    if (LocalStore::signOutPending())
        LocalStore::setSignOutPending(false);
    LocalStore::clearPendingSignInEmail();
    qInfo().noquote().nospace() << "AuthSession: session persisted uid=" << copy.uid
                                << " emailChars=" << copy.email.size() << " method=" << method;
    if (Analytics* analytics = Analytics::instance())
        analytics->track(QStringLiteral("sign_in"), {{QStringLiteral("method"), method}});
    // Emitted outside the lock. A directly connected receiver that calls hasSession or email would
    // otherwise try to take the mutex a second time.
    emit sessionChanged();
    return true;
}

bool AuthSession::signInEmail(const QString& email, const QString& password, QString* error)
{
    qInfo().noquote() << "AuthSession: signInEmail";
    if (!beginAuth(error))
        return false;
    // The guard releases the slot both on the identity client's failure and after finishTokens
    // returns.
    AuthSlot slot([this] { endAuth(); });
    FirebaseTokens record;
    if (!identity.signInEmail(email, password, &record, error))
        return false;
    return finishTokens(record, QStringLiteral("password"), error);
}

bool AuthSession::signUpEmail(const QString& email, const QString& password, QString* error)
{
    qInfo().noquote() << "AuthSession: signUpEmail";
    if (!beginAuth(error))
        return false;
    AuthSlot slot([this] { endAuth(); });
    FirebaseTokens record;
    if (!identity.signUpEmail(email, password, &record, error))
        return false;
    return finishTokens(record, QStringLiteral("signup"), error);
}

bool AuthSession::sendPasswordReset(const QString& email, QString* error)
{
    qInfo().noquote() << "AuthSession: sendPasswordReset";
    if (!beginAuth(error))
        return false;
    AuthSlot slot([this] { endAuth(); });
    return identity.sendPasswordReset(email, error);
}

bool AuthSession::sendEmailLink(const QString& email, QString* error)
{
    qInfo().noquote() << "AuthSession: sendEmailLink";
    if (!beginAuth(error))
        return false;
    AuthSlot slot([this] { endAuth(); });
    if (!identity.sendEmailLink(email, error))
        return false;
    // Kept in the local store so completeEmailLink can pair the link's code with the address it
    // was sent to.
    LocalStore::setPendingSignInEmail(email);
    qInfo().noquote() << "AuthSession: pendingSignInEmail stored";
    return true;
}

bool AuthSession::completeEmailLink(const QUrl& url, QString* error)
{
    qInfo().noquote().nospace() << "AuthSession: completeEmailLink " << Logger::loggableUrl(url);
    // An existing session wins: the link is not redeemed, the pending address is dropped, and the
    // call reports success.
    if (hasSession()) {
        qInfo().noquote() << "AuthSession: email link ignored, already signed in";
        LocalStore::clearPendingSignInEmail();
        return true;
    }
    const QString code = oobCodeFromUrl(url);
    const QString email = LocalStore::pendingSignInEmail();
    // Both parts are required: the code from the link and the address saved by sendEmailLink.
    // Without the saved address the link cannot be redeemed here.
    if (code.isEmpty() || email.isEmpty()) {
        qWarning().noquote().nospace() << "AuthSession: email link missing oob or pending email oobEmpty="
                                       << code.isEmpty() << " emailEmpty=" << email.isEmpty();
        setError(error, QStringLiteral("AUTH_LINK_INVALID"));
        return false;
    }
    if (!beginAuth(error))
        return false;
    AuthSlot slot([this] { endAuth(); });
    FirebaseTokens record;
    if (!identity.signInEmailLink(email, code, &record, error))
        return false;
    return finishTokens(record, QStringLiteral("link"), error);
}

bool AuthSession::removeStoredSession()
{
    bool removed = true;
    // The remove call comes first in the &&, so it runs for every key even after an earlier
    // refusal. removed turns false on any refusal and stays false.
    for (const QString& key : sessionKeys())
        removed = store->remove(key, nullptr) && removed;
    return removed;
}

bool AuthSession::signOut()
{
    qInfo().noquote() << "AuthSession: signOut";
    bool removed = false;
    {
        QMutexLocker lock(&mutex);
        // signedOut and the generation change under the lock, so a refresh in flight discards its
        // answer. The in-memory tokens are cleared whether or not the store removal worked.
        signedOut = true;
        ++generation;
        removed = removeStoredSession();
        tokens = FirebaseTokens();
    }
    // Forgetting the pending browser open makes onOAuthBrowserFinished ignore a late failure
    // report for it.
    pendingBrowserOpen = 0;
    if (!removed) {
        // Kept outside the secure store that refused, so the next start
        // removes the stored session before it could sign in with it.
        const bool recorded = LocalStore::setSignOutPending(true);
        qWarning().noquote().nospace() << "AuthSession: signOut could not remove the stored session recorded="
                                       << recorded;
    }
    LocalStore::clearPendingSignInEmail();
    emit sessionChanged();
    return removed;
}

QString AuthSession::oobCodeFromUrl(const QUrl& url)
{
    const QUrlQuery query(url);
    const QString direct = query.queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    if (!direct.isEmpty())
        return direct;
    const QString link = query.queryItemValue(QStringLiteral("link"), QUrl::FullyDecoded);
    if (link.isEmpty())
        return {};
    const QUrl inner(link, QUrl::TolerantMode);
    const QString nested = QUrlQuery(inner).queryItemValue(QStringLiteral("oobCode"), QUrl::FullyDecoded);
    if (!nested.isEmpty())
        return nested;
    // This is the fallback for a link value that QUrl did not parse into a query holding oobCode.
    // The captured text is percent-decoded once.
    static const QRegularExpression pattern(QStringLiteral("[?&]oobCode=([^&]+)"));
    const QRegularExpressionMatch match = pattern.match(link);
    if (!match.hasMatch())
        return {};
    return QUrl::fromPercentEncoding(match.captured(1).toUtf8());
}
