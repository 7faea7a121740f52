#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "cloud/AuthSession.h"
#include "cloud/ISecureStore.h"
#include "cloud/KeychainStore.h"
#include "core/HttpClient.h"
#include "core/LocalStore.h"
#include "support/HttpFixture.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QStringList kSessionKeys{QStringLiteral("refresh_token"),  QStringLiteral("uid"),
                               QStringLiteral("email"),          QStringLiteral("oauth_verifier"),
                               QStringLiteral("oauth_state"),    QStringLiteral("oauth_created_ms")};
const char kListPath[] = "/lists/disposable.conf";
const char kRefreshPath[] = "/st/v1/token";
const char kPasswordPath[] = "/idt/v1/accounts:signInWithPassword";

QByteArray signInAnswer(const QByteArray& id, const QByteArray& refresh, const QByteArray& expiresIn = "3600")
{
    return "{\"idToken\":\"" + id + "\",\"refreshToken\":\"" + refresh
           + "\",\"localId\":\"uid-signin\",\"email\":\"user@example.org\",\"expiresIn\":\"" + expiresIn + "\"}";
}

QByteArray refreshAnswer(const QByteArray& id, const QByteArray& refresh, const QByteArray& expiresIn = "3600")
{
    return "{\"id_token\":\"" + id + "\",\"refresh_token\":\"" + refresh
           + "\",\"user_id\":\"uid-refresh\",\"expires_in\":\"" + expiresIn + "\"}";
}

} // namespace

class TestAuthSession : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpFixture> http;
    std::unique_ptr<HttpClient> httpClient;

    std::unique_ptr<AuthSession> makeSession(ISecureStore* store)
    {
        auto session = std::make_unique<AuthSession>(store, httpClient.get());
        FirebaseAuthClient* identity = session->identityClient();
        identity->setServiceBases(http->baseUrl() + QStringLiteral("/idt"), http->baseUrl() + QStringLiteral("/st"));
        identity->setDisposableListUrl(http->url(QString::fromLatin1(kListPath)));
        identity->setTimeoutMs(kHangLimitMs);
        return session;
    }

    static void storeSession(ISecureStore* store, const QByteArray& refresh)
    {
        QVERIFY(store->write(QStringLiteral("refresh_token"), refresh, nullptr));
        QVERIFY(store->write(QStringLiteral("uid"), "uid-stored", nullptr));
        QVERIFY(store->write(QStringLiteral("email"), "stored@example.org", nullptr));
    }

    static void verifyNoKeysLeft(ISecureStore* store)
    {
        for (const QString& key : kSessionKeys) {
            QString error;
            QVERIFY2(store->read(key, &error).isEmpty(), qPrintable(key));
            QVERIFY(error.isEmpty());
        }
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        qputenv("TAVRINEL_FIREBASE_API_KEY", "session-test-key");
    }

    void init()
    {
        FirebaseAuthClient::resetDisposableCache();
        http = std::make_unique<HttpFixture>();
        http->setRoute("GET", QString::fromLatin1(kListPath), HttpResponse::text(200, "mailinator.com\n"));
        httpClient = std::make_unique<HttpClient>();
        KeychainStore keyring;
        for (const QString& key : kSessionKeys)
            QVERIFY(keyring.remove(key, nullptr));
        LocalStore::clearPendingSignInEmail();
    }

    void cleanup()
    {
        httpClient.reset();
        http.reset();
    }

    void loadsStoredSession()
    {
        KeychainStore keyring;
        storeSession(&keyring, "rt-stored");
        auto session = makeSession(&keyring);
        QVERIFY(session->hasSession());
        QCOMPARE(session->uid(), QStringLiteral("uid-stored"));
        QCOMPARE(session->email(), QStringLiteral("stored@example.org"));
        QVERIFY(!session->cachedIdToken(nullptr));
    }

    void noRefreshTokenMeansSignedOut()
    {
        MemoryStore store;
        store.values.insert(QStringLiteral("uid"), "uid-stored");
        store.values.insert(QStringLiteral("email"), "stored@example.org");
        auto session = makeSession(&store);
        QVERIFY(!session->hasSession());
        QString error;
        QVERIFY(!session->ensureIdToken(nullptr, &error));
        QCOMPARE(error, QStringLiteral("STORAGE_NEED_SIGN_IN"));
        QCOMPARE(http->requestCount(), 0);
    }

    void refreshOnceThenCached()
    {
        KeychainStore keyring;
        storeSession(&keyring, "rt-stored");
        http->setRoute("POST", QString::fromLatin1(kRefreshPath), HttpResponse::json(200, refreshAnswer("id-1", "rt-2")));
        auto session = makeSession(&keyring);

        QString idToken;
        QString error;
        QVERIFY(session->ensureIdToken(&idToken, &error));
        QCOMPARE(idToken, QStringLiteral("id-1"));
        QVERIFY(error.isEmpty());
        QCOMPARE(http->lastRequest().body, QByteArray("grant_type=refresh_token&refresh_token=rt-stored"));
        // The rotated refresh token is kept; the e-mail survives the refresh.
        QCOMPARE(keyring.read(QStringLiteral("refresh_token"), nullptr), QByteArray("rt-2"));
        QCOMPARE(keyring.read(QStringLiteral("uid"), nullptr), QByteArray("uid-refresh"));
        QCOMPARE(session->email(), QStringLiteral("stored@example.org"));

        idToken.clear();
        QVERIFY(session->ensureIdToken(&idToken, &error));
        QCOMPARE(idToken, QStringLiteral("id-1"));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kRefreshPath)).size(), 1);
    }

    void tokenAtItsExpiryIsRefreshed()
    {
        // "60" seconds leaves no time once the minute of margin is taken off.
        MemoryStore store;
        http->setRoute("POST", QString::fromLatin1(kPasswordPath),
                       HttpResponse::json(200, signInAnswer("id-short", "rt-1", "60")));
        http->setRoute("POST", QString::fromLatin1(kRefreshPath), HttpResponse::json(200, refreshAnswer("id-2", "rt-2")));
        auto session = makeSession(&store);
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
        LogCapture log;
        QVERIFY(!session->cachedIdToken(nullptr));
        QVERIFY(log.contains(QStringLiteral("AuthSession: cachedIdToken expired")));
        QString idToken;
        QVERIFY(session->ensureIdToken(&idToken, nullptr));
        QCOMPARE(idToken, QStringLiteral("id-2"));
        QVERIFY(session->cachedIdToken(&idToken));
    }

    void refreshFailureKeepsSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::newRow("mapped service message")
            << 400 << QByteArray(R"({"error":{"message":"INVALID_LOGIN_CREDENTIALS"}})") << "WRONG_PASSWORD";
        QTest::newRow("unmapped message") << 400 << QByteArray(R"({"error":{"message":"TOKEN_EXPIRED"}})")
                                          << "AUTH_REFRESH_FAILED";
        QTest::newRow("answer without tokens") << 200 << QByteArray(R"({"id_token":"x"})") << "AUTH_REFRESH_FAILED";
    }

    void refreshFailureKeepsSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        MemoryStore store;
        storeSession(&store, "rt-stored");
        http->setRoute("POST", QString::fromLatin1(kRefreshPath), HttpResponse::json(status, body));
        auto session = makeSession(&store);
        QString error;
        QVERIFY(!session->ensureIdToken(nullptr, &error));
        QCOMPARE(error, code);
        QVERIFY(session->hasSession());
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-stored"));
    }

    void twoCallersShareOneRefresh()
    {
        MemoryStore store;
        storeSession(&store, "rt-stored");
        http->setRoute("POST", QString::fromLatin1(kRefreshPath),
                       HttpResponse::json(200, refreshAnswer("id-1", "rt-2")).late(150));
        auto session = makeSession(&store);
        session->setRefreshWaitMs(400);

        // The second caller arrives while the first waits for its answer. Being
        // further up the same stack it cannot see the first end, so it gives up
        // after its wait; the first then finishes normally.
        bool secondOk = true;
        QString secondError;
        QTimer::singleShot(20, session.get(), [&] { secondOk = session->ensureIdToken(nullptr, &secondError); });
        LogCapture log;
        QString idToken;
        QVERIFY(session->ensureIdToken(&idToken, nullptr));
        QCOMPARE(idToken, QStringLiteral("id-1"));
        QVERIFY(!secondOk);
        QCOMPARE(secondError, QStringLiteral("AUTH_REFRESH_FAILED"));
        QVERIFY(log.contains(QStringLiteral("AuthSession: waiting for in-flight refresh")));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kRefreshPath)).size(), 1);

        QString again;
        QVERIFY(session->ensureIdToken(&again, nullptr));
        QCOMPARE(again, QStringLiteral("id-1"));
        QCOMPARE(http->requestsTo(QString::fromLatin1(kRefreshPath)).size(), 1);
    }

    void signOutDuringRefreshDropsTokens()
    {
        KeychainStore keyring;
        storeSession(&keyring, "rt-stored");
        QVERIFY(keyring.write(QStringLiteral("oauth_state"), "pending-state", nullptr));
        http->setRoute("POST", QString::fromLatin1(kRefreshPath),
                       HttpResponse::json(200, refreshAnswer("id-late", "rt-late")).late(200));
        auto session = makeSession(&keyring);
        QSignalSpy changed(session.get(), &AuthSession::sessionChanged);
        QTimer::singleShot(20, session.get(), [&] { session->signOut(); });

        QString idToken;
        QString error = QStringLiteral("untouched");
        LogCapture log;
        QVERIFY(!session->ensureIdToken(&idToken, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(idToken.isEmpty());
        QVERIFY(log.contains(QStringLiteral("AuthSession: refresh finished after signOut, drop tokens")));
        QVERIFY(!session->hasSession());
        QCOMPARE(changed.count(), 1);
        verifyNoKeysLeft(&keyring);
    }

    void refreshOfEarlierSessionNeverOverwritesNewSignIn()
    {
        KeychainStore keyring;
        storeSession(&keyring, "rt-old");
        http->setRoute("POST", QString::fromLatin1(kRefreshPath),
                       HttpResponse::json(200, refreshAnswer("id-stale", "rt-stale")).late(400));
        http->setRoute("POST", QString::fromLatin1(kPasswordPath),
                       HttpResponse::json(200, signInAnswer("id-new", "rt-new")));
        auto session = makeSession(&keyring);

        // Sign out and sign in again while the old session's refresh waits.
        bool signedInAgain = false;
        QTimer::singleShot(20, session.get(), [&] {
            session->signOut();
            signedInAgain = session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr);
        });
        QString idToken;
        QVERIFY(!session->ensureIdToken(&idToken, nullptr));
        QVERIFY(signedInAgain);
        QVERIFY(idToken.isEmpty());

        QVERIFY(session->cachedIdToken(&idToken));
        QCOMPARE(idToken, QStringLiteral("id-new"));
        QCOMPARE(session->uid(), QStringLiteral("uid-signin"));
        QCOMPARE(keyring.read(QStringLiteral("refresh_token"), nullptr), QByteArray("rt-new"));
        QCOMPARE(keyring.read(QStringLiteral("uid"), nullptr), QByteArray("uid-signin"));
    }

    void signOutRemovesEveryKeyInOrder()
    {
        MemoryStore store;
        storeSession(&store, "rt-stored");
        for (const QString& key : kSessionKeys.mid(3))
            store.values.insert(key, "x");
        LocalStore::setPendingSignInEmail(QStringLiteral("pending@example.org"));
        auto session = makeSession(&store);
        QSignalSpy changed(session.get(), &AuthSession::sessionChanged);
        store.calls.clear();
        session->signOut();
        QStringList expected;
        for (const QString& key : kSessionKeys)
            expected << QStringLiteral("remove ") + key;
        QCOMPARE(store.calls, expected);
        QVERIFY(store.values.isEmpty());
        QVERIFY(!session->hasSession());
        QVERIFY(session->uid().isEmpty());
        QVERIFY(session->email().isEmpty());
        QVERIFY(LocalStore::pendingSignInEmail().isEmpty());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(http->requestCount(), 0);
    }

    void passwordSignInPersists()
    {
        KeychainStore keyring;
        http->setRoute("POST", QString::fromLatin1(kPasswordPath), HttpResponse::json(200, signInAnswer("id-1", "rt-1")));
        LocalStore::setPendingSignInEmail(QStringLiteral("pending@example.org"));
        auto session = makeSession(&keyring);
        QSignalSpy changed(session.get(), &AuthSession::sessionChanged);
        LogCapture log;
        QString error;
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw-secret-1"), &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(changed.count(), 1);
        QVERIFY(LocalStore::pendingSignInEmail().isEmpty());
        QCOMPARE(keyring.read(QStringLiteral("refresh_token"), nullptr), QByteArray("rt-1"));
        QCOMPARE(keyring.read(QStringLiteral("email"), nullptr), QByteArray("user@example.org"));
        QVERIFY(log.contains(QStringLiteral("AuthSession: session persisted uid=uid-signin emailChars=16 method=password")));
        const QStringList tracked = log.lines().filter(QStringLiteral("Analytics: track \"sign_in\""));
        QCOMPARE(tracked.size(), 1);
        QVERIFY(tracked.first().contains(QLatin1String("\"method\"")));
        const QString all = log.lines().join(QLatin1Char('\n'));
        for (const char* secret : {"pw-secret-1", "id-1", "rt-1", "user@example.org"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);

        // A relaunch finds the session in the keyring.
        auto relaunched = makeSession(&keyring);
        QVERIFY(relaunched->hasSession());
        QCOMPARE(relaunched->email(), QStringLiteral("user@example.org"));
    }

    void persistFailureKeepsTokensInMemoryOnly()
    {
        MemoryStore store;
        store.refuseWrites = true;
        http->setRoute("POST", QString::fromLatin1(kPasswordPath), HttpResponse::json(200, signInAnswer("id-1", "rt-1")));
        auto session = makeSession(&store);
        QSignalSpy changed(session.get(), &AuthSession::sessionChanged);
        LogCapture log;
        QString error;
        QVERIFY(!session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &error));
        QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!log.contains(QStringLiteral("Analytics: track")));
        QVERIFY(session->hasSession());
        QVERIFY(store.values.isEmpty());
    }

    void identityFailurePassesCodeAndReleasesSlot()
    {
        MemoryStore store;
        http->setRoute("POST", QString::fromLatin1(kPasswordPath),
                       HttpResponse::json(400, R"({"error":{"message":"INVALID_PASSWORD"}})"));
        auto session = makeSession(&store);
        QString error;
        QVERIFY(!session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &error));
        QCOMPARE(error, QStringLiteral("WRONG_PASSWORD"));
        QVERIFY(!session->signInEmail(QStringLiteral("a@mailinator.com"), QStringLiteral("pw"), &error));
        QCOMPARE(error, QStringLiteral("AUTH_DISPOSABLE_EMAIL"));
        QVERIFY(!session->hasSession());
    }

    void secondSignInWhileOneRuns()
    {
        MemoryStore store;
        http->setRoute("POST", QString::fromLatin1(kPasswordPath),
                       HttpResponse::json(200, signInAnswer("id-1", "rt-1")).late(150));
        auto session = makeSession(&store);
        QString nestedError;
        bool nestedOk = true;
        QTimer::singleShot(20, session.get(), [&] {
            nestedOk = session->sendPasswordReset(QStringLiteral("user@example.org"), &nestedError);
        });
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
        QVERIFY(!nestedOk);
        QCOMPARE(nestedError, QStringLiteral("AUTH_IN_PROGRESS"));
        QVERIFY(http->requestsTo(QStringLiteral("/idt/v1/accounts:sendOobCode")).isEmpty());
        // The slot is free again.
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:sendOobCode"), HttpResponse::json(200, "{}"));
        QVERIFY(session->sendPasswordReset(QStringLiteral("user@example.org"), nullptr));
    }

    void customTokenSignInTakesUserIdFromLookup()
    {
        MemoryStore store;
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithCustomToken"),
                       HttpResponse::json(200, R"({"idToken":"id-c","refreshToken":"rt-c","expiresIn":"3600"})"));
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:lookup"),
                       HttpResponse::json(200, R"({"users":[{"localId":"uid-lookup","email":"web@example.org"}]})"));
        auto session = makeSession(&store);
        FirebaseTokens tokens;
        QVERIFY(session->identityClient()->signInWithCustomToken(QStringLiteral("custom"), &tokens, nullptr));
        QVERIFY(tokens.uid.isEmpty());
        QVERIFY(session->finishTokens(tokens, QStringLiteral("oauth"), nullptr));
        QCOMPARE(session->uid(), QStringLiteral("uid-lookup"));
        QCOMPARE(session->email(), QStringLiteral("web@example.org"));
        QCOMPARE(store.values.value(QStringLiteral("uid")), QByteArray("uid-lookup"));
        QCOMPARE(QJsonDocument::fromJson(http->lastRequest().body).object().value(QLatin1String("idToken")).toString(),
                 QStringLiteral("id-c"));
    }

    void failedLookupStillSignsIn()
    {
        MemoryStore store;
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:lookup"),
                       HttpResponse::json(400, R"({"error":{"message":"INVALID_ID_TOKEN"}})"));
        auto session = makeSession(&store);
        FirebaseTokens tokens;
        tokens.idToken = QStringLiteral("id-c");
        tokens.refreshToken = QStringLiteral("rt-c");
        tokens.expiresAtMs = QDateTime::currentMSecsSinceEpoch() + 60000;
        QString error;
        QVERIFY(session->finishTokens(tokens, QStringLiteral("oauth"), &error));
        QVERIFY(session->hasSession());
        QVERIFY(session->email().isEmpty());
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-c"));
    }

    void oobCode_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code");
        QTest::newRow("direct") << "tavrinel://auth?oobCode=abc%2Bdef&mode=signIn" << "abc+def";
        QTest::newRow("inside link")
            << "tavrinel://auth?link=" + QString::fromLatin1(QUrl::toPercentEncoding(
                   "https://example.firebaseapp.com/__/auth/action?apiKey=k&mode=signIn&oobCode=CODE-1&lang=en"))
            << "CODE-1";
        QTest::newRow("by expression in the link's fragment")
            << "tavrinel://auth?link=" + QString::fromLatin1(QUrl::toPercentEncoding(
                   "https://example.test/finish#/done?x=1&oobCode=CODE%2F2&y=2"))
            << "CODE/2";
        QTest::newRow("neither") << "tavrinel://auth?mode=signIn" << "";
        QTest::newRow("link without code") << "tavrinel://auth?link=https%3A%2F%2Fexample.test%2F" << "";
    }

    void oobCode()
    {
        QFETCH(QString, url);
        QFETCH(QString, code);
        QCOMPARE(AuthSession::oobCodeFromUrl(QUrl(url)), code);
    }

    void emailLinkSignIn()
    {
        MemoryStore store;
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:sendOobCode"), HttpResponse::json(200, "{}"));
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithEmailLink"),
                       HttpResponse::json(200, signInAnswer("id-l", "rt-l")));
        auto session = makeSession(&store);
        QVERIFY(session->sendEmailLink(QStringLiteral("user@example.org"), nullptr));
        QCOMPARE(LocalStore::pendingSignInEmail(), QStringLiteral("user@example.org"));

        // Without a code nothing is sent and the pending address stays.
        QString error;
        QVERIFY(!session->completeEmailLink(QUrl(QStringLiteral("tavrinel://auth?mode=signIn")), &error));
        QCOMPARE(error, QStringLiteral("AUTH_LINK_INVALID"));
        QCOMPARE(LocalStore::pendingSignInEmail(), QStringLiteral("user@example.org"));

        const QString link = QString::fromLatin1(
            QUrl::toPercentEncoding("https://example.firebaseapp.com/__/auth/action?mode=signIn&oobCode=OOB-7"));
        error.clear();
        QVERIFY(session->completeEmailLink(QUrl(QStringLiteral("tavrinel://auth?link=") + link), &error));
        QVERIFY(error.isEmpty());
        QVERIFY(session->hasSession());
        QVERIFY(LocalStore::pendingSignInEmail().isEmpty());
        const QJsonObject body = QJsonDocument::fromJson(http->lastRequest().body).object();
        QCOMPARE(body.value(QLatin1String("oobCode")).toString(), QStringLiteral("OOB-7"));
        QCOMPARE(body.value(QLatin1String("email")).toString(), QStringLiteral("user@example.org"));

        // Signed in already: the link is ignored and the pending address cleared.
        LocalStore::setPendingSignInEmail(QStringLiteral("other@example.org"));
        const int before = http->requestCount();
        QVERIFY(session->completeEmailLink(QUrl(QStringLiteral("tavrinel://auth?oobCode=X")), &error));
        QVERIFY(LocalStore::pendingSignInEmail().isEmpty());
        QCOMPARE(http->requestCount(), before);
    }

    // The keyring refuses to remove the session: this run is signed out, and
    // so is every later start, until the removal has been finished.
    void signOutHoldsWhenStoreRefusesRemoval()
    {
        MemoryStore store;
        storeSession(&store, "rt-kept");
        auto session = makeSession(&store);
        QVERIFY(session->hasSession());
        store.refuseRemoves = true;
        QSignalSpy changed(session.get(), &AuthSession::sessionChanged);
        QVERIFY(!session->signOut());
        QVERIFY(!session->hasSession());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-kept"));

        // Next start, the keyring still refusing: signed out all the same.
        session = makeSession(&store);
        QVERIFY(!session->hasSession());
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-kept"));

        // The start after that finishes the removal.
        store.refuseRemoves = false;
        session = makeSession(&store);
        QVERIFY(!session->hasSession());
        verifyNoKeysLeft(&store);
        QVERIFY(!LocalStore::signOutPending());

        // A session stored later is used again.
        storeSession(&store, "rt-new");
        session = makeSession(&store);
        QVERIFY(session->hasSession());
    }

    // A sign-in after an unfinished sign-out is the session the next start uses.
    void signInAfterUnfinishedSignOut()
    {
        MemoryStore store;
        storeSession(&store, "rt-old");
        auto session = makeSession(&store);
        store.refuseRemoves = true;
        QVERIFY(!session->signOut());
        store.refuseRemoves = false;
        http->setRoute("GET", QString::fromLatin1(kListPath), HttpResponse::text(200, "mailinator.com\n"));
        http->setRoute("POST", QString::fromLatin1(kPasswordPath), HttpResponse::json(200, signInAnswer("id-p", "rt-p")));
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
        QVERIFY(!LocalStore::signOutPending());
        session = makeSession(&store);
        QVERIFY(session->hasSession());
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-p"));
    }

    // The link arrives from outside: what of it is logged carries no secret.
    void emailLinkLoggedWithoutSecrets()
    {
        MemoryStore store;
        auto session = makeSession(&store);
        LocalStore::setPendingSignInEmail(QStringLiteral("user@example.org"));
        LogCapture log;
        session->completeEmailLink(
            QUrl(QStringLiteral("tavrinel://user:pw-secret@auth/finish?oobCode=q-secret#f-secret")), nullptr);
        QVERIFY(log.contains(QStringLiteral("AuthSession: completeEmailLink tavrinel://auth/finish")));
        QCOMPARE(log.count(QStringLiteral("secret")), 0);
        LocalStore::clearPendingSignInEmail();
    }

    void emailLinkWithoutPendingAddress()
    {
        MemoryStore store;
        auto session = makeSession(&store);
        QString error;
        QVERIFY(!session->completeEmailLink(QUrl(QStringLiteral("tavrinel://auth?oobCode=X")), &error));
        QCOMPARE(error, QStringLiteral("AUTH_LINK_INVALID"));
        QCOMPARE(http->requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAuthSession)
#include "tst_auth_session.moc"
