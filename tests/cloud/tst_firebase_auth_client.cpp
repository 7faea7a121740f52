/*
 * Drives an authentication client against a local HTTP fixture and checks the exact requests it
 * sends, how it reads answers, and the codes it reports. Each test gets a new fixture, HTTP client
 * and auth client from init(), with the identity and token service bases pointed at the fixture's
 * /idt and /st paths. E-mail based calls first fetch a disposable-domain list from the fixture and
 * stop before any identity request if the address is listed or the list is unusable. A loaded list
 * is cached beyond one client, so init() clears that cache to keep list request counts per test.
 * Tests also bound the memory the list takes and check that no secret reaches the log.
 */
#include "support/LogCapture.h"
#include "cloud/FirebaseAuthClient.h"
#include "core/HttpClient.h"
#include "support/HttpFixture.h"
#include "support/PeakMemory.h"
#include "support/TimeLimits.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

// The key holds characters that need percent-encoding in a query, so comparing the fully decoded
// key value proves the encoding round-trips.
const QByteArray kApiKey("test-key&+/= value");
const char kListPath[] = "/lists/disposable.conf";
// The sample list mixes CRLF and LF endings, a '#' line, a '//' line, a blank line, an indented
// upper-case entry and a dotless entry, and disposableDomains shows how each is read.
const QByteArray kList("# disposable domains\r\n"
                       "mailinator.com\r\n"
                       "   Trash-Mail.example  \n"
                       "// another comment\n"
                       "\n"
                       "localhost\n");

// Returns an empty object when the body is not a JSON object, so a comparison against the expected
// object then fails rather than crashing.
QJsonObject jsonBody(const HttpRequest& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

class TestFirebaseAuthClient : public QObject
{
    Q_OBJECT

private:
    // Local server that records every request; its routes and queued answers decide each reply.
    std::unique_ptr<HttpFixture> http;
    // Transport shared by the auth client and the direct checkDisposableEmail calls.
    std::unique_ptr<HttpClient> httpClient;
    // Holds a raw pointer to httpClient, which is why cleanup() destroys it first.
    std::unique_ptr<FirebaseAuthClient> client;

    // Drops the disposable-list fetches from the recorded requests so counts cover only identity
    // and token calls.
    QList<HttpRequest> identityRequests() const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : http->requests())
            if (r.path != QLatin1String(kListPath))
                out.append(r);
        return out;
    }

    // expiresIn is pasted in as raw JSON text, so callers can pass a quoted string, a bare number
    // or null; the default is the string "3600".
    static QByteArray signInAnswer(const QByteArray& expiresIn = "\"3600\"")
    {
        return "{\"idToken\":\"id-token-1\",\"refreshToken\":\"refresh-token-1\",\"localId\":\"uid-1\","
               "\"email\":\"user@example.org\",\"expiresIn\":"
               + expiresIn + "}";
    }

private slots:
    // The environment is written before each test because missingApiKey empties the key and later
    // tests need it restored.
    void init()
    {
        qputenv("TAVRINEL_FIREBASE_API_KEY", kApiKey);
        qputenv("TAVRINEL_EMAIL_LINK_CONTINUE", "https://example.test/finish");
        // The list cache is reset through the class, not the instance, so it outlives a client;
        // without this, later tests would skip the list fetch and their counts would be off.
        FirebaseAuthClient::resetDisposableCache();
        http = std::make_unique<HttpFixture>();
        http->setRoute("GET", QString::fromLatin1(kListPath), HttpResponse::text(200, kList));
        httpClient = std::make_unique<HttpClient>();
        client = std::make_unique<FirebaseAuthClient>(httpClient.get());
        // The identity calls go under /idt and the token refresh under /st, which is what the path
        // checks in the tests rely on.
        client->setServiceBases(http->baseUrl() + QStringLiteral("/idt"), http->baseUrl() + QStringLiteral("/st"));
        client->setDisposableListUrl(http->url(QString::fromLatin1(kListPath)));
        // kHangLimitMs bounds each request so a test that hangs fails instead of blocking; tests
        // that expect a timeout lower it to 300 ms.
        client->setTimeoutMs(kHangLimitMs);
    }

    // Teardown runs in reverse order of construction: the client points at httpClient, and both
    // send to the fixture.
    void cleanup()
    {
        client.reset();
        httpClient.reset();
        http.reset();
    }

    // Each row names a client call, the identity path it must hit and the JSON body it must send;
    // bodies are compared as objects, so key order does not matter.
    void requestShapes_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::newRow("signInEmail") << "signInEmail" << "/idt/v1/accounts:signInWithPassword"
                                     << QByteArray(R"({"email":"user@example.org","password":"pw-123",)"
                                                   R"("returnSecureToken":true})");
        QTest::newRow("signUpEmail") << "signUpEmail" << "/idt/v1/accounts:signUp"
                                     << QByteArray(R"({"email":"user@example.org","password":"pw-123",)"
                                                   R"("returnSecureToken":true})");
        QTest::newRow("sendPasswordReset") << "sendPasswordReset" << "/idt/v1/accounts:sendOobCode"
                                           << QByteArray(R"({"email":"user@example.org",)"
                                                         R"("requestType":"PASSWORD_RESET"})");
        // The continueUrl comes from the environment value set in init().
        QTest::newRow("sendEmailLink") << "sendEmailLink" << "/idt/v1/accounts:sendOobCode"
                                       << QByteArray(R"({"canHandleCodeInApp":true,)"
                                                     R"("continueUrl":"https://example.test/finish",)"
                                                     R"("email":"user@example.org","requestType":"EMAIL_SIGNIN"})");
        QTest::newRow("signInEmailLink") << "signInEmailLink" << "/idt/v1/accounts:signInWithEmailLink"
                                         << QByteArray(R"({"email":"user@example.org","oobCode":"oob-1"})");
        QTest::newRow("signInWithCustomToken") << "signInWithCustomToken"
                                               << "/idt/v1/accounts:signInWithCustomToken"
                                               << QByteArray(R"({"returnSecureToken":true,"token":"custom-1"})");
        QTest::newRow("lookupEmail") << "lookupEmail" << "/idt/v1/accounts:lookup"
                                     << QByteArray(R"({"idToken":"id-token-1"})");
    }

    // lookupEmail gets a users answer, and every other call gets a sign-in answer; password reset
    // and e-mail link ignore the tokens in it.
    void requestShapes()
    {
        QFETCH(QString, call);
        QFETCH(QString, path);
        QFETCH(QByteArray, expectedBody);
        http->setRoute("POST", path,
                       HttpResponse::json(200, call == QLatin1String("lookupEmail")
                                                   ? QByteArray(R"({"users":[{"localId":"uid-1","email":"a@b.c"}]})")
                                                   : signInAnswer()));
        const QString email = QStringLiteral("user@example.org");
        FirebaseTokens tokens;
        QString error;
        bool ok = false;
        if (call == QLatin1String("signInEmail"))
            ok = client->signInEmail(email, QStringLiteral("pw-123"), &tokens, &error);
        else if (call == QLatin1String("signUpEmail"))
            ok = client->signUpEmail(email, QStringLiteral("pw-123"), &tokens, &error);
        else if (call == QLatin1String("sendPasswordReset"))
            ok = client->sendPasswordReset(email, &error);
        else if (call == QLatin1String("sendEmailLink"))
            ok = client->sendEmailLink(email, &error);
        else if (call == QLatin1String("signInEmailLink"))
            ok = client->signInEmailLink(email, QStringLiteral("oob-1"), &tokens, &error);
        else if (call == QLatin1String("signInWithCustomToken"))
            ok = client->signInWithCustomToken(QStringLiteral("custom-1"), &tokens, &error);
        else if (call == QLatin1String("lookupEmail")) {
            QString found;
            ok = client->lookupEmail(QStringLiteral("id-token-1"), &found, &error);
            QCOMPARE(found, QStringLiteral("a@b.c"));
        }
        // The error text is printed when the call fails, so a failing row shows the mapped code.
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(error.isEmpty());

        const QList<HttpRequest> sent = identityRequests();
        QCOMPARE(sent.size(), 1);
        const HttpRequest& r = sent.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, path);
        // Every identity call carries the API key only as the key query item and sends no
        // authorization header.
        QCOMPARE(r.query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded), QString::fromUtf8(kApiKey));
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QVERIFY(!r.hasHeader("authorization"));
        QCOMPARE(jsonBody(r), QJsonDocument::fromJson(expectedBody).object());
        // Checks that the JSON is sent compact, on one line.
        QVERIFY(!r.body.contains('\n'));

        // E-mail based calls check the domain list first; the others never fetch it.
        const bool emailBased = call != QLatin1String("signInWithCustomToken") && call != QLatin1String("lookupEmail");
        QCOMPARE(http->requestsTo(QString::fromLatin1(kListPath)).size(), emailBased ? 1 : 0);
        // The signIn prefix covers signInEmail, signInEmailLink and signInWithCustomToken;
        // together with signUpEmail these are the calls that fill the tokens.
        if (call.startsWith(QLatin1String("signIn")) || call == QLatin1String("signUpEmail")) {
            QCOMPARE(tokens.idToken, QStringLiteral("id-token-1"));
            QCOMPARE(tokens.refreshToken, QStringLiteral("refresh-token-1"));
            QCOMPARE(tokens.uid, QStringLiteral("uid-1"));
            QCOMPARE(tokens.email, QStringLiteral("user@example.org"));
        }
    }

    // The rows pin the expiry rule: the lifetime is expiresIn seconds less one minute, so "3600"
    // gives 3600000 − 60000 = 3540000 ms and "60" gives 0. A value that is zero, negative, a bare
    // number, not numeric, beyond 32 bits or null falls back to the same 3540000 ms.
    void expiry_data()
    {
        QTest::addColumn<QByteArray>("expiresIn");
        QTest::addColumn<qint64>("lifetimeMs");
        QTest::newRow("3600 as text") << QByteArray("\"3600\"") << qint64(3540000);
        QTest::newRow("60 as text") << QByteArray("\"60\"") << qint64(0);
        QTest::newRow("zero") << QByteArray("\"0\"") << qint64(3540000);
        QTest::newRow("negative") << QByteArray("\"-30\"") << qint64(3540000);
        QTest::newRow("JSON number") << QByteArray("1800") << qint64(3540000);
        QTest::newRow("not a number") << QByteArray("\"soon\"") << qint64(3540000);
        QTest::newRow("beyond 32 bits") << QByteArray("\"4294967296\"") << qint64(3540000);
        QTest::newRow("missing") << QByteArray("null") << qint64(3540000);
    }

    // Reading the clock before and after parseTokens brackets the expiry, since the client stamps
    // it from the current time.
    void expiry()
    {
        QFETCH(QByteArray, expiresIn);
        QFETCH(qint64, lifetimeMs);
        FirebaseTokens tokens;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(client->parseTokens(signInAnswer(expiresIn), &tokens, nullptr));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(tokens.expiresAtMs >= before + lifetimeMs);
        QVERIFY(tokens.expiresAtMs <= after + lifetimeMs);
    }

    // parseTokens fails when the refresh token is missing, yet still fills the fields it did find.
    void signInAnswerWithoutTokensFails()
    {
        FirebaseTokens tokens;
        QString error;
        QVERIFY(!client->parseTokens(R"({"idToken":"only-id","localId":"u"})", &tokens, &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QCOMPARE(tokens.idToken, QStringLiteral("only-id"));
        QCOMPARE(tokens.uid, QStringLiteral("u"));
    }

    // The refresh token holds '/', '+', '=', ' ' and '&', which the form body must encode as %2F,
    // %2B, %3D, %20 and %26. The answer's snake_case fields replace the tokens, but the e-mail
    // already held is kept.
    void refreshRequestAndAnswer()
    {
        http->setRoute("POST", QStringLiteral("/st/v1/token"),
                       HttpResponse::json(200, R"({"id_token":"id-2","refresh_token":"rt-2","user_id":"uid-2",)"
                                               R"("expires_in":"3600","token_type":"Bearer"})"));
        FirebaseTokens tokens;
        tokens.email = QStringLiteral("kept@example.org");
        QString error;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(client->refresh(QStringLiteral("rt-1/+= &x"), &tokens, &error));
        QCOMPARE(tokens.idToken, QStringLiteral("id-2"));
        QCOMPARE(tokens.refreshToken, QStringLiteral("rt-2"));
        QCOMPARE(tokens.uid, QStringLiteral("uid-2"));
        QCOMPARE(tokens.email, QStringLiteral("kept@example.org"));
        QVERIFY(tokens.expiresAtMs >= before + 3540000);

        const HttpRequest r = http->lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QStringLiteral("/st/v1/token"));
        QCOMPARE(r.query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded), QString::fromUtf8(kApiKey));
        QCOMPARE(r.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(r.body, QByteArray("grant_type=refresh_token&refresh_token=rt-1%2F%2B%3D%20%26x"));
        // A refresh is not e-mail based, so it never fetches the disposable list.
        QCOMPARE(http->requestsTo(QString::fromLatin1(kListPath)).size(), 0);
    }

    // Queued answers are used once each, so the two refresh calls see the two answers in order.
    void refreshFailures()
    {
        // An answer without a new refresh token fails without a code.
        http->enqueue("POST", QStringLiteral("/st/v1/token"), HttpResponse::json(200, R"({"id_token":"id-2"})"));
        FirebaseTokens tokens;
        QString error;
        QVERIFY(!client->refresh(QStringLiteral("rt"), &tokens, &error));
        // The error was empty before, and a missing refresh token leaves it that way.
        QVERIFY(error.isEmpty());

        http->enqueue("POST", QStringLiteral("/st/v1/token"),
                      HttpResponse::json(400, R"({"error":{"code":400,"message":"INVALID_LOGIN_CREDENTIALS"}})"));
        QVERIFY(!client->refresh(QStringLiteral("rt"), &tokens, &error));
        // The token endpoint's error body goes through the same mapping as identity calls.
        QCOMPARE(error, QStringLiteral("WRONG_PASSWORD"));
    }

    // The table maps each service message to the client's code; several messages share one code,
    // such as EMAIL_EXISTS and CREDENTIAL_ALREADY_IN_USE both giving EMAIL_IN_USE.
    void errorCodes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        const QList<QPair<const char*, const char*>> table{
            {"EMAIL_EXISTS", "EMAIL_IN_USE"},
            {"CREDENTIAL_ALREADY_IN_USE", "EMAIL_IN_USE"},
            {"WEAK_PASSWORD", "WEAK_PASSWORD"},
            {"INVALID_EMAIL", "INVALID_EMAIL"},
            {"MISSING_EMAIL", "INVALID_EMAIL"},
            {"EMAIL_NOT_FOUND", "EMAIL_NOT_FOUND"},
            {"INVALID_PASSWORD", "WRONG_PASSWORD"},
            {"INVALID_LOGIN_CREDENTIALS", "WRONG_PASSWORD"},
            {"INVALID_OOB_CODE", "AUTH_LINK_INVALID"},
            {"EXPIRED_OOB_CODE", "AUTH_LINK_INVALID"},
            {"INVALID_CONTINUE_URI", "AUTH_LINK_INVALID"},
            {"CREDENTIAL_MISMATCH", "AUTH_OAUTH_FAILED"},
            {"INVALID_CUSTOM_TOKEN", "AUTH_OAUTH_FAILED"},
            {"OPERATION_NOT_ALLOWED", "AUTH_PROVIDER_DISABLED"},
            {"ACCOUNT_EXISTS_WITH_DIFFERENT_CREDENTIAL", "AUTH_ACCOUNT_EXISTS"},
        };
        for (const auto& row : table)
            QTest::newRow(row.first) << (QByteArray(R"({"error":{"code":400,"message":")") + row.first + "\"}}")
                                     << QString::fromLatin1(row.second);
        // Only the text before " : " is matched, so a message with an explanation after it still
        // maps. A leading " :" or lower case does not match, and any unknown, non-JSON or empty
        // body gives AUTH_REFRESH_FAILED.
        QTest::newRow("with explanation")
            << QByteArray(R"({"error":{"message":"WEAK_PASSWORD : Password should be at least 6 characters"}})")
            << "WEAK_PASSWORD";
        QTest::newRow("leading space colon") << QByteArray(R"({"error":{"message":" :WEAK_PASSWORD"}})")
                                             << "AUTH_REFRESH_FAILED";
        QTest::newRow("lower case") << QByteArray(R"({"error":{"message":"weak_password"}})")
                                    << "AUTH_REFRESH_FAILED";
        QTest::newRow("unknown message") << QByteArray(R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})")
                                         << "AUTH_REFRESH_FAILED";
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << "AUTH_REFRESH_FAILED";
        QTest::newRow("empty") << QByteArray() << "AUTH_REFRESH_FAILED";
    }

    void errorCodes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QCOMPARE(identityErrorCode(body), code);
    }

    // A failing call both maps the error code and, through postJson, hands back the raw reply body
    // unchanged.
    void errorAnswerMapsAndKeepsBody()
    {
        const QByteArray body(R"({"error":{"code":400,"message":"EMAIL_EXISTS"}})");
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signUp"), HttpResponse::json(400, body));
        FirebaseTokens tokens;
        QString error;
        QVERIFY(!client->signUpEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &tokens, &error));
        QCOMPARE(error, QStringLiteral("EMAIL_IN_USE"));

        QByteArray reply;
        // Calling postJson directly skips the disposable-list check and sends an empty object to
        // the same route.
        QVERIFY(!client->postJson(client->identityUrl(QStringLiteral("accounts:signUp")), "{}", &reply, &error));
        QCOMPARE(reply, body);
    }

    void noAnswerOrNoStatus_data()
    {
        QTest::addColumn<bool>("neverAnswer");
        QTest::addColumn<bool>("refreshCall");
        QTest::newRow("identity call times out") << true << false;
        QTest::newRow("refresh times out") << true << true;
        QTest::newRow("identity call without status") << false << false;
        QTest::newRow("refresh without status") << false << true;
    }

    // Whether the server never answers or closes without a status line, both identity and refresh
    // calls report AUTH_REFRESH_FAILED and leave the tokens untouched.
    void noAnswerOrNoStatus()
    {
        QFETCH(bool, neverAnswer);
        QFETCH(bool, refreshCall);
        // 300 ms keeps the never-answer rows short while still going through the timeout path.
        client->setTimeoutMs(300);
        http->setDefaultResponse(neverAnswer ? HttpResponse::neverAnswer() : HttpResponse::closeWithoutStatus());
        FirebaseTokens tokens;
        tokens.idToken = QStringLiteral("untouched");
        QString error;
        const bool ok = refreshCall
                            ? client->refresh(QStringLiteral("rt"), &tokens, &error)
                            : client->signInWithCustomToken(QStringLiteral("custom"), &tokens, &error);
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QCOMPARE(tokens.idToken, QStringLiteral("untouched"));
    }

    // Custom-token sign-in reports AUTH_OAUTH_FAILED and password sign-in reports
    // AUTH_REFRESH_FAILED when the key is empty. No request at all is made, not even the list
    // fetch, and each refusal logs one line.
    void missingApiKey()
    {
        qputenv("TAVRINEL_FIREBASE_API_KEY", "");
        LogCapture log;
        FirebaseTokens tokens;
        QString error;
        QVERIFY(!client->signInWithCustomToken(QStringLiteral("custom"), &tokens, &error));
        QCOMPARE(error, QStringLiteral("AUTH_OAUTH_FAILED"));
        QVERIFY(!client->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &tokens, &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QCOMPARE(http->requestCount(), 0);
        QCOMPARE(log.count(QStringLiteral("FirebaseAuthClient: missing API key")), 2);

        // Sign-up sends anyway, with an empty key, and maps the answer.
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signUp"),
                       HttpResponse::json(400, R"({"error":{"message":"INVALID_API_KEY"}})"));
        QVERIFY(!client->signUpEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), &tokens, &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        const QList<HttpRequest> sent = identityRequests();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().query.hasQueryItem(QStringLiteral("key")));
        QVERIFY(sent.first().query.queryItemValue(QStringLiteral("key")).isEmpty());
    }

    // An empty users array fails with an error and leaves the e-mail out-parameter unchanged. A
    // user without an e-mail fails with no error and clears it. lookupAccount returns both the uid
    // and the e-mail.
    void lookupAnswers()
    {
        QString email = QStringLiteral("before");
        QString error;
        http->enqueue("POST", QStringLiteral("/idt/v1/accounts:lookup"), HttpResponse::json(200, R"({"users":[]})"));
        QVERIFY(!client->lookupEmail(QStringLiteral("id"), &email, &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QCOMPARE(email, QStringLiteral("before"));

        error.clear();
        http->enqueue("POST", QStringLiteral("/idt/v1/accounts:lookup"),
                      HttpResponse::json(200, R"({"users":[{"localId":"uid-9"}]})"));
        QVERIFY(!client->lookupEmail(QStringLiteral("id"), &email, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(email.isEmpty());

        http->enqueue("POST", QStringLiteral("/idt/v1/accounts:lookup"),
                      HttpResponse::json(200, R"({"users":[{"localId":"uid-9","email":"x@y.org"}]})"));
        QString uid;
        QVERIFY(client->lookupAccount(QStringLiteral("id"), &uid, &email, &error));
        QCOMPARE(uid, QStringLiteral("uid-9"));
        QCOMPARE(email, QStringLiteral("x@y.org"));
    }

    // Matching ignores case on both sides and blocks the listed domain and any sub-domain of it,
    // but not a domain that only ends with the same letters. Inputs without '@', empty input and
    // a@localhost pass, even though localhost is listed.
    void disposableDomains_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("listed") << "a@mailinator.com" << false;
        QTest::newRow("listed, mixed case") << "a@MailInator.COM" << false;
        QTest::newRow("sub-domain") << "a@deep.sub.mailinator.com" << false;
        QTest::newRow("indented entry, upper case in list") << "a@trash-mail.example" << false;
        QTest::newRow("same ending without dot") << "a@notmailinator.com" << true;
        QTest::newRow("no @") << "mailinator.com" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("domain without dot") << "a@localhost" << true;
        // The address ends in ".mailinator.com", so it is blocked despite the empty label.
        QTest::newRow("two dots in a row") << "a@x..mailinator.com" << false;
        QTest::newRow("ordinary") << "a@example.org" << true;
    }

    void disposableDomains()
    {
        QFETCH(QString, email);
        QFETCH(bool, allowed);
        QString error;
        QCOMPARE(checkDisposableEmail(httpClient.get(), email, &error, http->url(QString::fromLatin1(kListPath)), 3000),
                 allowed);
        QCOMPARE(error, allowed ? QString() : QStringLiteral("AUTH_DISPOSABLE_EMAIL"));
    }

    // A blocked address stops the call before any identity request is sent.
    void disposableAddressIsNeverSent()
    {
        FirebaseTokens tokens;
        QString error;
        QVERIFY(!client->signInEmail(QStringLiteral("a@mailinator.com"), QStringLiteral("pw"), &tokens, &error));
        QCOMPARE(error, QStringLiteral("AUTH_DISPOSABLE_EMAIL"));
        QVERIFY(identityRequests().isEmpty());
    }

    // The two queued list answers come first: a list of only comments counts as unusable, just as
    // a 503 does, and neither is cached. The third fetch uses the init() route and loads the real
    // list, and the fourth call reuses it. That makes three list requests for two identity
    // requests.
    void disposableListFetchedUntilUsable()
    {
        const QString path = QString::fromLatin1(kListPath);
        http->enqueue("GET", path, HttpResponse::text(200, "# nothing but comments\r\n\r\n"));
        http->enqueue("GET", path, HttpResponse::text(503, "down"));
        QString error;
        QVERIFY(!client->sendPasswordReset(QStringLiteral("a@example.org"), &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QVERIFY(!client->sendPasswordReset(QStringLiteral("a@example.org"), &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        QVERIFY(identityRequests().isEmpty());

        // The route now answers with the real list: loaded once, then cached.
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:sendOobCode"), HttpResponse::json(200, "{}"));
        error.clear();
        QVERIFY(client->sendPasswordReset(QStringLiteral("a@example.org"), &error));
        QVERIFY(client->sendPasswordReset(QStringLiteral("b@example.org"), &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(http->requestsTo(path).size(), 3);
        QCOMPARE(identityRequests().size(), 2);
    }

    // A list cut off mid-body is no list, however many domains its first
    // half names: the one asked for may be in the rest.
    void disposableListCutOffIsNoList()
    {
        // About 2000 lines, so the domain asked for, d1999.example, lies in the half the first
        // answer never delivers.
        QByteArray list;
        for (int n = 0; n < 2000; ++n)
            list += "d" + QByteArray::number(n) + ".example\n";
        const QString path = QString::fromLatin1(kListPath);
        // The queued cut-off answer is served first; the route answers every fetch after it with
        // the whole list.
        http->enqueue("GET", path, HttpResponse::cutBodyAfter(200, list, list.size() / 2));
        http->setRoute("GET", path, HttpResponse::text(200, list));
        QString error;
        QVERIFY(!checkDisposableEmail(httpClient.get(), QStringLiteral("a@d1999.example"), &error, http->url(path),
                                      3000));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
        // Nothing of it was kept: the next check fetches the list again.
        error.clear();
        QVERIFY(!checkDisposableEmail(httpClient.get(), QStringLiteral("a@d1999.example"), &error, http->url(path),
                                      3000));
        QCOMPARE(error, QStringLiteral("AUTH_DISPOSABLE_EMAIL"));
        QCOMPARE(http->requestsTo(path).size(), 2);
    }

    void disposableListTimeout()
    {
        client->setTimeoutMs(300);
        http->enqueue("GET", QString::fromLatin1(kListPath), HttpResponse::neverAnswer());
        QString error;
        QVERIFY(!client->sendEmailLink(QStringLiteral("a@example.org"), &error));
        QCOMPARE(error, QStringLiteral("AUTH_REFRESH_FAILED"));
    }

    // The list is held to a few MiB, and what it takes to read and keep it
    // stays a small multiple of its size, however it is made up.
    void disposableListHeldToItsCap_data()
    {
        // The cap is 4 MiB. Each line is at most 16 bytes, since "d" plus up to six digits plus
        // ".example\n" is 16, so stopping once size + 16 would pass the cap keeps the list at or
        // under it.
        constexpr qint64 cap = qint64(4) << 20;
        QByteArray domains;
        for (int n = 0; domains.size() + 16 <= cap; ++n)
            domains += "d" + QByteArray::number(n) + ".example\n";
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("error");
        // The second part has length cap − size + 1 and has its newlines turned into 'x', so the
        // body is exactly one byte over the cap.
        QTest::newRow("over its cap") << QByteArray(domains + domains.left(cap - domains.size() + 1).replace('\n', 'x'))
                                      << QStringLiteral("AUTH_REFRESH_FAILED");
        // A body of only line breaks reaches the cap but names no domain, so it is refused like an
        // empty list.
        QTest::newRow("line breaks up to its cap") << QByteArray(cap, '\n') << QStringLiteral("AUTH_REFRESH_FAILED");
        QTest::newRow("distinct domains up to its cap") << domains << QStringLiteral("AUTH_DISPOSABLE_EMAIL");
    }
    void disposableListHeldToItsCap()
    {
        QFETCH(QByteArray, list);
        QFETCH(QString, error);
        constexpr qint64 capKb = 4 * 1024;
        const QString path = QString::fromLatin1(kListPath);
        http->setRoute("GET", path, HttpResponse::text(200, list));
        // Frees the test's own copy before the baseline is taken, so it does not count toward the
        // measured growth.
        list.clear();
        list.squeeze();

        resetPeakResident();
        const qint64 before = peakResidentKb();
        QString got;
        QVERIFY(!checkDisposableEmail(httpClient.get(), QStringLiteral("a@d7.example"), &got, http->url(path), 3000));
        QCOMPARE(got, error);
        // The memory bounds are checked only where resident-size readings are meaningful: peak
        // growth while loading must stay under 10 × 4096 KiB.
        if (kResidentMeasuresHeld)
            QVERIFY2(peakResidentKb() - before < 10 * capKb, QByteArray::number(peakResidentKb() - before) + " KiB");
        if (error != QLatin1String("AUTH_DISPOSABLE_EMAIL"))
            return;
        // d100000 is within the roughly quarter-million generated names, so its sub-domain is
        // blocked. d7.example.org only contains a listed name and does not end with it, so it
        // passes.
        QVERIFY(!checkDisposableEmail(httpClient.get(), QStringLiteral("a@sub.d100000.example"), &got, http->url(path),
                                      3000));
        QVERIFY(checkDisposableEmail(httpClient.get(), QStringLiteral("a@d7.example.org"), &got, http->url(path),
                                     3000));
        // What the list keeps is its text and an index.
        const qint64 loadedKb = residentKb();
        FirebaseAuthClient::resetDisposableCache();
        // Clearing the cache gives back what the loaded list held, which must stay under 2.5 ×
        // 4096 KiB.
        const qint64 keptKb = loadedKb - residentKb();
        if (kResidentMeasuresHeld)
            QVERIFY2(keptKb < 5 * capKb / 2, QByteArray::number(keptKb) + " KiB");
        // All three checks share one fetch, which shows the list was cached after the first load.
        QCOMPARE(http->requestsTo(path).size(), 1);
    }

    void secretsStayOutOfTheLog()
    {
        LogCapture log;
        http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithPassword"),
                       HttpResponse::json(200, signInAnswer()));
        http->setRoute("POST", QStringLiteral("/st/v1/token"),
                       HttpResponse::json(200, R"({"id_token":"id-token-2","refresh_token":"refresh-token-2",)"
                                               R"("user_id":"uid-1","expires_in":"3600"})"));
        FirebaseTokens tokens;
        QVERIFY(client->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw-secret-77"), &tokens,
                                    nullptr));
        // Passing null for the error pointer must be accepted by both calls.
        QVERIFY(client->refresh(tokens.refreshToken, &tokens, nullptr));
        const QString all = log.lines().join(QLatin1Char('\n'));
        for (const char* secret : {"pw-secret-77", "id-token-1", "refresh-token-1", "id-token-2", "refresh-token-2",
                                   "user@example.org", "test-key"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        QVERIFY(log.contains(QStringLiteral("FirebaseAuthClient: tokens uid=uid-1 emailChars=16")));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestFirebaseAuthClient)
#include "tst_firebase_auth_client.moc"
