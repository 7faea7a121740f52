// The hot-key fields of the wizard and the settings window with keys played
// through the test X server, as a keyboard types them: Enter moves through the
// wizard until a field is clicked, and a combination the global registration
// cannot take is refused where it is typed, before anything is stored.
#include "UiTestBundle.h"
#include "support/TimeLimits.h"

#include "app/XTestKeys.h"
#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "support/ModalAnswerer.h"
#include "ui/FirstRunWizard.h"
#include "ui/SettingsWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequenceEdit>
#include <QTest>
#include <QWizardPage>

#include <X11/keysym.h>

#include <memory>

namespace {

enum PageId { Welcome = 0, PathKey, FullKey, ScreenRecording, Updates, LoginItem, Ready };

const QString kPathDefault = QStringLiteral("cmd+shift+2");
const QString kFullDefault = QStringLiteral("cmd+shift+6");

} // namespace

class TestUiKeysX11 : public QObject
{
    Q_OBJECT

private:
    XTestKeys keys;

    // Shown, and holding the server's keyboard focus as after a click on it.
    bool showFocused(QWidget* window)
    {
        window->show();
        window->raise();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        keys.focus(xcb_window_t(window->winId()));
        return QTest::qWaitFor([window] { return window->isActiveWindow(); }, kHangLimitMs);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(keys.isOpen());
    }

    void init() { resetUserState(); }

    // A new user pressing Enter on every page: the hot-key fields record
    // nothing, each Enter is Continue, and the last one is Finish.
    void enterOnEveryPageWalksTheWizard()
    {
        UiTestBundle bundle;
        ModalAnswerer modals;
        FirstRunWizard wizard;
        QVERIFY(showFocused(&wizard));
        for (int page = Welcome; page < Ready; ++page) {
            QCOMPARE(wizard.currentId(), page);
            QVERIFY(keys.chord({XK_Return}));
            QTRY_COMPARE(wizard.currentId(), page + 1);
        }
        QCOMPARE(LocalStore::hotkeySpec(), kPathDefault);
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), kFullDefault);
        QVERIFY(!LocalStore::screenRecordingRegistered()); // Enter was not "Allow Screen Recording"
        QCOMPARE(modals.count(), 0);
        QVERIFY(keys.chord({XK_Return}));
        QTRY_VERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
    }

    void typedComboThatCannotRegisterIsRefused_data()
    {
        QTest::addColumn<bool>("settings"); // else the wizard
        QTest::addColumn<bool>("pathField"); // else the Full Screen Shot field
        QTest::addColumn<bool>("modifiers"); // Ctrl+Shift held with the key
        QTest::addColumn<uint>("key");
        QTest::newRow("wizard, Path, F5 is outside the key table") << false << true << true << uint(XK_F5);
        QTest::newRow("wizard, Full Screen Shot, K without modifier") << false << false << false << uint(XK_k);
        QTest::newRow("settings, Path, K without modifier") << true << true << false << uint(XK_k);
        QTest::newRow("settings, Full Screen Shot, F5 is outside the key table") << true << false << true << uint(XK_F5);
    }

    void typedComboThatCannotRegisterIsRefused()
    {
        QFETCH(bool, settings);
        QFETCH(bool, pathField);
        QFETCH(bool, modifiers);
        QFETCH(uint, key);
        UiTestBundle bundle;
        ModalAnswerer modals;
        std::unique_ptr<FirstRunWizard> wizard;
        std::unique_ptr<SettingsWindow> settingsWindow;
        QStringList storedAtSignal; // path and full specs each time the window says they changed
        QWidget* window = nullptr;
        if (settings) {
            settingsWindow = std::make_unique<SettingsWindow>(nullptr, nullptr);
            connect(settingsWindow.get(), &SettingsWindow::hotkeysChanged, this, [&storedAtSignal] {
                storedAtSignal << LocalStore::hotkeySpec() + QLatin1Char(' ') + LocalStore::fullScreenHotkeySpec();
            });
            window = settingsWindow.get();
        } else {
            wizard = std::make_unique<FirstRunWizard>();
            wizard->setStartId(pathField ? PathKey : FullKey);
            window = wizard.get();
        }
        const QString fieldName = pathField ? QStringLiteral("pathHotkeyEdit") : QStringLiteral("fullScreenHotkeyEdit");
        QVERIFY(showFocused(window));
        auto* field = window->findChild<QKeySequenceEdit*>(fieldName);
        QVERIFY(field && field->isVisible());

        QTest::mouseClick(field, Qt::LeftButton);
        QTRY_VERIFY(field->hasFocus());
        QList<quint32> chord{key};
        if (modifiers)
            chord = {XK_Control_L, XK_Shift_L, key};
        const QKeySequence before = field->keySequence();
        QVERIFY(keys.chord(chord));
        if (!settings) {
            QTRY_VERIFY(field->keySequence() != before);
            QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
        }

        QTRY_COMPARE(modals.count(), 1);
        QCOMPARE(modals.last().title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("HOTKEY_IN_USE")));
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QCOMPARE(LocalStore::hotkeySpec(), kPathDefault);
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), kFullDefault);
        if (settings) {
            // The box takes the focus, which ends the edit once more, now on
            // the stored specs: only those are ever announced.
            for (const QString& stored : storedAtSignal)
                QCOMPARE(stored, kPathDefault + QLatin1Char(' ') + kFullDefault);
            QCOMPARE(field->keySequence(), LocalStore::keySequenceFromSpec(pathField ? kPathDefault : kFullDefault));
        } else {
            QCOMPARE(wizard->currentId(), pathField ? int(PathKey) : int(FullKey));
        }
    }
};

QTEST_MAIN(TestUiKeysX11)
#include "test_ui_keys_x11.moc"
