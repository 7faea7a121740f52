/*
 * Builds the first-run setup wizard as a fixed run of seven pages: a welcome, the Path and
 * full-screen hot keys, screen recording access, update write access, opening at login, and a
 * closing summary. Each page reads the current state from LocalStore or the platform helpers in
 * initializePage and applies the user's choice in validatePage, so a choice is stored when
 * Continue is pressed, not at Finish. The two hot-key pages refuse a spec equal to the other's
 * stored one, and the summary shows whatever both stored. The helpers in the anonymous namespace
 * keep page buttons from taking Enter and turn error codes into warnings.
 */
#include "ui/FirstRunWizard.h"

#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "platform/linux/Bundle.h"
#include "platform/mac/MacIcons.h"
#include "platform/mac/MacLoginItem.h"
#include "platform/mac/MacPermissions.h"
#include "ui/HotkeyEdit.h"

#include <QCheckBox>
#include <QDebug>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

// A page's own button. In a dialog a focused push button takes Enter, and a
// page's first button has the focus when the page opens; Enter is Continue.
QPushButton* pageButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    return button;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Callers pass an ErrorCatalog code such as HOTKEY_IN_USE or LOGIN_ITEM_FAILED, not text, and the
// catalog supplies the message.
void showWarning(QWidget* parent, const QString& code)
{
    QMessageBox::warning(parent, QStringLiteral("Tavrinel"), ErrorCatalog::message(code), QMessageBox::Ok);
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Has no validatePage of its own, so Continue always passes here; the icon is the bundle icon at
// 96.
class WelcomePage : public QWizardPage
{
public:
    explicit WelcomePage(QWidget* parent = nullptr)
        : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Welcome"));
        auto* layout = new QVBoxLayout(this);
        auto* icon = new QLabel(this);
        icon->setPixmap(macBundleIcon(96));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        layout->addWidget(wrappedLabel(
            QStringLiteral("Welcome to Tavrinel.\n\nCapture, annotate, and share screenshots on your computer."), this));
    }
};

// One class serves both hot-key pages: isPath picks the title, the object name, the LocalStore
// spec it edits and the stored spec it must not equal.
class HotkeyPage : public QWizardPage
{
public:
    HotkeyPage(bool isPath, QWidget* parent = nullptr)
        : QWizardPage(parent)
        , isPath(isPath)
    {
        setTitle(isPath ? QStringLiteral("Path") : QStringLiteral("Full Screen Shot"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(wrappedLabel(isPath ? QStringLiteral("Choose the shortcut for Path.")
                                              : QStringLiteral("Choose the shortcut for a full-screen capture."),
                                       this));
        editor = makeHotkeyEdit(this);
        editor->setObjectName(isPath ? QStringLiteral("pathHotkeyEdit") : QStringLiteral("fullScreenHotkeyEdit"));
        layout->addWidget(editor);
    }

    void initializePage() override
    {
        // Runs each time the page is entered going forward, so the editor shows the stored spec,
        // including one stored on an earlier pass.
        const QString spec = isPath ? LocalStore::hotkeySpec() : LocalStore::fullScreenHotkeySpec();
        editor->setKeySequence(LocalStore::keySequenceFromSpec(spec));
    }

    // Three refusals, all shown as HOTKEY_IN_USE and all keeping the user on the page: an empty
    // sequence, a spec hotkeySpecRegistrable rejects, and a spec equal to the other stored hot
    // key. Only when all three pass is the spec stored, so a refused choice never reaches
    // LocalStore.
    bool validatePage() override
    {
        const QString spec = LocalStore::specFromKeySequence(editor->keySequence());
        // The other spec is read from the store, not from the other page. The Path page comes
        // first and stores X on Continue; if the full-screen page then gets X too, spec equals
        // other and that page refuses.
        const QString other = isPath ? LocalStore::fullScreenHotkeySpec() : LocalStore::hotkeySpec();
        if (spec.isEmpty()) {
            qWarning() << "FirstRunWizard: empty hotkey";
            showWarning(this, QStringLiteral("HOTKEY_IN_USE"));
            return false;
        }
        if (!hotkeySpecRegistrable(spec)) {
            qWarning().noquote() << "FirstRunWizard: hotkey cannot be registered spec=" << spec;
            showWarning(this, QStringLiteral("HOTKEY_IN_USE"));
            return false;
        }
        if (spec == other) {
            qWarning().noquote() << "FirstRunWizard: hotkeys collide spec=" << spec;
            showWarning(this, QStringLiteral("HOTKEY_IN_USE"));
            return false;
        }
        if (isPath)
            LocalStore::setHotkeySpec(spec);
        else
            LocalStore::setFullScreenHotkeySpec(spec);
        return true;
    }

private:
    // Fixed at construction; true for the Path page, false for the full-screen page.
    bool isPath;
    QKeySequenceEdit* editor = nullptr;
};

// Shows whether screen recording is allowed, a guide picture from the bundle scaled to the page
// width, and a button that asks for access and opens the system settings.
class ScreenRecordingPage : public QWizardPage
{
public:
    explicit ScreenRecordingPage(QWidget* parent = nullptr)
        : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Screen Recording"));
        // A failed load leaves guide null; fitGuide then returns at once, so the page still works
        // without the picture.
        const QString path = Bundle::path() + QStringLiteral("/Resources/screen-recording-toggle.png");
        if (!guide.load(path))
            qWarning() << "FirstRunWizard: screen-recording-toggle.png missing";

        auto* layout = new QVBoxLayout(this);
        statusLabel = wrappedLabel(QString(), this);
        statusLabel->setObjectName(QStringLiteral("screenRecordingStatus"));
        layout->addWidget(statusLabel);
        guideLabel = new QLabel(this);
        guideLabel->setObjectName(QStringLiteral("screenRecordingGuide"));
        guideLabel->setWordWrap(true);
        guideLabel->setAlignment(Qt::AlignCenter);
        // Expanding sideways lets the label take the page width that fitGuide scales to; scaled
        // contents stay off because fitGuide sets an already scaled pixmap that keeps the
        // picture's proportions.
        guideLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        guideLabel->setScaledContents(false);
        layout->addWidget(guideLabel);
        button = pageButton(QStringLiteral("Allow Screen Recording"), this);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, this, [this] { requestAccess(); });
    }

protected:
    // The label's width changes with the page, so the picture is fitted again on every resize as
    // well as on show.
    void resizeEvent(QResizeEvent* event) override
    {
        QWizardPage::resizeEvent(event);
        fitGuide();
    }

    void showEvent(QShowEvent* event) override
    {
        QWizardPage::showEvent(event);
        fitGuide();
    }

public:
    void initializePage() override
    {
        // The registered flag is logged beside the grant because requestAccess uses it to decide
        // whether to ask or only open settings.
        const bool granted = MacPermissions::hasScreenRecording();
        qInfo() << "FirstRunWizard: ScreenRecordingPage granted=" << boolText(granted)
                << " registered=" << boolText(LocalStore::screenRecordingRegistered());
        updateStatus(granted);
        fitGuide();
    }

    // Continue passes if hasScreenRecording says granted, or else if probeScreenRecording does;
    // only when both say no does it open the settings and keep the user on the page.
    bool validatePage() override
    {
        if (MacPermissions::hasScreenRecording())
            return true;
        if (MacPermissions::probeScreenRecording())
            return true;
        qInfo() << "FirstRunWizard: ScreenRecordingPage Continue blocked, opening Screen Recording settings";
        requestAccess();
        return false;
    }

private:
    void updateStatus(bool granted)
    {
        statusLabel->setText(granted ? QStringLiteral("Screen Recording is on.")
                                     : QStringLiteral("Turn on Tavrinel in Screen Recording."));
    }

    // The request is made once across runs: LocalStore records it, and later presses only open the
    // settings pane. The status shows the grant as read right after opening settings.
    void requestAccess()
    {
        if (!LocalStore::screenRecordingRegistered()) {
            MacPermissions::requestScreenRecording();
            LocalStore::setScreenRecordingRegistered();
        }
        MacPermissions::openScreenRecordingSettings();
        updateStatus(MacPermissions::hasScreenRecording());
    }

    void fitGuide()
    {
        if (guide.isNull() || !guideLabel)
            return;
        const int w = guideLabel->contentsRect().width();
        // Widths below 8 pixels, as before the first layout, are skipped; the later show or resize
        // event fits the picture again.
        if (w < 8) {
            qInfo() << "FirstRunWizard: fitGuide skip width=" << w;
            return;
        }
        // Always scaled from the image as loaded, so repeated fitting never
        // blurs it.
        const QPixmap scaled = guide.scaledToWidth(w, Qt::SmoothTransformation);
        guideLabel->setPixmap(scaled);
        // The minimum height follows the scaled picture so the layout keeps all of it; a 1000 by
        // 600 image fitted to 500 wide asks for 300.
        guideLabel->setMinimumHeight(scaled.height());
    }

    QPixmap guide;
    QLabel* statusLabel = nullptr;
    QLabel* guideLabel = nullptr;
    QPushButton* button = nullptr;
};

// Asks for write access to the app's own folder so updates can replace it, and stores whether
// automatic installs are allowed.
class UpdatesPage : public QWizardPage
{
public:
    explicit UpdatesPage(QWidget* parent = nullptr)
        : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Updates"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(wrappedLabel(
            QStringLiteral("Tavrinel installs updates by itself.\n\nThe administrator password prompt may ask for "
                           "permission to replace the app in its application folder. Allow that now so it does not "
                           "appear while you are in another app.\n\nIf "
                           "you do not allow this, Tavrinel will not install updates by itself."),
            this));
        statusLabel = wrappedLabel(QString(), this);
        statusLabel->setObjectName(QStringLiteral("updatesStatus"));
        layout->addWidget(statusLabel);
        button = pageButton(QStringLiteral("Allow Updates"), this);
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, this, [this] { requestWriteAccess(); });
    }

    void initializePage() override { updateStatus(MacPermissions::hostBundleWritable()); }

    // Never blocks Continue. If the folder is not writable it asks once more, and whatever results
    // is stored: a declined prompt stores false and the page still moves on.
    bool validatePage() override
    {
        bool allowed = true;
        if (!MacPermissions::hostBundleWritable()) {
            qInfo() << "FirstRunWizard: UpdatesPage Continue request admin write";
            requestWriteAccess();
            allowed = MacPermissions::hostBundleWritable();
        }
        // Also stores true when the folder was already writable, so the flag always reflects this
        // page's outcome.
        LocalStore::setAutoInstallAllowed(allowed);
        return true;
    }

private:
    void updateStatus(bool writable)
    {
        statusLabel->setText(writable ? QStringLiteral("Tavrinel can replace the app in its application folder.")
                                      : QStringLiteral("Allow permission to replace Tavrinel in its application folder. If you "
                                                       "continue without it, updates will not install by themselves."));
    }

    // The app is activated before the write request; the result is stored and shown at once, so
    // pressing the button alone records the choice even before Continue.
    void requestWriteAccess()
    {
        MacPermissions::activateApp();
        const bool ok = MacPermissions::ensureHostBundleWritable();
        LocalStore::setAutoInstallAllowed(ok);
        updateStatus(ok);
    }

    QLabel* statusLabel = nullptr;
    QPushButton* button = nullptr;
};

class LoginItemPage : public QWizardPage
{
public:
    explicit LoginItemPage(QWidget* parent = nullptr)
        : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Open at Login"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(wrappedLabel(QStringLiteral("Start Tavrinel automatically when you log in to this computer."), this));
        check = new QCheckBox(QStringLiteral("Open Tavrinel at login"), this);
        layout->addWidget(check);
    }

    // The box starts checked whatever the system reports; the system state is only logged, so
    // opening at login is the offered default.
    void initializePage() override
    {
        qInfo() << "FirstRunWizard: LoginItemPage system enabled=" << boolText(MacLoginItem::isEnabled());
        check->setChecked(true);
    }

    // Calls setEnabled only when the box differs from the system state. On failure the box is
    // reset to the system state and a warning is shown, but Continue still goes on; an empty error
    // falls back to LOGIN_ITEM_FAILED.
    bool validatePage() override
    {
        const bool on = check->isChecked();
        const bool already = MacLoginItem::isEnabled();
        if (on == already) {
            qInfo() << "FirstRunWizard: LoginItemPage already matches, skip setEnabled";
            return true;
        }
        QString error;
        if (MacLoginItem::setEnabled(on, &error))
            return true;
        qWarning().noquote() << "FirstRunWizard: login item failed code=" << error;
        check->setChecked(MacLoginItem::isEnabled());
        showWarning(this, error.isEmpty() ? QStringLiteral("LOGIN_ITEM_FAILED") : error);
        return true;
    }

private:
    QCheckBox* check = nullptr;
};

class ReadyPage : public QWizardPage
{
public:
    explicit ReadyPage(QWidget* parent = nullptr)
        : QWizardPage(parent)
    {
        setTitle(QStringLiteral("You're ready"));
        auto* layout = new QVBoxLayout(this);
        label = wrappedLabel(QString(), this);
        label->setObjectName(QStringLiteral("readyText"));
        layout->addWidget(label);
    }

    // Reads both stored specs on entry, so it shows what the two hot-key pages stored, in the
    // platform's own key labels.
    void initializePage() override
    {
        label->setText(QStringLiteral("You're ready.\n\nPath: %1\nFull Screen Shot: %2\n\nTake your first screenshot.")
                           .arg(LocalStore::nativeHotkeyLabel(LocalStore::hotkeySpec()),
                                LocalStore::nativeHotkeyLabel(LocalStore::fullScreenHotkeySpec())));
    }

private:
    QLabel* label = nullptr;
};

} // namespace

FirstRunWizard::FirstRunWizard(QWidget* parent)
    : QWizard(parent)
{
    setWindowTitle(QStringLiteral("Tavrinel Setup"));
    // Closing the wizard must not quit the program, which keeps running without windows.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The Mac style keeps a strip for a side picture on this platform: the
    // classic style is the one Qt's desktop styles here use.
    setWizardStyle(QWizard::ClassicStyle);
    // The welcome page has nothing to go back to.
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setButtonText(QWizard::FinishButton, QStringLiteral("Take screenshot"));
    setMinimumWidth(640);

    // The order matters: Path before full screen, so the second hot-key page compares against a
    // spec the first has just stored, and the summary last, so it reads both.
    addPage(new WelcomePage);
    addPage(new HotkeyPage(true));
    addPage(new HotkeyPage(false));
    addPage(new ScreenRecordingPage);
    addPage(new UpdatesPage);
    addPage(new LoginItemPage);
    addPage(new ReadyPage);

    qInfo() << "FirstRunWizard: opened pages=" << pageIds().size()
            << " quitOnClose=" << boolText(testAttribute(Qt::WA_QuitOnClose)) << " hotkeyOrder=path,full";
}
