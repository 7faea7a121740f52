#pragma once

#include <QString>

// Deployment values: the environment variable, else the key of the
// application folder's Info.plist, else a built-in default. Nothing is cached;
// values are never logged, only names and lengths.
namespace Config {

QString apiBaseUrl();
QString firebaseApiKey();
QString firebaseProjectId();
QString firebaseAuthDomain();
QString firebaseAppId();
QString sparkleFeedUrl();
QString emailLinkContinueUrl();
QString posthogApiKey();
QString posthogHost();
QString websiteBaseUrl();
QString oauthClientId();
QString oauthRedirectUri();

// The shared resolver behind every getter.
QString resolve(const char* envVar, const char* plistKey, const QString& fallback);

// <applicationDirPath>/../Info.plist: the application folder's property list.
QString infoPlistPath();

// The running version: "CFBundleVersion" of that Info.plist (the value the
// updater compares), never taken from the environment; empty when absent.
QString bundleVersion();

} // namespace Config
