#include "ui/SettingsWindow.h"

#include <QShowEvent>

SettingsWindow::SettingsWindow(AuthSession* session, CloudClient* cloud, QWidget* parent)
    : QWidget(parent)
    , session(session)
    , cloud(cloud)
{
    setWindowTitle(QStringLiteral("Tavrinel Settings"));
    setAttribute(Qt::WA_QuitOnClose, false);
}

void SettingsWindow::openSignIn() {}
void SettingsWindow::onWebsiteSignInSettled(QString) {}
void SettingsWindow::signOut() {}
void SettingsWindow::exportData() {}
void SettingsWindow::deleteAccount() {}
void SettingsWindow::applyHotkeys() {}
void SettingsWindow::onLaunchAtLoginToggled(bool) {}
void SettingsWindow::onSessionChanged() {}
void SettingsWindow::openLicenses() {}
void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}
void SettingsWindow::updateAccountUi() {}
void SettingsWindow::showAuthError(const QString&) {}
void SettingsWindow::loadHotkeys() {}
void SettingsWindow::loadLaunchAtLogin() {}
