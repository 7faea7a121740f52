#pragma once

#include <QWidget>

class AuthSession;
class CloudClient;
class QCheckBox;
class QGroupBox;
class QKeySequenceEdit;
class QLabel;
class QPushButton;

// The tray's settings window: capture hot keys, opening at login, the account
// and the licences. Keeps no settings of its own; every value is read back
// from its store each time the window is shown.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(AuthSession* session, CloudClient* cloud, QWidget* parent = nullptr);
    ~SettingsWindow() override;

signals:
    // Both hot-key specs were stored; the receiver registers them again.
    void hotkeysChanged();

private slots:
    void openSignIn();
    void onWebsiteSignInSettled(QString errorCode);
    void signOut();
    void exportData();
    void deleteAccount();
    void applyHotkeys();
    void onLaunchAtLoginToggled(bool on);
    void onSessionChanged();
    void openLicenses();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateAccountUi();
    void showAuthError(const QString& code);
    void loadHotkeys();
    void loadLaunchAtLogin();

    AuthSession* session;
    CloudClient* cloud;
    QKeySequenceEdit* fullScreenEdit = nullptr;
    QKeySequenceEdit* pathEdit = nullptr;
    QCheckBox* launchAtLoginCheck = nullptr;
    QGroupBox* signedOutBox = nullptr;
    QGroupBox* signedInBox = nullptr;
    QPushButton* signInButton = nullptr;
    QLabel* accountLabel = nullptr;
    QPushButton* signOutButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* licenseButton = nullptr;
    QLabel* versionLabel = nullptr;
    bool loadingLaunchAtLogin = false;
    bool signInBusy = false;
};
