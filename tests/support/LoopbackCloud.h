#pragma once

// A fresh signed-out session and cloud client for each test, against a
// loopback identity service, API and website served by an HttpFixture.
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "core/HttpClient.h"
#include "support/HttpFixture.h"
#include "support/MemoryStore.h"

#include <memory>

// Where the loopback cloud's requests go, for tests that script or check them.
inline constexpr char kPresignPath[] = "/api/v1/uploads/presign";
inline constexpr char kConfirmPath[] = "/api/v1/uploads/confirm";
inline constexpr char kObjectPath[] = "/storage/object";

class LoopbackCloud
{
public:
    // Points a session (a test's own or the application's) at http: the API
    // under /api, the website under /web, the identity service under /idt
    // and /st; anything not scripted gets 200 "{}".
    static void serve(AuthSession* session, HttpFixture* http);
    // By password, as user@example.org; the identity token is "id-cloud".
    static void signIn(AuthSession* session, HttpFixture* http);

protected:
    void setUpCloud();
    // The client first, the server last: nothing outlives what it talks to.
    void tearDownCloud();
    void signIn() { signIn(session.get(), http.get()); }

    std::unique_ptr<HttpFixture> http;
    std::unique_ptr<HttpClient> httpClient;
    std::unique_ptr<MemoryStore> store;
    std::unique_ptr<AuthSession> session;
    std::unique_ptr<CloudClient> cloud;
};
