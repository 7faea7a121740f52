/*
 * Checks that ErrorCatalog::message turns each error code into the exact sentence a user sees, and
 * that codes missing from the table fall back to the generic sentence. A LogCapture is created
 * once for the whole run. Before every row, init() empties it and unsets TAVRINEL_WEBSITE_BASE, so
 * each row sees only its own log lines and the built-in website. catalogWarnings narrows the
 * capture to warning lines that carry the catalog's prefix, and both tests require exactly one
 * such line per message call. The second test sets the environment variable to check that the
 * sign-in failure sentence names the configured website's host.
 */
#include "core/ErrorCatalog.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

namespace {

// Created in initTestCase and reset in cleanupTestCase, so it is null outside that span;
// catalogWarnings dereferences it and must only run from test slots.
std::unique_ptr<LogCapture> g_log;

// The catalog's warning lines since the last init().
QStringList catalogWarnings()
{
    // Only lines the capture returns for QtWarningMsg are considered, and of those only the ones
    // with the catalog's prefix, so warnings from other code during the same call do not change
    // the count the tests check.
    QStringList found;
    for (const QString& line : g_log->lines(QtWarningMsg)) {
        if (line.startsWith(QLatin1String("ErrorCatalog:")))
            found << line;
    }
    return found;
}

// Equals the UNKNOWN_ERROR row's sentence, so an unknown code and UNKNOWN_ERROR resolve to the
// same text.
const QString kGeneric = QStringLiteral("Something went wrong. Try again.");

} // namespace

class ErrorCatalogTest : public QObject {
    Q_OBJECT
private slots:
    // One capture serves every row; init() empties it instead of rebuilding it.
    void initTestCase() { g_log = std::make_unique<LogCapture>(); }
    void cleanupTestCase() { g_log.reset(); }
    void init()
    {
        g_log->clear();
        // The built-in website row of oauthFailedNamesWebsiteHost does not set the variable
        // itself, and an earlier row may have set it, so it has to be removed here before every
        // row.
        qunsetenv("TAVRINEL_WEBSITE_BASE");
    }
    void message_data();
    void message();
    void oauthFailedNamesWebsiteHost_data();
    void oauthFailedNamesWebsiteHost();
};

// Each row pairs a code with the exact sentence message() must return; the row name repeats the
// code so that a failure names it.
void ErrorCatalogTest::message_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("sentence");

    QTest::newRow("OFFLINE_CLOUD_UNAVAILABLE") << QStringLiteral("OFFLINE_CLOUD_UNAVAILABLE") << QStringLiteral("You are offline. Use Save to keep a local PNG. Cloud save and sharing need an internet connection.");
    QTest::newRow("SCREEN_RECORDING_DENIED") << QStringLiteral("SCREEN_RECORDING_DENIED") << QStringLiteral("Tavrinel cannot capture this screen yet. Tavrinel captures the screen through the X server: on a Wayland desktop, log out and choose an X11 (Xorg) session. Then restart Tavrinel.");
    QTest::newRow("SCREEN_CAPTURE_BLOCKED") << QStringLiteral("SCREEN_CAPTURE_BLOCKED") << QStringLiteral("This screen could not be captured. The app may be blocking screenshots.");
    QTest::newRow("AUTH_REFRESH_FAILED") << QStringLiteral("AUTH_REFRESH_FAILED") << QStringLiteral("Could not refresh your sign-in. Check your internet connection and try again.");
    QTest::newRow("CLOUD_IMAGE_REJECTED") << QStringLiteral("CLOUD_IMAGE_REJECTED") << QStringLiteral("The screenshot was rejected by the server. Try capturing again.");
    QTest::newRow("PUBLISH_FAILED") << QStringLiteral("PUBLISH_FAILED") << QStringLiteral("Could not publish this screenshot. Try again in a moment.");
    QTest::newRow("ACCOUNT_DELETED") << QStringLiteral("ACCOUNT_DELETED") << QStringLiteral("Your Tavrinel account and cloud data were deleted.");
    QTest::newRow("HOTKEY_IN_USE") << QStringLiteral("HOTKEY_IN_USE") << QStringLiteral("That shortcut is already used. Choose a different one.");
    QTest::newRow("KEYCHAIN_UNAVAILABLE") << QStringLiteral("KEYCHAIN_UNAVAILABLE") << QStringLiteral("Could not save your sign-in. Try signing in again.");
    QTest::newRow("INBOX_EXPIRED") << QStringLiteral("INBOX_EXPIRED") << QStringLiteral("The upload expired before it was confirmed. Upload the screenshot again.");
    QTest::newRow("STORAGE_NEED_SIGN_IN") << QStringLiteral("STORAGE_NEED_SIGN_IN") << QStringLiteral("Sign in to save to the cloud or share a link.");
    QTest::newRow("LOCAL_SAVE_FAILED") << QStringLiteral("LOCAL_SAVE_FAILED") << QStringLiteral("Could not save the PNG to disk.");
    QTest::newRow("UPLOAD_FAILED") << QStringLiteral("UPLOAD_FAILED") << QStringLiteral("Could not upload the screenshot. Check your connection and try again.");
    QTest::newRow("EXPORT_FAILED") << QStringLiteral("EXPORT_FAILED") << QStringLiteral("Could not export your data.");
    QTest::newRow("DELETE_ACCOUNT_FAILED") << QStringLiteral("DELETE_ACCOUNT_FAILED") << QStringLiteral("Could not delete your account. Try again.");
    QTest::newRow("CAMERA_DENIED") << QStringLiteral("CAMERA_DENIED") << QStringLiteral("Give your user access to the camera (the video group), then try Photo again.");
    QTest::newRow("CAMERA_UNAVAILABLE") << QStringLiteral("CAMERA_UNAVAILABLE") << QStringLiteral("No camera is available.");
    QTest::newRow("PHOTO_CAPTURE_FAILED") << QStringLiteral("PHOTO_CAPTURE_FAILED") << QStringLiteral("Could not take the photo. Try again.");
    QTest::newRow("PHOTO_NO_PERSON") << QStringLiteral("PHOTO_NO_PERSON") << QStringLiteral("No person was found. Stand in the frame and try again.");
    QTest::newRow("PHOTO_CUTOUT_FAILED") << QStringLiteral("PHOTO_CUTOUT_FAILED") << QStringLiteral("Could not remove the background. Try again.");
    QTest::newRow("AUTH_EMAIL_REQUIRED") << QStringLiteral("AUTH_EMAIL_REQUIRED") << QStringLiteral("Enter your email address.");
    QTest::newRow("AUTH_PASSWORD_REQUIRED") << QStringLiteral("AUTH_PASSWORD_REQUIRED") << QStringLiteral("Enter your password.");
    QTest::newRow("INVALID_EMAIL") << QStringLiteral("INVALID_EMAIL") << QStringLiteral("That email address is not valid.");
    QTest::newRow("EMAIL_IN_USE") << QStringLiteral("EMAIL_IN_USE") << QStringLiteral("An account with this email already exists. Sign in instead.");
    QTest::newRow("EMAIL_NOT_FOUND") << QStringLiteral("EMAIL_NOT_FOUND") << QStringLiteral("No account uses this email. Create an account or use another sign-in method.");
    QTest::newRow("WRONG_PASSWORD") << QStringLiteral("WRONG_PASSWORD") << QStringLiteral("Incorrect password. Try again or reset it.");
    QTest::newRow("WEAK_PASSWORD") << QStringLiteral("WEAK_PASSWORD") << QStringLiteral("Use a password with at least 6 characters.");
    QTest::newRow("AUTH_LINK_INVALID") << QStringLiteral("AUTH_LINK_INVALID") << QStringLiteral("That sign-in link is invalid or expired. Request a new one.");
    QTest::newRow("AUTH_ACCOUNT_EXISTS") << QStringLiteral("AUTH_ACCOUNT_EXISTS") << QStringLiteral("This email is already used with another sign-in method.");
    QTest::newRow("AUTH_PROVIDER_DISABLED") << QStringLiteral("AUTH_PROVIDER_DISABLED") << QStringLiteral("This sign-in method is not enabled. Try email and password.");
    QTest::newRow("AUTH_IN_PROGRESS") << QStringLiteral("AUTH_IN_PROGRESS") << QStringLiteral("Sign-in is already in progress.");
    QTest::newRow("AUTH_OAUTH_DENIED") << QStringLiteral("AUTH_OAUTH_DENIED") << QStringLiteral("Sign-in was canceled.");
    QTest::newRow("AUTH_OAUTH_STATE") << QStringLiteral("AUTH_OAUTH_STATE") << QStringLiteral("Could not finish sign-in. Click Sign In again.");
    QTest::newRow("LOGIN_ITEM_FAILED") << QStringLiteral("LOGIN_ITEM_FAILED") << QStringLiteral("Could not change Open at login. Check the startup applications in your desktop's settings.");
    QTest::newRow("AUTH_CHECK_EMAIL") << QStringLiteral("AUTH_CHECK_EMAIL") << QStringLiteral("Check your email to continue.");
    QTest::newRow("AUTH_DISPOSABLE_EMAIL") << QStringLiteral("AUTH_DISPOSABLE_EMAIL") << QStringLiteral("Please enter your permanent email address.");
    QTest::newRow("UPDATE_FAILED") << QStringLiteral("UPDATE_FAILED") << QStringLiteral("Could not install the update. If the administrator password prompt appeared, allow it, then tap Update again.");
    QTest::newRow("UPDATE_AUTH_REQUIRED") << QStringLiteral("UPDATE_AUTH_REQUIRED") << QStringLiteral("The administrator password is needed to replace Tavrinel in its application folder. Allow it when asked, then tap Update again.");
    QTest::newRow("UPDATE_WRITE_DENIED") << QStringLiteral("UPDATE_WRITE_DENIED") << QStringLiteral("Tavrinel cannot replace the copy in its application folder. Keep the app in a folder you can write to, then tap Update again.");
    QTest::newRow("UPDATE_DOWNLOAD_FAILED") << QStringLiteral("UPDATE_DOWNLOAD_FAILED") << QStringLiteral("Could not download the update. Check your connection, then tap Update again.");
    QTest::newRow("UPDATE_PERSIST_FAILED") << QStringLiteral("UPDATE_PERSIST_FAILED") << QStringLiteral("Could not save this screenshot before updating. Save a local PNG, then tap Update again.");
    QTest::newRow("UNKNOWN_ERROR") << QStringLiteral("UNKNOWN_ERROR") << QStringLiteral("Something went wrong. Try again.");
    // Codes the table lacks, in any spelling, fall back to the generic sentence.
    QTest::newRow("empty") << QString() << kGeneric;
    // Matching is case sensitive, so the lower-case spelling of a known code gets the generic
    // sentence.
    QTest::newRow("lower case") << QStringLiteral("upload_failed") << kGeneric;
    // No trimming takes place either: a single trailing space turns a known code into an unknown
    // one.
    QTest::newRow("trailing blank") << QStringLiteral("UPLOAD_FAILED ") << kGeneric;
    // Codes that are well formed but absent from the table also fall back.
    QTest::newRow("scan only") << QStringLiteral("REDACT_FAILED") << kGeneric;
    QTest::newRow("server only") << QStringLiteral("QUOTA_EXCEEDED") << kGeneric;
}

// Runs once per row, and init() has cleared the capture just before, so catalogWarnings sees only
// the lines from this call.
void ErrorCatalogTest::message()
{
    QFETCH(QString, code);
    QFETCH(QString, sentence);
    QCOMPARE(ErrorCatalog::message(code), sentence);
    // Exactly one line per call, known code or not, naming code and sentence.
    const QStringList warnings = catalogWarnings();
    // Exactly one, not at least one: a second log line for the same call fails the row.
    QCOMPARE(warnings.size(), 1);
    // The start of the line must hold the code in quotes, while the sentence may appear anywhere
    // after it.
    QVERIFY(warnings.first().startsWith(QStringLiteral("ErrorCatalog: resolve code= \"%1\"").arg(code)));
    QVERIFY(warnings.first().contains(sentence));
}

// Rows run in order and the variable persists between them; only init()'s unset keeps the first
// row on the built-in host.
void ErrorCatalogTest::oauthFailedNamesWebsiteHost_data()
{
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("built-in website") << QString() << "Could not sign in with tavrinel.com. Try again.";
    // Only the host is named: the scheme, the port and the path of the configured base are all
    // dropped.
    QTest::newRow("configured website") << "https://staging.tavrinel.dev:8443/base"
                                        << "Could not sign in with staging.tavrinel.dev. Try again.";
    // A value from which no host can be taken gives the built-in host, not an empty name.
    QTest::newRow("website without host") << "not a url" << "Could not sign in with tavrinel.com. Try again.";
}

void ErrorCatalogTest::oauthFailedNamesWebsiteHost()
{
    QFETCH(QString, website);
    QFETCH(QString, sentence);
    // Set only for non-empty rows, so the empty row exercises the built-in default.
    if (!website.isEmpty())
        qputenv("TAVRINEL_WEBSITE_BASE", website.toUtf8());
    // AUTH_OAUTH_FAILED is absent from message_data because its sentence depends on the
    // environment.
    QCOMPARE(ErrorCatalog::message(QStringLiteral("AUTH_OAUTH_FAILED")), sentence);
    // The environment-dependent sentence still logs exactly one catalog warning per call.
    QCOMPARE(catalogWarnings().size(), 1);
}

// Creates a QCoreApplication with no GUI and runs every slot of ErrorCatalogTest.
QTEST_GUILESS_MAIN(ErrorCatalogTest)
#include "test_errorcatalog.moc"
