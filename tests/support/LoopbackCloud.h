#pragma once

// A fresh signed-out session and cloud client for each test, against a
// loopback identity service and API served by an HttpFixture.
#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "support/HttpFixture.h"
#include "support/MemoryStore.h"

#include <QNetworkAccessManager>

#include <memory>

class LoopbackCloud
{
protected:
    // The API answers under baseUrl/api, the identity service under /idt and
    // /st; anything not scripted gets 200 "{}".
    void setUpCloud();
    // The client first, the server last: nothing outlives what it talks to.
    void tearDownCloud();
    // By password, as user@example.org; the identity token is "id-cloud".
    void signIn();

    std::unique_ptr<HttpFixture> http;
    std::unique_ptr<QNetworkAccessManager> nam;
    std::unique_ptr<MemoryStore> store;
    std::unique_ptr<AuthSession> session;
    std::unique_ptr<CloudClient> cloud;
};
