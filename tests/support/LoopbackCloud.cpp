#include "support/LoopbackCloud.h"

#include "support/TimeLimits.h"

#include <QTest>

namespace {

const char kListPath[] = "/lists/disposable.conf";

} // namespace

void LoopbackCloud::serve(AuthSession* session, HttpFixture* http)
{
    FirebaseAuthClient::resetDisposableCache();
    http->setRoute("GET", QString::fromLatin1(kListPath), HttpResponse::text(200, "mailinator.com\n"));
    http->setDefaultResponse(HttpResponse::json(200, "{}"));
    if (qEnvironmentVariableIsEmpty("TAVRINEL_FIREBASE_API_KEY"))
        qputenv("TAVRINEL_FIREBASE_API_KEY", "loopback-key");
    qputenv("TAVRINEL_API_BASE", (http->baseUrl() + QStringLiteral("/api")).toUtf8());
    qputenv("TAVRINEL_WEBSITE_BASE", (http->baseUrl() + QStringLiteral("/web")).toUtf8());
    session->identityClient()->setServiceBases(http->baseUrl() + QStringLiteral("/idt"),
                                               http->baseUrl() + QStringLiteral("/st"));
    session->identityClient()->setDisposableListUrl(http->url(QString::fromLatin1(kListPath)));
    session->identityClient()->setTimeoutMs(kHangLimitMs);
}

void LoopbackCloud::signIn(AuthSession* session, HttpFixture* http)
{
    http->setRoute("POST", QStringLiteral("/idt/v1/accounts:signInWithPassword"),
                   HttpResponse::json(200, R"({"idToken":"id-cloud","refreshToken":"rt-cloud","localId":"u1",)"
                                           R"("email":"user@example.org","expiresIn":"3600"})"));
    QVERIFY(session->signInEmail(QStringLiteral("user@example.org"), QStringLiteral("pw"), nullptr));
    http->clearRequests();
}

void LoopbackCloud::setUpCloud()
{
    http = std::make_unique<HttpFixture>();
    httpClient = std::make_unique<HttpClient>();
    store = std::make_unique<MemoryStore>();
    session = std::make_unique<AuthSession>(store.get(), httpClient.get());
    serve(session.get(), http.get());
    cloud = std::make_unique<CloudClient>(session.get(), httpClient.get());
    cloud->setTimeouts(kHangLimitMs, kHangLimitMs);
}

void LoopbackCloud::tearDownCloud()
{
    cloud.reset();
    session.reset();
    store.reset();
    httpClient.reset();
    http.reset();
}
