/*
 * Makes the PKCE verifier, challenge and state for a browser sign-in, and asks the platform to
 * open the authorize URL in the default browser. Each start raises a generation counter and tags
 * the platform's completion with it. The completion is queued back to this object's thread and
 * compared with the current generation, so only the newest request can report. A failed open
 * becomes the finished signal with an empty URL and AUTH_OAUTH_FAILED; a successful open only
 * logs.
 */
#include "cloud/MacOAuthClient.h"

#include "platform/mac/MacPermissions.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>

#include <cerrno>
#include <sys/random.h>

namespace {

// Fills buffer from the kernel's secure random source; 0 on success, else
// the errno of the failing call.
int secureRandomBytes(QByteArray* buffer, int count)
{
    buffer->resize(count);
    int filled = 0;
    // getrandom may return fewer bytes than asked, so the loop asks again for the rest at offset
    // `filled` until all `count` bytes are in. EINTR repeats the same call; any other error
    // returns errno with the buffer partly filled.
    while (filled < count) {
        const ssize_t got = getrandom(buffer->data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        filled += int(got);
    }
    return 0;
}

QString base64Url(const QByteArray& bytes)
{
    // Base64url with no '=' padding: 32 bytes give 43 characters and 16 bytes give 22.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

MacOAuthClient::MacOAuthClient(QObject* parent) : QObject(parent)
{
    qInfo().noquote() << "MacOAuthClient: constructed";
}

MacOAuthClient::~MacOAuthClient()
{
    // An open result still on its way finds a newer generation and is dropped.
    ++generation;
    qInfo().noquote().nospace() << "MacOAuthClient: destroyed generation=" << generation;
}

bool MacOAuthClient::generatePkce(QString* verifier, QString* challenge, QString* state, QString* error)
{
    QByteArray verifierBytes;
    QByteArray stateBytes;
    // The state is drawn only when the verifier succeeded. The first nonzero errno stops both
    // draws, and no out-parameter is written.
    int status = secureRandomBytes(&verifierBytes, 32);
    if (status == 0)
        status = secureRandomBytes(&stateBytes, 16);
    if (status != 0) {
        qWarning().noquote().nospace() << "MacOAuthClient: SecRandomCopyBytes failed status=" << status;
        if (error)
            *error = QStringLiteral("AUTH_OAUTH_FAILED");
        return false;
    }
    const QString v = base64Url(verifierBytes);
    // The challenge hashes the verifier's base64url text, not its raw bytes. The 32-byte SHA-256
    // digest is encoded the same way, so it is also 43 characters.
    const QString c = base64Url(QCryptographicHash::hash(v.toLatin1(), QCryptographicHash::Sha256));
    const QString s = base64Url(stateBytes);
    qInfo().noquote().nospace() << "MacOAuthClient: PKCE verifierChars=" << v.size() << " challengeChars=" << c.size()
                                << " stateChars=" << s.size();
    // Each out-parameter may be null and is then skipped; error is left untouched on success.
    if (verifier)
        *verifier = v;
    if (challenge)
        *challenge = c;
    if (state)
        *state = s;
    return true;
}

bool MacOAuthClient::start(const QUrl& url)
{
    if (url.isEmpty()) {
        qWarning().noquote() << "MacOAuthClient: empty authorize URL";
        return false;
    }
    if (!url.isValid() || url.scheme().isEmpty()) {
        qWarning().noquote() << "MacOAuthClient: NSURL conversion failed";
        return false;
    }
    // Raising the generation before the call makes every completion of an earlier start stale. For
    // example, after two starts the counter is 2, and a late result tagged 1 is ignored.
    ++generation;
    const int opened = generation;
    qInfo().noquote().nospace() << "MacOAuthClient: open default browser generation=" << opened
                                << " host=" << url.host() << " path=" << url.path();
    // The completion may come late; it reaches this client only while it lives
    // and always through the event loop.
    QPointer<MacOAuthClient> self(this);
    return MacPermissions::openDefaultBrowser(
        url, [self, opened](bool ok, const QString& bundleId, const QString& errorText) {
            qInfo().noquote().nospace() << "MacOAuthClient: NSWorkspace completion generation=" << opened
                                        << " ok=" << ok << " bundle=" << bundleId;
            // Whatever thread the completion runs on, the queued call hands the handling to the
            // event loop of the object's thread. The pointer is checked again there because the
            // object can be destroyed between the post and its delivery.
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, opened, ok, bundleId, errorText] {
                    if (self)
                        self->onWorkspaceOpenCompleted(opened, ok, bundleId, errorText);
                },
                Qt::QueuedConnection);
        });
}

void MacOAuthClient::onWorkspaceOpenCompleted(int openGeneration, bool ok, const QString& bundleId,
                                              const QString& errorText)
{
    // Only the result of the newest start may act; a mismatch is logged and dropped.
    if (openGeneration != generation) {
        qInfo().noquote().nospace() << "MacOAuthClient: ignore stale open result generation=" << openGeneration
                                    << " current=" << generation;
        return;
    }
    if (ok) {
        qInfo().noquote().nospace() << "MacOAuthClient: default browser opened bundle=" << bundleId;
        return;
    }
    qWarning().noquote().nospace() << "MacOAuthClient: NSWorkspace open failed " << errorText;
    // A failed open ends the sign-in at once with an empty callback URL; a successful one returns
    // above with only a log line.
    finishFromBrowser(QUrl(), QStringLiteral("AUTH_OAUTH_FAILED"));
}

void MacOAuthClient::finishFromBrowser(const QUrl& callbackUrl, const QString& errorCode)
{
    qInfo().noquote().nospace() << "MacOAuthClient: finishFromBrowser error=" << errorCode
                                << " hasCallback=" << !callbackUrl.isEmpty();
    emit finished(callbackUrl, errorCode);
}
