// Website sign-in of the session. The browser opener and the code exchange are
// not in this build yet: every entry point says so with the sign-in's error
// code instead of pretending to work.
#include "cloud/AuthSession.h"

#include <QDebug>

namespace {

void setUnavailable(QString* error)
{
    qWarning().noquote() << "AuthSession: website sign-in unavailable in this build";
    if (error)
        *error = QStringLiteral("AUTH_OAUTH_FAILED");
}

} // namespace

bool AuthSession::startWebsiteSignIn(QString* error)
{
    setUnavailable(error);
    return false;
}

bool AuthSession::completeWebsiteCallback(const QUrl& url, QString* error)
{
    Q_UNUSED(url);
    setUnavailable(error);
    return false;
}

void AuthSession::onOAuthBrowserFinished(const QUrl& callbackUrl, const QString& errorCode)
{
    Q_UNUSED(callbackUrl);
    Q_UNUSED(errorCode);
}

bool AuthSession::exchangeAuthorizationCode(const QString&, const QString&, QString*, QString* error)
{
    setUnavailable(error);
    return false;
}

bool AuthSession::persistPendingPkce(const QString&, const QString&, QString* error)
{
    setUnavailable(error);
    return false;
}

bool AuthSession::loadPendingPkce(QString*, QString*, QString* error)
{
    setUnavailable(error);
    return false;
}

void AuthSession::clearPendingPkce() {}
