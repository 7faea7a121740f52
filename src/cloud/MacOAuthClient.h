#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// Opens the website's sign-in page in the default browser and reports when
// the browser could not be opened. The callback itself comes back through the
// URL scheme, never through this object.
class MacOAuthClient : public QObject
{
    Q_OBJECT

public:
    explicit MacOAuthClient(QObject* parent = nullptr);
    ~MacOAuthClient() override;

    // verifier: 32 random bytes, challenge: S256 of the verifier, state: 16
    // random bytes; all base64url without padding. "AUTH_OAUTH_FAILED" when
    // the system's random source fails.
    static bool generatePkce(QString* verifier, QString* challenge, QString* state, QString* error);

    // Asks the platform to open url; true once the request is made.
    bool start(const QUrl& url);

    int currentGeneration() const { return generation; }

signals:
    // The browser could not be opened: an empty URL and "AUTH_OAUTH_FAILED".
    void finished(QUrl callbackUrl, QString errorCode);

private slots:
    void finishFromBrowser(const QUrl& callbackUrl, const QString& errorCode);
    void onWorkspaceOpenCompleted(int generation, bool ok, const QString& bundleId, const QString& errorText);

private:
    friend class TestWebsiteSignIn;

    int generation = 0;
};
