/*
 * Maps error codes to the sentences shown to the user. A table built once on first use holds each
 * code with its sentence. message() looks the code up and falls back to the UNKNOWN_ERROR sentence
 * for any code the table lacks. On each call it also fills the host placeholder from the
 * configured website address, so a changed website setting shows in the next message without
 * rebuilding the table.
 */
#include "core/ErrorCatalog.h"

#include "core/Config.h"

#include <QDebug>
#include <QHash>
#include <QUrl>

namespace {

// Stands for the website's host in the sentence of "AUTH_OAUTH_FAILED"; the
// host follows the configured website, which may change between calls.
const QString kHostMarker = QStringLiteral("%WEBSITE_HOST%");

// Built on the first call only, under the language's guarantee that a function-local static is
// initialized once even when threads race; later calls return the same table, which is never
// modified afterwards.
const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> t = [] {
        const std::pair<const char*, const char*> pairs[] = {
            {"OFFLINE_CLOUD_UNAVAILABLE", "You are offline. Use Save to keep a local PNG. Cloud save and sharing need an internet connection."},
            {"SCREEN_RECORDING_DENIED", "Tavrinel cannot capture this screen yet. Tavrinel captures the screen through the X server: on a Wayland desktop, log out and choose an X11 (Xorg) session. Then restart Tavrinel."},
            {"SCREEN_CAPTURE_BLOCKED", "This screen could not be captured. The app may be blocking screenshots."},
            {"AUTH_REFRESH_FAILED", "Could not refresh your sign-in. Check your internet connection and try again."},
            {"CLOUD_IMAGE_REJECTED", "The screenshot was rejected by the server. Try capturing again."},
            {"PUBLISH_FAILED", "Could not publish this screenshot. Try again in a moment."},
            {"ACCOUNT_DELETED", "Your Tavrinel account and cloud data were deleted."},
            {"HOTKEY_IN_USE", "That shortcut is already used. Choose a different one."},
            {"KEYCHAIN_UNAVAILABLE", "Could not save your sign-in. Try signing in again."},
            {"INBOX_EXPIRED", "The upload expired before it was confirmed. Upload the screenshot again."},
            {"STORAGE_NEED_SIGN_IN", "Sign in to save to the cloud or share a link."},
            {"LOCAL_SAVE_FAILED", "Could not save the PNG to disk."},
            {"UPLOAD_FAILED", "Could not upload the screenshot. Check your connection and try again."},
            {"EXPORT_FAILED", "Could not export your data."},
            {"DELETE_ACCOUNT_FAILED", "Could not delete your account. Try again."},
            {"CAMERA_DENIED", "Give your user access to the camera (the video group), then try Photo again."},
            {"CAMERA_UNAVAILABLE", "No camera is available."},
            {"PHOTO_CAPTURE_FAILED", "Could not take the photo. Try again."},
            {"PHOTO_NO_PERSON", "No person was found. Stand in the frame and try again."},
            {"PHOTO_CUTOUT_FAILED", "Could not remove the background. Try again."},
            {"AUTH_EMAIL_REQUIRED", "Enter your email address."},
            {"AUTH_PASSWORD_REQUIRED", "Enter your password."},
            {"INVALID_EMAIL", "That email address is not valid."},
            {"EMAIL_IN_USE", "An account with this email already exists. Sign in instead."},
            {"EMAIL_NOT_FOUND", "No account uses this email. Create an account or use another sign-in method."},
            {"WRONG_PASSWORD", "Incorrect password. Try again or reset it."},
            {"WEAK_PASSWORD", "Use a password with at least 6 characters."},
            {"AUTH_LINK_INVALID", "That sign-in link is invalid or expired. Request a new one."},
            {"AUTH_ACCOUNT_EXISTS", "This email is already used with another sign-in method."},
            {"AUTH_PROVIDER_DISABLED", "This sign-in method is not enabled. Try email and password."},
            {"AUTH_IN_PROGRESS", "Sign-in is already in progress."},
            {"AUTH_OAUTH_DENIED", "Sign-in was canceled."},
            {"AUTH_OAUTH_FAILED", "Could not sign in with %WEBSITE_HOST%. Try again."},
            {"AUTH_OAUTH_STATE", "Could not finish sign-in. Click Sign In again."},
            {"LOGIN_ITEM_FAILED", "Could not change Open at login. Check the startup applications in your desktop's settings."},
            {"AUTH_CHECK_EMAIL", "Check your email to continue."},
            {"AUTH_DISPOSABLE_EMAIL", "Please enter your permanent email address."},
            {"UPDATE_FAILED", "Could not install the update. If the administrator password prompt appeared, allow it, then tap Update again."},
            {"UPDATE_AUTH_REQUIRED", "The administrator password is needed to replace Tavrinel in its application folder. Allow it when asked, then tap Update again."},
            {"UPDATE_WRITE_DENIED", "Tavrinel cannot replace the copy in its application folder. Keep the app in a folder you can write to, then tap Update again."},
            {"UPDATE_DOWNLOAD_FAILED", "Could not download the update. Check your connection, then tap Update again."},
            {"UPDATE_PERSIST_FAILED", "Could not save this screenshot before updating. Save a local PNG, then tap Update again."},
            {"UNKNOWN_ERROR", "Something went wrong. Try again."},
        };
        QHash<QString, QString> h;
        // Codes are plain ASCII and converted as Latin-1, while the sentences go through UTF-8 so
        // text beyond ASCII survives; a code repeated in the list above keeps the sentence of its
        // last entry, since QHash::insert replaces.
        for (const auto& [code, sentence] : pairs)
            h.insert(QString::fromLatin1(code), QString::fromUtf8(sentence));
        return h;
    }();
    return t;
}

QString websiteHost()
{
    const QString host = QUrl(Config::websiteBaseUrl()).host();
    return host.isEmpty() ? QStringLiteral("tavrinel.com") : host;
}

} // namespace

QString ErrorCatalog::message(const QString& code)
{
    const QHash<QString, QString>& t = table();
    // Taken from the table itself, so the fallback always matches the UNKNOWN_ERROR entry; e.g.
    // message("NO_SUCH_CODE") returns "Something went wrong. Try again.".
    const QString fallback = t.value(QStringLiteral("UNKNOWN_ERROR"));
    QString sentence = t.value(code, fallback);
    // In the table above only AUTH_OAUTH_FAILED holds the marker; the check keeps every other code
    // from reading the website setting.
    if (sentence.contains(kHostMarker))
        sentence.replace(kHostMarker, websiteHost());
    // Logged at warning level on every call with the code and the final sentence, so each error
    // shown to the user leaves a trace in the log.
    qWarning() << "ErrorCatalog: resolve code=" << code << " message=" << sentence;
    return sentence;
}
