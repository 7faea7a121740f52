/*
 * Drives the website sign-in flow of AuthSession end to end against a local HttpFixture, a
 * FakeOpener standing in for the browser, and an in-memory secure store. Each test starts a
 * sign-in or writes the three pending PKCE values itself, then feeds a callback URL to
 * completeWebsiteCallback. It checks the HTTP requests the session sent, the store contents, the
 * log lines and the recorded sessionChanged and websiteSignInSettled events. init gives every test
 * a fresh fixture, client, store and opener, so no test depends on the order the tests run in.
 */
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "support/FakeOpener.h"
#include "cloud/AuthSession.h"
#include "cloud/KeychainStore.h"
#include "cloud/MacOAuthClient.h"
#include "core/HttpClient.h"
#include "support/HttpFixture.h"
#include "support/TimeLimits.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>


namespace {

// Route paths on the fixture. makeSession and init point the website and identity bases at the
// fixture, so these are the paths the session's requests arrive at.
const char kTokenPath[] = "/web/oauth/token/";
const char kCustomTokenPath[] = "/idt/v1/accounts:signInWithCustomToken";
const char kLookupPath[] = "/idt/v1/accounts:lookup";
// The pending sign-in lives in the store under these three keys. pendingKept needs all three
// non-empty, and pendingCleared needs all three absent.
const QStringList kPkceKeys{QStringLiteral("oauth_verifier"), QStringLiteral("oauth_state"),
                            QStringLiteral("oauth_created_ms")};

// Derives the S256 code challenge from a verifier: a SHA-256 of its Latin-1 bytes, then base64url
// without padding. The 32-byte digest always gives 43 characters, which is why the tests compare
// challenge lengths to 43.
QString s256(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// One sign-in page as the fake browser opener received it.
struct OpenedPage
{
    // The whole URL handed to the opener, kept so tests can compare it byte for byte.
    QString raw;
    // The decoded "next" query item, e.g. "/oauth/authorize?response_type=code&...".
    QString next;
    // Query items of the "next" path, in their original order so tests can check that order.
    QList<QPair<QString, QString>> items;
    // Returns the first item with this key, or an empty string when the key is absent.
    QString value(const QString& key) const
    {
        for (const auto& item : items) {
            if (item.first == key)
                return item.second;
        }
        return {};
    }
};

// The fields of an application/x-www-form-urlencoded body, decoded as a web
// server does ("+" is a space).
QList<QPair<QString, QString>> formItems(const QByteArray& body)
{
    // Items are appended in body order, and duplicates are kept, so a comparison also checks field
    // order.
    QList<QPair<QString, QString>> items;
    for (QByteArray field : body.split('&')) {
        // The "+" signs are turned into spaces before percent-decoding. A literal "+" therefore
        // survives only if the sender encoded it as %2B, and wholeSignIn relies on this.
        field.replace('+', ' ');
        const qsizetype eq = field.indexOf('=');
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(field.left(eq))),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(eq < 0 ? QByteArray() : field.mid(eq + 1)))});
    }
    return items;
}

// Splits an opener URL in two steps: it decodes "next" out of the outer query, then parses the
// part of "next" after its "?". With no "?", mark is -1 and the whole string is parsed. An empty
// raw string, which waitForPage passes when no page came, gives a page with every field empty.
OpenedPage parsePage(const QString& raw)
{
    OpenedPage page;
    page.raw = raw;
    const QUrl url = QUrl::fromEncoded(raw.toLatin1());
    page.next = QUrlQuery(url).queryItemValue(QStringLiteral("next"), QUrl::FullyDecoded);
    const qsizetype mark = page.next.indexOf(QLatin1Char('?'));
    page.items = QUrlQuery(page.next.mid(mark + 1)).queryItems(QUrl::FullyDecoded);
    return page;
}

} // namespace

// One test object for every slot below. The slots share the opener, the fixture, the client, the
// store and the events list, and init resets them before each test.
class TestWebsiteSignIn : public QObject
{
    Q_OBJECT

private:
    // Installed once in initTestCase and restored in cleanupTestCase. Between tests init only
    // resets it.
    FakeOpener opener;
    std::unique_ptr<HttpFixture> http;
    std::unique_ptr<HttpClient> httpClient;
    // The store is passed to sessions by pointer. Tests read and seed its values map directly and
    // use refuseWrites to make writes fail.
    MemoryStore store;
    // Holds "changed" for each sessionChanged and "settled:<code>" for each websiteSignInSettled,
    // where an empty code means success.
    QStringList events;

    // The page of the count-th browser open; empty when it never came.
    OpenedPage waitForPage(int count)
    {
        (void)QTest::qWaitFor([&] { return opener.openedUrls().size() >= count; }, kHangLimitMs);
        // value() returns an empty string when fewer than count pages were opened within
        // kHangLimitMs, so callers check raw rather than crash.
        return parsePage(opener.openedUrls().value(count - 1));
    }

    // Points the identity client at the fixture's "/idt" and "/st" bases and sets the hang limit
    // on both timeouts. It also records the session's two signals into events, so every test reads
    // outcomes the same way.
    std::unique_ptr<AuthSession> makeSession(ISecureStore* secureStore)
    {
        auto session = std::make_unique<AuthSession>(secureStore, httpClient.get());
        session->identityClient()->setServiceBases(http->baseUrl() + QStringLiteral("/idt"),
                                                   http->baseUrl() + QStringLiteral("/st"));
        session->identityClient()->setTimeoutMs(kHangLimitMs);
        session->setOAuthTokenTimeoutMs(kHangLimitMs);
        connect(session.get(), &AuthSession::sessionChanged, this, [this] { events << QStringLiteral("changed"); });
        connect(session.get(), &AuthSession::websiteSignInSettled, this,
                [this](const QString& code) { events << QStringLiteral("settled:") + code; });
        return session;
    }

    // A full successful chain: the website exchange returns a custom token, signInWithCustomToken
    // turns it into id and refresh tokens, and lookup supplies the uid and email that the tests
    // then expect on the session.
    void serveWebsiteAndIdentity()
    {
        http->setRoute("POST", QString::fromLatin1(kTokenPath), HttpResponse::json(200, R"({"custom_token":"ct-secret-1"})"));
        http->setRoute("POST", QString::fromLatin1(kCustomTokenPath),
                       HttpResponse::json(200, R"({"idToken":"id-secret-1","refreshToken":"rt-secret-1","expiresIn":"3600"})"));
        http->setRoute("POST", QString::fromLatin1(kLookupPath),
                       HttpResponse::json(200, R"({"users":[{"localId":"uid-web","email":"web@example.org"}]})"));
    }

    static QUrl callback(const QString& query)
    {
        return QUrl(QStringLiteral("tavrinel://oauth?") + query);
    }

    // True only when all three pending values are present and non-empty. A partly written or
    // partly cleared state fails both this and pendingCleared.
    bool pendingKept() const
    {
        for (const QString& key : kPkceKeys) {
            if (store.values.value(key).isEmpty())
                return false;
        }
        return true;
    }

    // Checks that the keys are absent, not merely empty.
    bool pendingCleared() const
    {
        for (const QString& key : kPkceKeys) {
            if (store.values.contains(key))
                return false;
        }
        return true;
    }

    // Seeds a pending sign-in whose state is "st-1". The callbacks in the tests must carry
    // state=st-1 to match it.
    void writePending(const QByteArray& created)
    {
        store.values.insert(QStringLiteral("oauth_verifier"), "v-stored-verifier");
        store.values.insert(QStringLiteral("oauth_state"), "st-1");
        store.values.insert(QStringLiteral("oauth_created_ms"), created);
    }

private slots:
    // Both OAuth environment variables are unset so the session uses its defaults. wholeSignIn
    // expects those defaults as the client_id and redirect_uri values.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        qputenv("TAVRINEL_FIREBASE_API_KEY", "website-test-key");
        qunsetenv("TAVRINEL_OAUTH_CLIENT_ID");
        qunsetenv("TAVRINEL_OAUTH_REDIRECT");
        QVERIFY(opener.install());
    }

    void cleanupTestCase() { opener.restore(); }

    void init()
    {
        // A new fixture per test, so the route table and request log start empty. The website base
        // must be reset each time because the fixture's URL changes.
        http = std::make_unique<HttpFixture>();
        qputenv("TAVRINEL_WEBSITE_BASE", (http->baseUrl() + QStringLiteral("/web")).toUtf8());
        httpClient = std::make_unique<HttpClient>();
        store.values.clear();
        store.calls.clear();
        store.refuseWrites = false;
        events.clear();
        opener.reset();
    }

    void cleanup()
    {
        // The client is released before the fixture whose server it talked to.
        httpClient.reset();
        http.reset();
    }

    // The verifier and challenge are 43 characters, the state is 22, and all three use only the
    // base64url alphabet. The challenge is the S256 of the verifier. The second call passes
    // nullptr for the outputs it does not need and must still yield a different verifier.
    void pkceValues()
    {
        QString verifier, challenge, state;
        QVERIFY(MacOAuthClient::generatePkce(&verifier, &challenge, &state, nullptr));
        const QRegularExpression url64(QStringLiteral("^[A-Za-z0-9_-]+$"));
        QCOMPARE(verifier.size(), 43);
        QCOMPARE(challenge.size(), 43);
        QCOMPARE(state.size(), 22);
        QVERIFY(url64.match(verifier).hasMatch() && url64.match(challenge).hasMatch() && url64.match(state).hasMatch());
        QCOMPARE(challenge, s256(verifier));
        QString again;
        QVERIFY(MacOAuthClient::generatePkce(&again, nullptr, nullptr, nullptr));
        QVERIFY(again != verifier);
    }

    void wholeSignIn()
    {
        serveWebsiteAndIdentity();
        auto session = makeSession(&store);
        LogCapture log;
        // error starts non-empty so the check after the callback proves a success writes an empty
        // error rather than leaving the old value.
        QString error = QStringLiteral("stale");
        QVERIFY(session->startWebsiteSignIn(&error));

        const OpenedPage page = waitForPage(1);
        QVERIFY(!page.raw.isEmpty());
        const QString verifier = QString::fromUtf8(store.values.value(QStringLiteral("oauth_verifier")));
        const QString state = QString::fromUtf8(store.values.value(QStringLiteral("oauth_state")));
        const QString challenge = page.value(QStringLiteral("code_challenge"));
        QCOMPARE(challenge.size(), 43);
        QCOMPARE(challenge, s256(verifier));
        // Inside "next" only "=" and "&" are percent-encoded (%3D, %26), while "/" and ":" stay
        // raw. The verifier never appears; only its challenge and the state do.
        QCOMPARE(page.raw, http->baseUrl()
                               + QStringLiteral("/web/signup?next=/oauth/authorize?response_type%3Dcode"
                                                "%26client_id%3Dcom.tavrinel.app%26redirect_uri%3Dtavrinel://oauth"
                                                "%26code_challenge%3D")
                               + challenge + QStringLiteral("%26code_challenge_method%3DS256%26state%3D") + state);
        QVERIFY(page.next.startsWith(QStringLiteral("/oauth/authorize?")));
        QStringList keys;
        for (const auto& item : page.items)
            keys << item.first;
        QCOMPARE(keys, QStringList({"response_type", "client_id", "redirect_uri", "code_challenge",
                                    "code_challenge_method", "state"}));
        QVERIFY(!page.raw.contains(verifier));
        const qint64 created = store.values.value(QStringLiteral("oauth_created_ms")).toLongLong();
        // The creation time must be the current time within a minute. pendingAge relies on this
        // stamp to expire old sign-ins.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - created) < 60000);
        // Opening the page alone emits neither sessionChanged nor a settled signal.
        QVERIFY(events.isEmpty());

        // The code travels through the callback and the form exactly as issued.
        const QString code = QStringLiteral("code+1/2=&x");
        QUrlQuery back;
        back.addQueryItem(QStringLiteral("state"), state);
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        QUrl url(QStringLiteral("tavrinel://oauth"));
        url.setQuery(back);
        QVERIFY(session->completeWebsiteCallback(url, &error));
        QVERIFY(error.isEmpty());

        const HttpRequest exchange = http->requestsTo(QString::fromLatin1(kTokenPath)).value(0);
        QCOMPARE(exchange.method, QByteArray("POST"));
        QCOMPARE(exchange.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        // The exchange is a plain form POST with no Authorization header; the verifier is the only
        // proof sent.
        QVERIFY(!exchange.hasHeader("authorization"));
        const QList<QPair<QString, QString>> form = formItems(exchange.body);
        const QList<QPair<QString, QString>> expectedForm{{"grant_type", "authorization_code"},
                                                          {"code", code},
                                                          {"redirect_uri", "tavrinel://oauth"},
                                                          {"client_id", "com.tavrinel.app"},
                                                          {"code_verifier", verifier}};
        QCOMPARE(form, expectedForm);
        // The verifier sent is the fifth form field, and it must hash back to the challenge on the
        // opened page.
        QCOMPARE(s256(form.value(4).second), challenge);
        const QJsonObject custom =
            QJsonDocument::fromJson(http->requestsTo(QString::fromLatin1(kCustomTokenPath)).value(0).body).object();
        // The custom token from the website reaches the identity service unchanged in the "token"
        // JSON field.
        QCOMPARE(custom.value(QLatin1String("token")).toString(), QStringLiteral("ct-secret-1"));

        // One sessionChanged, then one settled signal with an empty code for success, in that
        // order.
        QCOMPARE(events, QStringList({"changed", "settled:"}));
        QVERIFY(session->hasSession());
        QCOMPARE(session->uid(), QStringLiteral("uid-web"));
        QCOMPARE(session->email(), QStringLiteral("web@example.org"));
        QCOMPARE(store.values.value(QStringLiteral("refresh_token")), QByteArray("rt-secret-1"));
        QVERIFY(pendingCleared());

        // None of these values may appear anywhere in the captured log. "code+1" also catches a
        // log of the code cut at its first special character.
        for (const QString& secret : {verifier, state, code, QStringLiteral("code+1"), QStringLiteral("ct-secret-1"),
                                      QStringLiteral("id-secret-1"), QStringLiteral("rt-secret-1")})
            QVERIFY2(!log.lines().join(QLatin1Char('\n')).contains(secret), qPrintable(secret));
        QVERIFY(log.contains(QStringLiteral("AuthSession: website sign-in finished uid=uid-web")));

        // The same callback again finds nothing pending.
        events.clear();
        // Replaying the same callback returns true with an empty error but emits nothing, because
        // the pending values were cleared on success.
        QVERIFY(session->completeWebsiteCallback(url, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(events.isEmpty());
        QVERIFY(log.contains(QStringLiteral("AuthSession: oauth callback ignored, no pending PKCE")));
    }

    void wrongStateIsIgnored()
    {
        serveWebsiteAndIdentity();
        auto session = makeSession(&store);
        QVERIFY(session->startWebsiteSignIn(nullptr));
        const OpenedPage first = waitForPage(1);
        // A second start replaces the first sign-in.
        QVERIFY(session->startWebsiteSignIn(nullptr));
        // The second start writes a new state over the first, so the state on the first page is
        // now stale.
        const OpenedPage second = waitForPage(2);
        QVERIFY(first.value(QStringLiteral("state")) != second.value(QStringLiteral("state")));

        QString error = QStringLiteral("stale");
        // A stale state, an empty state and an error without a state are each ignored. Each
        // returns true with no error or event, leaves the pending values in place and sends no
        // HTTP request. Only the second page's state is then accepted.
        QVERIFY(session->completeWebsiteCallback(
            callback(QStringLiteral("code=c1&state=") + first.value(QStringLiteral("state"))), &error));
        QVERIFY(error.isEmpty());
        QVERIFY(session->completeWebsiteCallback(callback(QStringLiteral("code=c1&state=")), &error));
        QVERIFY(session->completeWebsiteCallback(callback(QStringLiteral("error=access_denied")), &error));
        QVERIFY(error.isEmpty());
        QVERIFY(events.isEmpty());
        QVERIFY(pendingKept());
        QVERIFY(!session->hasSession());
        QCOMPARE(http->requestCount(), 0);

        QVERIFY(session->completeWebsiteCallback(
            callback(QStringLiteral("code=c2&state=") + second.value(QStringLiteral("state"))), &error));
        QCOMPARE(events, QStringList({"changed", "settled:"}));
    }

    // With a matching state, any error wins over a code, and a missing or empty code also fails.
    // access_denied maps to AUTH_OAUTH_DENIED and everything else to AUTH_OAUTH_FAILED.
    void refusedCallback_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("code");
        QTest::newRow("denied") << "error=access_denied" << "AUTH_OAUTH_DENIED";
        QTest::newRow("denied with a code") << "error=access_denied&code=c" << "AUTH_OAUTH_DENIED";
        QTest::newRow("other error") << "error=server_error" << "AUTH_OAUTH_FAILED";
        QTest::newRow("no code") << "" << "AUTH_OAUTH_FAILED";
        QTest::newRow("empty code") << "code=" << "AUTH_OAUTH_FAILED";
    }

    void refusedCallback()
    {
        QFETCH(QString, query);
        QFETCH(QString, code);
        auto session = makeSession(&store);
        writePending(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        QString error;
        // The pending state is st-1, so each query is prefixed with the matching state and only
        // the error or code part varies.
        QVERIFY(!session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&") + query), &error));
        QCOMPARE(error, code);
        // A refused callback settles exactly once with its error code. It clears the pending
        // values and makes no HTTP request.
        QCOMPARE(events, QStringList({QStringLiteral("settled:") + code}));
        QVERIFY(pendingCleared());
        QCOMPARE(http->requestCount(), 0);
        // The slot is free again.
        QVERIFY(session->startWebsiteSignIn(&error));
    }

    // The ages straddle the ten-minute limit named by the rows. The extra 50 ms on the late row
    // covers time passing before the check. A null created means "derive the stamp from ageMs". A
    // non-null created is stored as given, and the empty one means "remove the key".
    void pendingAge_data()
    {
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<QByteArray>("created");
        QTest::addColumn<bool>("usable");
        QTest::newRow("nine minutes") << qint64(540000) << QByteArray() << true;
        QTest::newRow("from the future") << qint64(-5000) << QByteArray() << true;
        QTest::newRow("ten minutes and a bit") << qint64(600001 + 50) << QByteArray() << false;
        QTest::newRow("an hour") << qint64(3600000) << QByteArray() << false;
        QTest::newRow("zero") << qint64(0) << QByteArray("0") << false;
        QTest::newRow("not a number") << qint64(0) << QByteArray("soon") << false;
        QTest::newRow("missing") << qint64(0) << QByteArray("") << false;
    }

    void pendingAge()
    {
        QFETCH(qint64, ageMs);
        QFETCH(QByteArray, created);
        QFETCH(bool, usable);
        serveWebsiteAndIdentity();
        auto session = makeSession(&store);
        // QByteArray() is null while QByteArray("") is empty but not null, and the rows use that
        // difference.
        const bool fromAge = created.isNull();
        writePending(fromAge ? QByteArray::number(QDateTime::currentMSecsSinceEpoch() - ageMs) : created);
        if (!fromAge && created.isEmpty())
            store.values.remove(QStringLiteral("oauth_created_ms"));
        QString error;
        const bool ok = session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&code=c")), &error);
        // The pending values are cleared whether the stored sign-in was usable or expired.
        QVERIFY(pendingCleared());
        if (usable) {
            QVERIFY(ok);
            QCOMPARE(events, QStringList({"changed", "settled:"}));
            // A usable sign-in sends the verifier read from the store, not a new one.
            QCOMPARE(QUrlQuery(QString::fromUtf8(http->requestsTo(QString::fromLatin1(kTokenPath)).value(0).body))
                         .queryItemValue(QStringLiteral("code_verifier")),
                     QStringLiteral("v-stored-verifier"));
        } else {
            QVERIFY(!ok);
            QCOMPARE(error, QStringLiteral("AUTH_OAUTH_FAILED"));
            QCOMPARE(events, QStringList({"settled:AUTH_OAUTH_FAILED"}));
            QCOMPARE(http->requestCount(), 0);
        }
    }

    // Every failure of the website exchange maps to AUTH_OAUTH_FAILED: a missing custom_token, a
    // body that is not JSON, a 400, a dropped connection and a timeout. Only OPERATION_NOT_ALLOWED
    // from the identity service maps to AUTH_PROVIDER_DISABLED.
    void failedExchange_data()
    {
        QTest::addColumn<HttpResponse>("tokenAnswer");
        QTest::addColumn<HttpResponse>("customAnswer");
        QTest::addColumn<QString>("code");
        const HttpResponse customOk =
            HttpResponse::json(200, R"({"idToken":"id-1","refreshToken":"rt-1","expiresIn":"3600"})");
        QTest::newRow("no custom token") << HttpResponse::json(200, R"({"token":"x"})") << customOk
                                         << "AUTH_OAUTH_FAILED";
        QTest::newRow("not JSON") << HttpResponse::text(200, "<html>") << customOk << "AUTH_OAUTH_FAILED";
        QTest::newRow("refused code") << HttpResponse::json(400, R"({"error":"invalid_grant"})") << customOk
                                      << "AUTH_OAUTH_FAILED";
        QTest::newRow("closed without status") << HttpResponse::closeWithoutStatus() << customOk
                                               << "AUTH_OAUTH_FAILED";
        QTest::newRow("never answers") << HttpResponse::neverAnswer() << customOk << "AUTH_OAUTH_FAILED";
        QTest::newRow("identity refuses the token")
            << HttpResponse::json(200, R"({"custom_token":"ct"})")
            << HttpResponse::json(400, R"({"error":{"message":"OPERATION_NOT_ALLOWED"}})") << "AUTH_PROVIDER_DISABLED";
    }

    void failedExchange()
    {
        QFETCH(HttpResponse, tokenAnswer);
        QFETCH(HttpResponse, customAnswer);
        QFETCH(QString, code);
        http->setRoute("POST", QString::fromLatin1(kTokenPath), tokenAnswer);
        http->setRoute("POST", QString::fromLatin1(kCustomTokenPath), customAnswer);
        auto session = makeSession(&store);
        // The short timeout lets the "never answers" row fail in about 300 ms instead of waiting
        // out the hang limit.
        session->setOAuthTokenTimeoutMs(300);
        writePending(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        LogCapture log;
        QString error;
        QVERIFY(!session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&code=c")), &error));
        QCOMPARE(error, code);
        QCOMPARE(events, QStringList({QStringLiteral("settled:") + code}));
        QVERIFY(pendingCleared());
        QVERIFY(!session->hasSession());
        if (QByteArray(QTest::currentDataTag()) == "refused code")
            QVERIFY(log.contains(QStringLiteral("AuthSession: oauth token error=invalid_grant status=400")));
        // After any failure a new sign-in can start again.
        QVERIFY(session->startWebsiteSignIn(nullptr));
    }

    void sessionNotPersisted()
    {
        serveWebsiteAndIdentity();
        auto session = makeSession(&store);
        writePending(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        // The exchange and identity calls succeed, but the session cannot be stored. The test
        // expects KEYCHAIN_UNAVAILABLE, one settled signal and no pending values left.
        store.refuseWrites = true;
        QString error;
        QVERIFY(!session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&code=c")), &error));
        QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
        QCOMPARE(events, QStringList({"settled:KEYCHAIN_UNAVAILABLE"}));
        QVERIFY(pendingCleared());
    }

    void callbackWhileAnotherRuns()
    {
        serveWebsiteAndIdentity();
        // The token answer is delayed 300 ms, so the first callback is still waiting when the
        // timer fires at 50 ms.
        http->setRoute("POST", QString::fromLatin1(kTokenPath),
                       HttpResponse::json(200, R"({"custom_token":"ct"})").late(300));
        auto session = makeSession(&store);
        writePending(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
        bool nestedOk = false;
        QString nestedError = QStringLiteral("stale");
        // The timer fires while the outer completeWebsiteCallback is still running. The nested
        // duplicate must return true with an empty error, and only one token request and one
        // settled signal may result.
        QTimer::singleShot(50, this, [&] {
            nestedOk = session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&code=c")), &nestedError);
        });
        QVERIFY(session->completeWebsiteCallback(callback(QStringLiteral("state=st-1&code=c")), nullptr));
        QVERIFY(nestedOk);
        QVERIFY(nestedError.isEmpty());
        QCOMPARE(http->requestsTo(QString::fromLatin1(kTokenPath)).size(), 1);
        QCOMPARE(events, QStringList({"changed", "settled:"}));
    }

    void browserCannotOpen()
    {
        auto session = makeSession(&store);
        // An opener exit status other than zero counts as a browser failure. It settles
        // asynchronously, hence QTRY_COMPARE, and clears the pending values.
        opener.setExit(3);
        QVERIFY(session->startWebsiteSignIn(nullptr));
        QTRY_COMPARE(events, QStringList({"settled:AUTH_OAUTH_FAILED"}));
        QVERIFY(pendingCleared());

        // A failure that belongs to an earlier open changes nothing.
        opener.setExit(0);
        events.clear();
        QVERIFY(session->startWebsiteSignIn(nullptr));
        waitForPage(2);
        MacOAuthClient* client = session->findChild<MacOAuthClient*>();
        QVERIFY(client);
        // A completion tagged with the previous generation belongs to the earlier open. The short
        // wait gives any queued signal time to arrive before the check that nothing changed.
        client->onWorkspaceOpenCompleted(client->currentGeneration() - 1, false, QString(), QStringLiteral("gone"));
        QTest::qWait(20);
        QVERIFY(events.isEmpty());
        QVERIFY(pendingKept());
    }

    // The opener ends with a failure only after the callback signed the user
    // in: the sign-in has settled once, as a success.
    void lateOpenerFailureAfterCallback()
    {
        serveWebsiteAndIdentity();
        auto session = makeSession(&store);
        LogCapture log;
        // Holding the opener delays its completion until release(). The callback can therefore
        // finish first and the failure arrives afterwards.
        opener.hold();
        opener.setExit(4);
        QVERIFY(session->startWebsiteSignIn(nullptr));
        waitForPage(1);
        const QString state = QString::fromUtf8(store.values.value(QStringLiteral("oauth_state")));
        QVERIFY(session->completeWebsiteCallback(callback(QStringLiteral("state=") + state + QStringLiteral("&code=c")),
                                                 nullptr));
        QCOMPARE(events, QStringList({"changed", "settled:"}));
        opener.release();
        QTRY_VERIFY(log.contains(QStringLiteral("openDefaultBrowser completion ok= false")));
        // The late failure is logged as ignored, and the events still show one success.
        QTRY_VERIFY(log.contains(QStringLiteral("browser open failure ignored")));
        QTest::qWait(20);
        QCOMPARE(events, QStringList({"changed", "settled:"}));
        QVERIFY(session->hasSession());
    }

    // The password sign-in's answer is delayed 400 ms. Meanwhile the browser failure for the
    // current generation settles the website sign-in, yet a password reset is still refused with
    // AUTH_IN_PROGRESS. So the password sign-in keeps its own claim on the busy slot, and its
    // sessionChanged follows the website failure.
    void browserFailureLeavesOtherSignInsSlot()
    {
        http->setRoute("GET", QStringLiteral("/lists/disposable.conf"), HttpResponse::text(200, "mailinator.com\n"));
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithPassword"),
                       HttpResponse::json(200, R"({"idToken":"i","refreshToken":"r","localId":"u","expiresIn":"3600"})")
                           .late(400));
        auto session = makeSession(&store);
        // The disposable list is served from the fixture so the email check makes no outside
        // request.
        session->identityClient()->setDisposableListUrl(http->url(QStringLiteral("/lists/disposable.conf")));
        QVERIFY(session->startWebsiteSignIn(nullptr));
        waitForPage(1);
        MacOAuthClient* client = session->findChild<MacOAuthClient*>();
        QString nestedError;
        QTimer::singleShot(50, this, [&] {
            // The browser's failure arrives while a password sign-in runs.
            client->onWorkspaceOpenCompleted(client->currentGeneration(), false, QString(), QStringLiteral("no browser"));
            session->sendPasswordReset(QStringLiteral("user@example.org"), &nestedError);
        });
        QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
        QCOMPARE(nestedError, QStringLiteral("AUTH_IN_PROGRESS"));
        QCOMPARE(events, QStringList({"settled:AUTH_OAUTH_FAILED", "changed"}));
        QVERIFY(pendingCleared());
    }

    void startRefused()
    {
        auto session = makeSession(&store);
        store.refuseWrites = true;
        QString error;
        // Failing to write the pending values stops the start synchronously with
        // KEYCHAIN_UNAVAILABLE.
        QVERIFY(!session->startWebsiteSignIn(&error));
        QCOMPARE(error, QStringLiteral("KEYCHAIN_UNAVAILABLE"));
        store.refuseWrites = false;

        // Without an opener the page cannot be shown.
        const QByteArray path = qgetenv("PATH");
        // With PATH pointing at a directory that does not exist, the start is expected to fail at
        // once with AUTH_OAUTH_FAILED and no signal. PATH is restored before any check, so a
        // failing check cannot leave it broken for later tests.
        qputenv("PATH", "/nonexistent");
        const bool started = session->startWebsiteSignIn(&error);
        qputenv("PATH", path);
        QVERIFY(!started);
        QCOMPARE(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        QVERIFY(pendingCleared());
        QVERIFY(events.isEmpty());
        QVERIFY(session->startWebsiteSignIn(&error));
        waitForPage(1);
    }

    void alreadySignedIn()
    {
        // A stored refresh token makes the new session already signed in.
        store.values.insert(QStringLiteral("refresh_token"), "rt-stored");
        auto session = makeSession(&store);
        LogCapture log;
        // Starting while signed in returns true but only logs. It opens no page, stores no state
        // and emits nothing within 50 ms.
        QVERIFY(session->startWebsiteSignIn(nullptr));
        QVERIFY(log.contains(QStringLiteral("AuthSession: startWebsiteSignIn skipped, already signed in")));
        QVERIFY(!log.contains(QStringLiteral("MacOAuthClient: open default browser")));
        QVERIFY(!store.values.contains(QStringLiteral("oauth_state")));
        QTest::qWait(50);
        QVERIFY(events.isEmpty());
    }

    void pendingSurvivesRelaunch()
    {
        // The real keyring, as the program uses it.
        KeychainStore keyring;
        // Leftovers from earlier runs are removed first, because this store outlives the test
        // process.
        for (const QString& key : kPkceKeys + QStringList{"refresh_token", "uid", "email"})
            QVERIFY(keyring.remove(key, nullptr));
        serveWebsiteAndIdentity();
        auto first = makeSession(&keyring);
        QVERIFY(first->startWebsiteSignIn(nullptr));
        const OpenedPage page = waitForPage(1);
        // Destroying the first session between start and callback stands in for a relaunch. The
        // second session must find the pending values in the keyring alone.
        first.reset();

        auto relaunched = makeSession(&keyring);
        QString error;
        QVERIFY(relaunched->completeWebsiteCallback(
            callback(QStringLiteral("code=c&state=") + page.value(QStringLiteral("state"))), &error));
        QVERIFY(relaunched->hasSession());
        QCOMPARE(keyring.read(QStringLiteral("refresh_token"), nullptr), QByteArray("rt-secret-1"));
        // After the callback succeeds, the verifier is gone from the keyring while the refresh
        // token has been stored.
        QVERIFY(keyring.read(QStringLiteral("oauth_verifier"), nullptr).isEmpty());
        relaunched->signOut();
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestWebsiteSignIn)
#include "tst_website_sign_in.moc"
