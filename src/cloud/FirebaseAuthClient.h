#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QtGlobal>

class HttpClient;

// One identity-service session as the service hands it out.
struct FirebaseTokens
{
    QString idToken;
    QString refreshToken;
    QString uid;
    QString email;
    qint64 expiresAtMs = 0;  // the ID token is used until then
};

// Blocking client of the identity services (Identity Toolkit v1 and Secure
// Token). Each call posts one request through the shared network manager and
// waits in a nested event loop, so other events run meanwhile; the client keeps
// no per-call state, which makes such overlapping calls safe.
class FirebaseAuthClient
{
public:
    static constexpr int kDefaultTimeoutMs = 20000;

    explicit FirebaseAuthClient(HttpClient* http);

    // The services' published addresses unless tests point them elsewhere.
    void setServiceBases(const QString& identityBase, const QString& secureTokenBase);
    void setDisposableListUrl(const QUrl& url);
    void setTimeoutMs(int ms);

    QUrl identityUrl(const QString& method) const;
    bool postJson(const QUrl& url, const QByteArray& body, QByteArray* reply, QString* error);
    bool parseTokens(const QByteArray& body, FirebaseTokens* tokens, QString* error) const;

    bool signInEmail(const QString& email, const QString& password, FirebaseTokens* tokens, QString* error);
    bool signUpEmail(const QString& email, const QString& password, FirebaseTokens* tokens, QString* error);
    bool sendPasswordReset(const QString& email, QString* error);
    bool sendEmailLink(const QString& email, QString* error);
    bool signInEmailLink(const QString& email, const QString& oobCode, FirebaseTokens* tokens, QString* error);
    bool signInWithCustomToken(const QString& token, FirebaseTokens* tokens, QString* error);
    // *email = the account's address; true only when it is non-empty.
    bool lookupEmail(const QString& idToken, QString* email, QString* error);
    // The account behind an ID token: its user id and address (either may be
    // empty). True when the service returned a user.
    bool lookupAccount(const QString& idToken, QString* uid, QString* email, QString* error);
    // Exchanges a refresh token; idToken, refreshToken, uid and expiresAtMs
    // are replaced, email is kept.
    bool refresh(const QString& refreshToken, FirebaseTokens* tokens, QString* error);

    // Forgets the process-wide disposable-domain list (tests only).
    static void resetDisposableCache();

private:
    bool checkEmail(const QString& email, QString* error);

    HttpClient* http;
    QString identityBase;
    QString secureTokenBase;
    QUrl disposableListUrl;
    int timeoutMs = kDefaultTimeoutMs;
};

// The plain-text list of disposable-mail domains checked before e-mail calls.
QUrl defaultDisposableListUrl();

// True when the address may be used; "AUTH_DISPOSABLE_EMAIL" for a listed
// domain, "AUTH_REFRESH_FAILED" while the list cannot be had.
bool checkDisposableEmail(HttpClient* http, const QString& email, QString* error,
                          const QUrl& listUrl = defaultDisposableListUrl(),
                          int timeoutMs = FirebaseAuthClient::kDefaultTimeoutMs);

// The system's error code for an error answer of either identity service.
QString identityErrorCode(const QByteArray& body);
