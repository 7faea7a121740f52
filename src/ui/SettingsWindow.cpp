/*
 * Runs the settings window: the two capture hot keys, opening at login, the account state with
 * sign in, sign out, export and deletion, and the licence text. Hot-key fields apply together when
 * either finishes editing, the login box applies on toggle unless loadingLaunchAtLogin marks a
 * reload, and the two account boxes swap whenever the session reports a change. Each time the
 * window is shown it reloads hot keys and the login state from their stores, so changes made
 * elsewhere appear. session and cloud may be null, and every use checks them first.
 */
#include "ui/SettingsWindow.h"

#include "cloud/AuthSession.h"
#include "cloud/CloudClient.h"
#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "platform/linux/Bundle.h"
#include "platform/mac/MacLoginItem.h"
#include "ui/HotkeyEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// With a null session the window always shows signed out and Sign In does nothing; with a null
// cloud export and deletion report their fallback errors.
SettingsWindow::SettingsWindow(AuthSession* session, CloudClient* cloud, QWidget* parent)
    : QWidget(parent)
    , session(session)
    , cloud(cloud)
{
    setWindowTitle(QStringLiteral("Tavrinel Settings"));
    // Closing settings must not quit the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(16);

    auto* captureBox = new QGroupBox(QStringLiteral("Capture"), this);
    auto* form = new QFormLayout(captureBox);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(12);
    form->setVerticalSpacing(10);
    fullScreenEdit = makeHotkeyEdit(captureBox);
    fullScreenEdit->setObjectName(QStringLiteral("fullScreenHotkeyEdit"));
    pathEdit = makeHotkeyEdit(captureBox);
    pathEdit->setObjectName(QStringLiteral("pathHotkeyEdit"));
    launchAtLoginCheck = new QCheckBox(QStringLiteral("Open Tavrinel at login"), captureBox);
    // The rows list Path first, in the wizard's order, although the full-screen editor was created
    // first.
    form->addRow(QStringLiteral("Path"), pathEdit);
    form->addRow(QStringLiteral("Full Screen Shot"), fullScreenEdit);
    form->addRow(QString(), launchAtLoginCheck);
    layout->addWidget(captureBox);

    // Two boxes share the title Account; updateAccountUi shows exactly one of them at a time.
    signedOutBox = new QGroupBox(QStringLiteral("Account"), this);
    signedOutBox->setObjectName(QStringLiteral("signedOutBox"));
    auto* outLayout = new QVBoxLayout(signedOutBox);
    outLayout->setSpacing(10);
    signInButton = new QPushButton(QStringLiteral("Sign In"), signedOutBox);
    signInButton->setMinimumHeight(32);
    outLayout->addWidget(signInButton);
    layout->addWidget(signedOutBox);

    signedInBox = new QGroupBox(QStringLiteral("Account"), this);
    signedInBox->setObjectName(QStringLiteral("signedInBox"));
    auto* inLayout = new QVBoxLayout(signedInBox);
    inLayout->setSpacing(10);
    accountLabel = new QLabel(signedInBox);
    accountLabel->setObjectName(QStringLiteral("accountLabel"));
    accountLabel->setWordWrap(true);
    signOutButton = new QPushButton(QStringLiteral("Sign Out"), signedInBox);
    signOutButton->setMinimumHeight(32);
    exportButton = new QPushButton(QStringLiteral("Export my data"), signedInBox);
    deleteButton = new QPushButton(QStringLiteral("Delete account"), signedInBox);
    inLayout->addWidget(accountLabel);
    inLayout->addWidget(signOutButton);
    inLayout->addWidget(exportButton);
    inLayout->addWidget(deleteButton);
    layout->addWidget(signedInBox);

    layout->addStretch();
    licenseButton = new QPushButton(QStringLiteral("Licence"), this);
    licenseButton->setMinimumHeight(32);
    layout->addWidget(licenseButton);
    versionLabel = new QLabel(QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion()), this);
    versionLabel->setObjectName(QStringLiteral("versionLabel"));
    versionLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(versionLabel);

    // Finishing either field applies both, since applyHotkeys checks the pair against each other.
    connect(fullScreenEdit, &QKeySequenceEdit::editingFinished, this, &SettingsWindow::applyHotkeys);
    connect(pathEdit, &QKeySequenceEdit::editingFinished, this, &SettingsWindow::applyHotkeys);
    connect(launchAtLoginCheck, &QCheckBox::toggled, this, &SettingsWindow::onLaunchAtLoginToggled);
    connect(signInButton, &QPushButton::clicked, this, &SettingsWindow::openSignIn);
    if (session)
        connect(session, &AuthSession::websiteSignInSettled, this, &SettingsWindow::onWebsiteSignInSettled);
    connect(signOutButton, &QPushButton::clicked, this, &SettingsWindow::signOut);
    connect(exportButton, &QPushButton::clicked, this, &SettingsWindow::exportData);
    connect(deleteButton, &QPushButton::clicked, this, &SettingsWindow::deleteAccount);
    if (session)
        connect(session, &AuthSession::sessionChanged, this, &SettingsWindow::onSessionChanged);
    connect(licenseButton, &QPushButton::clicked, this, &SettingsWindow::openLicenses);

    setMinimumWidth(420);
    setMaximumWidth(480);
    // Sets the initial values; showEvent loads hot keys and the login state again on every show.
    loadHotkeys();
    loadLaunchAtLogin();
    updateAccountUi();
    adjustSize();
    qInfo() << "SettingsWindow: constructed signedIn=" << boolText(session && session->hasSession());
}

void SettingsWindow::loadHotkeys()
{
    const QString full = LocalStore::fullScreenHotkeySpec();
    const QString path = LocalStore::hotkeySpec();
    const QKeySequence fullSequence = LocalStore::keySequenceFromSpec(full);
    const QKeySequence pathSequence = LocalStore::keySequenceFromSpec(path);
    fullScreenEdit->setKeySequence(fullSequence);
    pathEdit->setKeySequence(pathSequence);
    qInfo().noquote() << "SettingsWindow: loadHotkeys full=" << full << " fullSeq=" << fullSequence.toString()
                      << " path=" << path << " pathSeq=" << pathSequence.toString();
}

// Stores both specs or neither: both must be non-empty, registrable and different. On any refusal
// both fields are reloaded from the store, so they never show an unsaved choice, and
// hotkeysChanged is emitted only after storing. Entering the same combination in both fields
// passes the first two checks and fails as a collision.
void SettingsWindow::applyHotkeys()
{
    const QString full = LocalStore::specFromKeySequence(fullScreenEdit->keySequence());
    const QString path = LocalStore::specFromKeySequence(pathEdit->keySequence());
    qInfo().noquote() << "SettingsWindow: applyHotkeys full=" << full << " path=" << path;
    const bool empty = full.isEmpty() || path.isEmpty();
    const bool registrable = !empty && hotkeySpecRegistrable(full) && hotkeySpecRegistrable(path);
    if (registrable && full != path) {
        LocalStore::setFullScreenHotkeySpec(full);
        LocalStore::setHotkeySpec(path);
        emit hotkeysChanged();
        return;
    }
    // The log names the broken rule; the user sees the same HOTKEY_IN_USE message for all three.
    if (empty)
        qWarning() << "SettingsWindow: empty hotkey, reload stored";
    else if (!registrable)
        qWarning() << "SettingsWindow: hotkey cannot be registered, reload stored";
    else
        qWarning() << "SettingsWindow: hotkeys collide";
    loadHotkeys();
    QMessageBox::warning(this, QStringLiteral("Tavrinel"), ErrorCatalog::message(QStringLiteral("HOTKEY_IN_USE")),
                         QMessageBox::Ok);
}

void SettingsWindow::loadLaunchAtLogin()
{
    // The flag makes onLaunchAtLoginToggled ignore the toggled signal setChecked emits, so loading
    // the system state never writes it back.
    loadingLaunchAtLogin = true;
    const bool enabled = MacLoginItem::isEnabled();
    launchAtLoginCheck->setChecked(enabled);
    loadingLaunchAtLogin = false;
    qInfo() << "SettingsWindow: launch at login=" << boolText(enabled);
}

// On a failed write the box is reloaded from the system state through the guarded path, so it is
// not set again.
void SettingsWindow::onLaunchAtLoginToggled(bool on)
{
    if (loadingLaunchAtLogin)
        return;
    QString error;
    if (MacLoginItem::setEnabled(on, &error)) {
        qInfo() << "SettingsWindow: launch at login set=" << boolText(on);
        return;
    }
    showAuthError(error.isEmpty() ? QStringLiteral("LOGIN_ITEM_FAILED") : error);
    loadLaunchAtLogin();
}

void SettingsWindow::updateAccountUi()
{
    // The label shows the email, or the uid when the email is empty; only the email's length is
    // logged. adjustSize follows the swap because the two boxes differ in height.
    const bool signedIn = session && session->hasSession();
    if (signedIn) {
        const QString email = session->email();
        signedOutBox->hide();
        signedInBox->show();
        accountLabel->setText(QStringLiteral("Signed in as %1").arg(email.isEmpty() ? session->uid() : email));
        adjustSize();
        qInfo() << "SettingsWindow: show signed-in account emailChars=" << email.size();
    } else {
        signedInBox->hide();
        signedOutBox->show();
        signInButton->setEnabled(!signInBusy);
        adjustSize();
        qInfo() << "SettingsWindow: show signed-out account busy=" << boolText(signInBusy);
    }
}

// Success means the browser was opened or a session already exists; the button is enabled again
// only in the first case, allowing a new attempt. AUTH_IN_PROGRESS leaves signInBusy set and the
// button off until websiteSignInSettled; any other failure resets both and shows the error, with
// AUTH_OAUTH_FAILED for an empty code.
void SettingsWindow::openSignIn()
{
    const bool signedIn = session && session->hasSession();
    qInfo() << "SettingsWindow: openSignIn hasSession=" << boolText(signedIn) << " busy=" << boolText(signInBusy);
    if (!session || signedIn) {
        qInfo() << "SettingsWindow: openSignIn skipped";
        return;
    }
    signInBusy = true;
    signInButton->setEnabled(false);
    QString error;
    if (session->startWebsiteSignIn(&error)) {
        signInBusy = false;
        if (session->hasSession()) {
            signInButton->setEnabled(false);
            qInfo() << "SettingsWindow: website sign-in skipped, already signed in";
        } else {
            signInButton->setEnabled(true);
            qInfo() << "SettingsWindow: website sign-in started in default browser";
        }
        return;
    }
    if (error == QLatin1String("AUTH_IN_PROGRESS")) {
        qInfo() << "SettingsWindow: website sign-in already in progress";
        return;
    }
    signInBusy = false;
    signInButton->setEnabled(true);
    qWarning().noquote() << "SettingsWindow: website sign-in failed code=" << error;
    showAuthError(error.isEmpty() ? QStringLiteral("AUTH_OAUTH_FAILED") : error);
}

// Clears the busy state; the button comes back only without a session. AUTH_OAUTH_DENIED is a user
// cancel and shows no message.
void SettingsWindow::onWebsiteSignInSettled(QString errorCode)
{
    signInBusy = false;
    signInButton->setEnabled(!(session && session->hasSession()));
    if (errorCode == QLatin1String("AUTH_OAUTH_DENIED")) {
        qInfo() << "SettingsWindow: website sign-in canceled";
        return;
    }
    if (!errorCode.isEmpty()) {
        qWarning().noquote() << "SettingsWindow: website sign-in settled code=" << errorCode;
        showAuthError(errorCode);
        return;
    }
    qInfo() << "SettingsWindow: website sign-in settled ok hasSession=" << boolText(session && session->hasSession());
}

void SettingsWindow::onSessionChanged()
{
    qInfo() << "SettingsWindow: sessionChanged hasSession=" << boolText(session && session->hasSession());
    updateAccountUi();
}

void SettingsWindow::signOut()
{
    // Without a session nothing needs removing, so removed is true and no warning is shown.
    const bool removed = !session || session->signOut();
    qInfo() << "SettingsWindow: signed out";
    if (!removed) {
        // The window already reads signed out; the user learns why the saved
        // sign-in may still be seen in the keyring.
        QMessageBox::warning(this, QStringLiteral("Tavrinel"),
                             QStringLiteral("You are signed out, but the keyring did not remove your saved sign-in. "
                                            "Tavrinel removes it the next time it starts."),
                             QMessageBox::Ok);
    }
}

// A cancelled file dialog gives an empty path and ends the export silently; a null cloud leaves
// error empty, which shows EXPORT_FAILED.
void SettingsWindow::exportData()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export data"),
                                                      QStringLiteral("tavrinel-export.json"),
                                                      QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    QString error;
    if (cloud && cloud->exportAccount(path, &error)) {
        QMessageBox::information(this, QStringLiteral("Tavrinel"), QStringLiteral("Export saved."), QMessageBox::Ok);
        return;
    }
    QMessageBox::warning(this, QStringLiteral("Tavrinel"),
                         ErrorCatalog::message(error.isEmpty() ? QStringLiteral("EXPORT_FAILED") : error),
                         QMessageBox::Ok);
}

// Only an explicit Yes proceeds. After a successful deletion the local session is signed out too;
// its result is not checked here. A null cloud shows DELETE_ACCOUNT_FAILED.
void SettingsWindow::deleteAccount()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Tavrinel"),
        QStringLiteral("Delete your account and all cloud screenshots? This cannot be undone."),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    QString error;
    if (cloud && cloud->deleteAccount(&error)) {
        if (session)
            session->signOut();
        QMessageBox::information(this, QStringLiteral("Tavrinel"),
                                 ErrorCatalog::message(QStringLiteral("ACCOUNT_DELETED")), QMessageBox::Ok);
        return;
    }
    QMessageBox::warning(this, QStringLiteral("Tavrinel"),
                         ErrorCatalog::message(error.isEmpty() ? QStringLiteral("DELETE_ACCOUNT_FAILED") : error),
                         QMessageBox::Ok);
}

// Reads Credits.html from the bundle's Resources; its existence and size are logged before opening
// so a missing file shows in the log.
void SettingsWindow::openLicenses()
{
    const QString path = Bundle::path() + QStringLiteral("/Resources/Credits.html");
    const QFileInfo info(path);
    qInfo().noquote() << "SettingsWindow: open licenses path=" << path << " exists=" << boolText(info.exists())
                      << " size=" << info.size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning().noquote() << "SettingsWindow: licenses missing path=" << path;
        QMessageBox::warning(this, QStringLiteral("Tavrinel"), QStringLiteral("Could not open open-source licenses."),
                             QMessageBox::Ok);
        return;
    }
    const QByteArray html = file.readAll();

    // The dialog is a child of this window and runs modally through exec; it is deleted on close
    // and, like the window, does not quit the program.
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose, true);
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
    dialog->setWindowTitle(QStringLiteral("Open-source licenses"));
    dialog->resize(560, 480);
    auto* dialogLayout = new QVBoxLayout(dialog);
    auto* browser = new QTextBrowser(dialog);
    // Links in the licence text open in the system browser, not inside the dialog.
    browser->setOpenExternalLinks(true);
    browser->setHtml(QString::fromUtf8(html));
    dialogLayout->addWidget(browser);
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialogLayout->addWidget(close);
    qInfo() << "SettingsWindow: licenses dialog htmlChars=" << html.size();
    dialog->exec();
}

SettingsWindow::~SettingsWindow()
{
    // QWidget's destructor closes the window, which moves the focus out of a
    // hot-key field: its editingFinished must not reach a half-destroyed window.
    fullScreenEdit->disconnect(this);
    pathEdit->disconnect(this);
}

// Reloading on each show picks up values changed by the wizard or reset after a failed write.
// Focus is cleared from both hot-key fields so neither is recording when the window opens.
void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadHotkeys();
    loadLaunchAtLogin();
    fullScreenEdit->clearFocus();
    pathEdit->clearFocus();
    QWidget* focus = QApplication::focusWidget();
    qInfo().noquote() << "SettingsWindow: showEvent hotkeyFocus cleared focus="
                      << (focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none"));
}

// Shared by sign-in and login-item failures: any ErrorCatalog code becomes a warning over this
// window.
void SettingsWindow::showAuthError(const QString& code)
{
    QMessageBox::warning(this, QStringLiteral("Tavrinel"), ErrorCatalog::message(code), QMessageBox::Ok);
}
