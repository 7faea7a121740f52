#pragma once

#include "cloud/FirebaseAuthClient.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class ISecureStore;
class MacOAuthClient;
class HttpClient;

// The user's signed-in state and the only owner of its tokens. The refresh
// token, user id and e-mail live in the secure store so the session survives a
// relaunch; the ID token stays in memory and is refreshed when it runs out.
//
// Every caller runs on the main thread, but the blocking network calls wait in
// nested event loops, so calls into the session can overlap. The mutex and the
// in-flight flags keep overlapping calls consistent; nothing that can handle
// events (network waits, signals, settings, analytics) runs under the mutex.
class AuthSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRefreshWaitMs = 20000;
    static constexpr int kOAuthTokenTimeoutMs = 20000;
    // A pending website sign-in is usable for this long after it started.
    static constexpr qint64 kPendingPkceMaxAgeMs = 600000;

    AuthSession(ISecureStore* store, HttpClient* http, QObject* parent = nullptr);
    ~AuthSession() override;

    bool hasSession() const;
    QString email() const;
    QString uid() const;
    bool isOnline() const;

    bool ensureIdToken(QString* idToken, QString* error);
    bool cachedIdToken(QString* idToken) const;

    bool signInEmail(const QString& email, const QString& password, QString* error);
    bool signUpEmail(const QString& email, const QString& password, QString* error);
    bool sendPasswordReset(const QString& email, QString* error);
    bool sendEmailLink(const QString& email, QString* error);
    bool completeEmailLink(const QUrl& url, QString* error);
    // Forgets the session. False when the secure store refused to remove
    // it: this run is signed out all the same, and the next start finishes
    // the removal before it reads anything stored.
    bool signOut();

    // Website sign-in (browser, callback and code exchange).
    bool startWebsiteSignIn(QString* error);
    bool completeWebsiteCallback(const QUrl& url, QString* error);

    // The one-time code of an e-mail sign-in link; empty when there is none.
    static QString oobCodeFromUrl(const QUrl& url);

    // The identity client the session signs in through (tests point it at
    // loopback servers).
    FirebaseAuthClient* identityClient() { return &identity; }
    // How long a call waits for a refresh that another call runs.
    void setRefreshWaitMs(int ms) { refreshWaitMs = ms; }
    // How long the website's code exchange may take.
    void setOAuthTokenTimeoutMs(int ms) { oauthTokenTimeoutMs = ms; }
    // Replaces the reachability check (tests: the platform's network-status
    // backend is absent there); an empty function restores it.
    void setOnlineCheck(std::function<bool()> check) { onlineCheck = std::move(check); }

signals:
    void sessionChanged();
    void websiteSignInSettled(QString errorCode);

private slots:
    void onOAuthBrowserFinished(const QUrl& callbackUrl, const QString& errorCode);

private:
    friend class TestAuthSession;
    friend class TestWebsiteSignIn;

    bool loadFromStore();
    // Removes every key a session stores; false when the store refused one.
    bool removeStoredSession();
    bool persist(const FirebaseTokens& record, QString* error);
    bool beginAuth(QString* error);
    void endAuth();
    bool fillEmailIfNeeded(FirebaseTokens* record, QString* error);
    bool finishTokens(const FirebaseTokens& record, const QString& method, QString* error);
    bool cachedTokenValidLocked() const;

    // Website sign-in helpers.
    bool exchangeAuthorizationCode(const QString& code, const QString& verifier, QString* customToken,
                                   QString* error);
    bool persistPendingPkce(const QString& verifier, const QString& state, QString* error);
    bool loadPendingPkce(QString* verifier, QString* state, QString* error);
    void clearPendingPkce();
    // Ends the pending website sign-in: a browser failure reported later
    // belongs to nothing any more.
    void settleWebsiteSignIn(const QString& errorCode);

    ISecureStore* store;
    HttpClient* http;
    FirebaseAuthClient identity;
    MacOAuthClient* oauthClient = nullptr;
    mutable QMutex mutex;
    FirebaseTokens tokens;
    bool refreshInFlight = false;
    bool authInFlight = false;
    bool signedOut = false;
    // Advances whenever the session is replaced (sign-out, new sign-in), so a
    // refresh that started for an earlier session cannot overwrite a later one.
    quint64 generation = 0;
    // The browser open of the website sign-in that waits for its callback;
    // 0 once it has settled.
    int pendingBrowserOpen = 0;
    int refreshWaitMs = kRefreshWaitMs;
    int oauthTokenTimeoutMs = kOAuthTokenTimeoutMs;
    std::function<bool()> onlineCheck;
};
