/*
 * Resolves each deployment setting in a fixed order: the environment snapshot, then the variable
 * read again through qgetenv, then a string key of the Info.plist one folder above the
 * executable's folder, then a built-in default. The default is empty for keys that have no public
 * value. Every getter goes through resolve, and plist reads go through plistString, which rereads
 * the file on each call; nothing is cached. Only names and lengths are logged, never values.
 */
#include "core/Config.h"

#include "core/PlistReader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

// Built-in deployment values, used when neither the environment nor the
// Info.plist names one.
const char kApiBase[] = "https://api.tavrinel.com";
const char kAuthDomain[] = "tavrinel.firebaseapp.com";
const char kFeedUrl[] = "https://tavrinel.com/appcast.xml";
const char kAnalyticsHost[] = "https://analytics.tavrinel.com";
const char kWebsiteBase[] = "https://tavrinel.com";

// Looks the key up in the application folder's Info.plist. Returns true with
// the value when the key holds a string; logs why it does not otherwise.
bool plistString(const char* key, QString* value)
{
    // Rereads and parses the file on every call. A missing path, a parse error, an absent key and
    // a non-string value each log and return false without touching value.
    const QString path = Config::infoPlistPath();
    PlistDict dict;
    QString error;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qInfo() << "Config: Info.plist missing key=" << QString::fromLatin1(key);
        return false;
    }
    if (!PlistReader::readFile(path, &dict, &error)) {
        qWarning() << "Config: Info.plist unreadable key=" << QString::fromLatin1(key) << "error=" << error;
        return false;
    }
    const auto it = dict.constFind(QString::fromLatin1(key));
    if (it == dict.constEnd()) {
        qInfo() << "Config: Info.plist missing key=" << QString::fromLatin1(key);
        return false;
    }
    if (it->type != PlistValue::String) {
        qWarning() << "Config: Info.plist key is not a string key=" << QString::fromLatin1(key);
        return false;
    }
    *value = it->text;
    qInfo() << "Config: Info.plist key=" << QString::fromLatin1(key) << " chars=" << value->size();
    return true;
}

} // namespace

QString Config::infoPlistPath()
{
    // Without an application object there is no folder to start from, so the path is empty and
    // plistString reports the key as missing.
    if (!QCoreApplication::instance())
        return QString();
    // Walks up from the executable's folder: an executable in A/Contents/MacOS gives
    // A/Contents/Info.plist.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Info.plist"));
}

QString Config::bundleVersion()
{
    QString version;
    // An empty result covers three cases: no plist, no such key, or a value that is not a string.
    return plistString("CFBundleVersion", &version) ? version : QString();
}

QString Config::resolve(const char* envVar, const char* plistKey, const QString& fallback)
{
    const QString envName = QString::fromLatin1(envVar);
    // An empty variable counts as unset and falls through to the next source.
    const QString fromEnv = QProcessEnvironment::systemEnvironment().value(envName);
    if (!fromEnv.isEmpty()) {
        qInfo() << "Config: using env" << envName << " chars=" << fromEnv.size();
        return fromEnv;
    }
    // Reached only when the snapshot had no non-empty value; the raw bytes are read as UTF-8.
    const QByteArray raw = qgetenv(envVar);
    if (!raw.isEmpty()) {
        const QString value = QString::fromUtf8(raw);
        qInfo() << "Config: using getenv" << envName << " chars=" << value.size();
        return value;
    }
    QString fromPlist;
    // A plist key holding an empty string is treated like a missing one.
    if (plistString(plistKey, &fromPlist) && !fromPlist.isEmpty()) {
        qInfo() << "Config: using Info.plist" << QString::fromLatin1(plistKey) << " chars=" << fromPlist.size();
        return fromPlist;
    }
    qWarning() << "Config: missing" << envName << "and" << QString::fromLatin1(plistKey)
               << "using fallback chars=" << fallback.size();
    // The fallback is returned even when it is empty, so keys without a default resolve to an
    // empty string.
    return fallback;
}

QString Config::apiBaseUrl()
{
    return resolve("TAVRINEL_API_BASE", "apiBaseUrl", QString::fromLatin1(kApiBase));
}

QString Config::firebaseApiKey()
{
    return resolve("TAVRINEL_FIREBASE_API_KEY", "firebaseApiKey", QString());
}

QString Config::firebaseProjectId()
{
    return resolve("TAVRINEL_FIREBASE_PROJECT_ID", "firebaseProjectId", QString());
}

QString Config::firebaseAuthDomain()
{
    return resolve("TAVRINEL_FIREBASE_AUTH_DOMAIN", "firebaseAuthDomain",
                   QString::fromLatin1(kAuthDomain));
}

QString Config::firebaseAppId()
{
    return resolve("TAVRINEL_FIREBASE_APP_ID", "firebaseAppId", QString());
}

QString Config::sparkleFeedUrl()
{
    return resolve("TAVRINEL_SPARKLE_FEED", "SUFeedURL", QString::fromLatin1(kFeedUrl));
}

QString Config::emailLinkContinueUrl()
{
    const QString configured =
        resolve("TAVRINEL_EMAIL_LINK_CONTINUE", "emailLinkContinueUrl", QString());
    if (!configured.isEmpty())
        return configured;
    // Without a configured value, the address is built from the https scheme, the auth domain and
    // a trailing slash. The domain itself may come from the environment, the plist or its default.
    return QStringLiteral("https://") + firebaseAuthDomain() + QStringLiteral("/");
}

QString Config::posthogApiKey()
{
    return resolve("TAVRINEL_POSTHOG_API_KEY", "posthogApiKey", QString());
}

QString Config::posthogHost()
{
    return resolve("TAVRINEL_POSTHOG_HOST", "posthogHost", QString::fromLatin1(kAnalyticsHost));
}

QString Config::websiteBaseUrl()
{
    return resolve("TAVRINEL_WEBSITE_BASE", "websiteBaseUrl", QString::fromLatin1(kWebsiteBase));
}

QString Config::oauthClientId()
{
    return resolve("TAVRINEL_OAUTH_CLIENT_ID", "oauthClientId", QStringLiteral("com.tavrinel.app"));
}

QString Config::oauthRedirectUri()
{
    return resolve("TAVRINEL_OAUTH_REDIRECT", "oauthRedirectUri", QStringLiteral("tavrinel://oauth"));
}
