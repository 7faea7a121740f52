/*
 * Exercises the first-run setup wizard through its real widgets. Each case builds a UiTestBundle
 * and then installs ModalAnswerer and LogCapture before it constructs FirstRunWizard, so every box
 * and log line the wizard produces is recorded. The case then either jumps to one page with
 * setStartId or walks forward with next(). It checks the page widgets, the captured log lines, the
 * message boxes that were seen and the values LocalStore holds afterwards. init() calls
 * resetUserState() before every case. CaptureRefused sets XDG_SESSION_TYPE for its own scope so
 * that screen capture looks refused.
 */
#include "support/LogCapture.h"
#include "UiTestBundle.h"

#include "core/ErrorCatalog.h"
#include "core/LocalStore.h"
#include "platform/mac/MacLoginItem.h"
#include "platform/mac/MacPermissions.h"
#include "support/ModalAnswerer.h"
#include "ui/FirstRunWizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWizardPage>

namespace {

// The ids follow the order in which the wizard's pages are numbered. construction compares page(i)
// titles against a list in this same order, so ScreenRecording is 3 and Ready is 6.
enum PageId { Welcome = 0, PathKey, FullKey, ScreenRecording, Updates, LoginItem, Ready };

// This is the expected text of every refused-hotkey box. hotkeyRefused compares it for empty,
// colliding and unregistrable keys alike, and it is read from the catalog so the test follows
// catalog edits.
QString hotkeyInUse()
{
    return ErrorCatalog::message(QStringLiteral("HOTKEY_IN_USE"));
}

// Returns the first key-sequence editor found under the page, or null when the page itself is
// null.
QKeySequenceEdit* editorOf(QWizardPage* page)
{
    return page ? page->findChild<QKeySequenceEdit*>() : nullptr;
}

// Screen capture looks refused to the platform layer (a Wayland session).
class CaptureRefused
{
public:
    // The variable is set in the constructor and cleared in the destructor, so only the code
    // running while an instance is alive sees a refused capture.
    CaptureRefused() { qputenv("XDG_SESSION_TYPE", "wayland"); }
    // Clearing on destruction returns later cases to the unset state that initTestCase
    // establishes.
    ~CaptureRefused() { qunsetenv("XDG_SESSION_TYPE"); }
};

} // namespace

// Each private slot is one case, and QTest runs them in declaration order. A slot with the _data
// suffix feeds rows to the slot of the same name.
class TestFirstRunWizard : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any case, so the names are in place before any wizard or store is touched.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        // Clears a session type inherited from the environment, so capture counts as refused only
        // inside a CaptureRefused scope.
        qunsetenv("XDG_SESSION_TYPE");
        // Only a server that never answers meets the limit, and no case here
        // has one; a loaded machine can take seconds to answer the probe.
        MacPermissions::setProbeTimeoutMs(30000);
    }

    // Runs before each case, so stored hotkeys and flags from one case cannot leak into the next.
    void init() { resetUserState(); }

    void construction()
    {
        UiTestBundle bundle;
        LogCapture log;
        FirstRunWizard wizard;
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Tavrinel Setup"));
        // With this attribute off, closing the wizard window does not quit the application.
        QVERIFY(!wizard.testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(wizard.wizardStyle(), QWizard::ClassicStyle);
        QVERIFY(wizard.testOption(QWizard::NoBackButtonOnStartPage));
        QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Take screenshot"));
        QCOMPARE(wizard.minimumWidth(), 640);

        const QStringList titles{QStringLiteral("Welcome"),         QStringLiteral("Path"),
                                 QStringLiteral("Full Screen Shot"), QStringLiteral("Screen Recording"),
                                 QStringLiteral("Updates"),          QStringLiteral("Open at Login"),
                                 QStringLiteral("You're ready")};
        QCOMPARE(wizard.pageIds().size(), titles.size());
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(wizard.page(i)->title(), titles.at(i));
        // The space after "pages=" matches the wizard's own log format, and 7 agrees with the
        // seven titles checked above.
        QVERIFY(log.contains(QStringLiteral("FirstRunWizard: opened pages= 7")));
        // The path editor is logged first, which matches PathKey coming before FullKey.
        QVERIFY(log.contains(QStringLiteral("hotkeyOrder=path,full")));
        // The first page shows the application icon.
        bool iconShown = false;
        for (QLabel* label : wizard.page(Welcome)->findChildren<QLabel*>())
            iconShown = iconShown || !label->pixmap().isNull();
        QVERIFY(iconShown);
        // The texts speak of this desktop, not of the designed platform's.
        static const QRegularExpression foreign(QStringLiteral("\\bMac\\b|macOS|Applications|System Settings|Cmd"));
        for (int id : wizard.pageIds()) {
            for (QLabel* label : wizard.page(id)->findChildren<QLabel*>())
                QVERIFY2(!label->text().contains(foreign), qPrintable(label->text()));
        }
        // The last label on the Welcome page carries the closing sentence.
        QVERIFY(wizard.page(Welcome)->findChildren<QLabel*>().last()->text().endsWith(
            QStringLiteral("share screenshots on your computer.")));
        // Hot-key editors: one combination, focus by click only.
        QKeySequenceEdit* editor = editorOf(wizard.page(PathKey));
        QVERIFY(editor);
        // With the clear button off, the only way to change the combination is to type a new one.
        QVERIFY(!editor->isClearButtonEnabled());
        QCOMPARE(editor->focusPolicy(), Qt::ClickFocus);
        QCOMPARE(editor->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(editor->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    void walkToFinishStoresChoices()
    {
        // The screen recording page probes capture through an X connection, so the walk cannot
        // pass without a display.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the test X server for the screen capture probe");
        UiTestBundle bundle;
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        wizard.show();
        QCOMPARE(wizard.currentId(), int(Welcome));
        wizard.next();

        QCOMPARE(wizard.currentId(), int(PathKey));
        QKeySequenceEdit* pathEdit = editorOf(wizard.currentPage());
        // The stored default is a spec string, and keySequenceFromSpec turns it into the sequence
        // the editor shows.
        QCOMPARE(pathEdit->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+2")));
        pathEdit->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
        wizard.next();

        QCOMPARE(wizard.currentId(), int(FullKey));
        // Leaving the page with next() stores the editor's Ctrl+Alt+P as the spec "cmd+alt+p", so
        // Ctrl is written as cmd.
        QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("cmd+alt+p"));
        QKeySequenceEdit* fullEdit = editorOf(wizard.currentPage());
        QCOMPARE(fullEdit->keySequence(), LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+6")));
        fullEdit->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
        wizard.next();

        // Offscreen the preflight cannot see the X server; the probe's own
        // connection can, so Continue passes through the probe.
        QCOMPARE(wizard.currentId(), int(ScreenRecording));
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), QStringLiteral("cmd+alt+f"));
        // Capture is granted, so Continue advances without opening settings.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(Updates));
        QVERIFY(log.contains(QStringLiteral("MacPermissions: probeScreenRecording finished= true  granted= true")));
        QVERIFY(!LocalStore::screenRecordingRegistered()); // no system request was needed

        wizard.next(); // the private bundle is writable
        QCOMPARE(wizard.currentId(), int(LoginItem));
        // Passing the Updates page with a writable bundle turns automatic install on.
        QVERIFY(LocalStore::autoInstallAllowed());

        QCheckBox* check = wizard.currentPage()->findChild<QCheckBox*>();
        QVERIFY(check->isChecked());
        // The box starts checked even though no autostart entry exists yet. The entry is written
        // only when the page is left.
        QVERIFY(!QFile::exists(MacLoginItem::autostartEntryPath()));
        wizard.next();
        QCOMPARE(wizard.currentId(), int(Ready));
        QVERIFY(MacLoginItem::isEnabled());

        auto* ready = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("readyText"));
        // The summary shows each stored spec through nativeHotkeyLabel, in path-then-full order.
        QCOMPARE(ready->text(), QStringLiteral("You're ready.\n\nPath: %1\nFull Screen Shot: %2\n\nTake your first screenshot.")
                                    .arg(LocalStore::nativeHotkeyLabel(QStringLiteral("cmd+alt+p")),
                                         LocalStore::nativeHotkeyLabel(QStringLiteral("cmd+alt+f"))));
        // This guards against the comparison above passing only because both labels are empty.
        QVERIFY(!LocalStore::nativeHotkeyLabel(QStringLiteral("cmd+alt+p")).isEmpty());

        QAbstractButton* finish = wizard.button(QWizard::FinishButton);
        QVERIFY(finish->isVisible());
        QCOMPARE(finish->text(), QStringLiteral("Take screenshot"));
        finish->click();
        // Clicking Finish accepts the dialog and raises no box.
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(modals.count(), 0);
        // Completion itself is the controller's to record.
        QVERIFY(!LocalStore::onboardingCompleted());
    }

    // Each row types a key into one page and expects a refusal. pathPage picks the page, typed is
    // a portable key string, otherStored presets the other page's hotkey to cause a collision, and
    // logged is the log line the refusal must write.
    void hotkeyRefused_data()
    {
        QTest::addColumn<bool>("pathPage");
        QTest::addColumn<QString>("typed"); // empty: no key at all
        QTest::addColumn<QString>("otherStored");
        QTest::addColumn<QString>("logged");

        QTest::newRow("path empty") << true << QString() << QString() << "FirstRunWizard: empty hotkey";
        // A combination of modifiers alone counts as empty, just as no key at all does.
        QTest::newRow("path modifiers only") << true << QStringLiteral("Ctrl+Shift") << QString()
                                             << "FirstRunWizard: empty hotkey";
        QTest::newRow("path takes full's") << true << QStringLiteral("Ctrl+Alt+K") << QStringLiteral("cmd+alt+k")
                                           << "FirstRunWizard: hotkeys collide spec= cmd+alt+k";
        QTest::newRow("full takes path's") << false << QStringLiteral("Ctrl+Alt+K") << QStringLiteral("cmd+alt+k")
                                           << "FirstRunWizard: hotkeys collide spec= cmd+alt+k";
        QTest::newRow("full empty") << false << QString() << QString() << "FirstRunWizard: empty hotkey";
        // F5 with modifiers is refused with a registration message, not an empty or collision
        // message.
        QTest::newRow("path key outside the registration's table")
            << true << QStringLiteral("Ctrl+Shift+F5") << QString()
            << "FirstRunWizard: hotkey cannot be registered spec= cmd+shift+f5";
        // A bare key without any modifier is refused too. Its spec is logged as plain "k".
        QTest::newRow("full without modifier") << false << QStringLiteral("K") << QString()
                                               << "FirstRunWizard: hotkey cannot be registered spec= k";
    }

    void hotkeyRefused()
    {
        QFETCH(bool, pathPage);
        QFETCH(QString, typed);
        QFETCH(QString, otherStored);
        QFETCH(QString, logged);

        // The other hotkey is stored before the wizard is built, so the page under test compares
        // against it.
        if (!otherStored.isEmpty()) {
            if (pathPage)
                LocalStore::setFullScreenHotkeySpec(otherStored);
            else
                LocalStore::setHotkeySpec(otherStored);
        }
        // These snapshots are taken after the preset, so the final checks prove that the refusal
        // wrote nothing.
        const QString pathBefore = LocalStore::hotkeySpec();
        const QString fullBefore = LocalStore::fullScreenHotkeySpec();

        UiTestBundle bundle;
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        const int id = pathPage ? PathKey : FullKey;
        wizard.setStartId(id);
        wizard.show();
        QCOMPARE(wizard.currentId(), id);
        QKeySequenceEdit* editor = editorOf(wizard.currentPage());
        // An empty typed string produces an empty key sequence.
        editor->setKeySequence(QKeySequence::fromString(typed, QKeySequence::PortableText));
        wizard.next();

        // A refused hotkey keeps the wizard on the same page.
        QCOMPARE(wizard.currentId(), id);
        QCOMPARE(modals.count(), 1);
        const ModalAnswerer::Seen box = modals.last();
        QCOMPARE(box.className, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, QStringLiteral("Tavrinel"));
        QCOMPARE(box.text, hotkeyInUse());
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        // When the check fails, the whole captured log is printed as the failure message.
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(LocalStore::hotkeySpec(), pathBefore);
        QCOMPARE(LocalStore::fullScreenHotkeySpec(), fullBefore);
    }

    void hotkeyEditorHoldsOneCombination()
    {
        UiTestBundle bundle;
        ModalAnswerer modals;
        FirstRunWizard wizard;
        wizard.setStartId(PathKey);
        wizard.show();
        QKeySequenceEdit* editor = editorOf(wizard.currentPage());
        // The spy counts how many times editing has ended, one finished edit per keyed
        // combination.
        QSignalSpy finished(editor, &QKeySequenceEdit::editingFinished);

        QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        // A single modified key ends editing at once, so the editor does not wait for a
        // multi-chord sequence.
        QCOMPARE(finished.count(), 1); // ends at once, without waiting for more keys
        QCOMPARE(editor->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));

        // The next combination replaces the first instead of extending it.
        QTest::keyClick(editor, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(finished.count(), 2);
        // A count of 1 means the second combination replaced the first instead of being added as a
        // second chord.
        QCOMPARE(editor->keySequence().count(), 1);
        QCOMPARE(editor->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));

        wizard.next();
        QCOMPARE(wizard.currentId(), int(FullKey));
        // Only the last combination typed is stored.
        QCOMPARE(LocalStore::hotkeySpec(), QStringLiteral("cmd+alt+j"));
        QCOMPARE(modals.count(), 0);
    }

    void screenRecordingRefusedStaysAndRequestsOnce()
    {
        UiTestBundle bundle;
        // This must be built before the wizard, because the page reads the capture state when it
        // is constructed.
        CaptureRefused refused;
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        wizard.setStartId(ScreenRecording);
        wizard.show();
        QWizardPage* page = wizard.currentPage();
        auto* status = page->findChild<QLabel*>(QStringLiteral("screenRecordingStatus"));
        QCOMPARE(status->text(), QStringLiteral("Turn on Tavrinel in Screen Recording."));
        QVERIFY(!LocalStore::screenRecordingRegistered());

        // Continue is blocked because capture is refused. It registers the request and opens
        // settings.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(ScreenRecording));
        QVERIFY(log.contains(
            QStringLiteral("FirstRunWizard: ScreenRecordingPage Continue blocked, opening Screen Recording settings")));
        QVERIFY(LocalStore::screenRecordingRegistered());
        // The system request happens exactly once on this first Continue.
        QCOMPARE(log.count(QStringLiteral("MacPermissions: CGRequestScreenCaptureAccess=")), 1);
        QCOMPARE(log.count(QStringLiteral("MacPermissions: opening Screen Recording settings primary")), 1);

        // The button again: settings open again, the system request is not repeated.
        QPushButton* allow = page->findChild<QPushButton*>();
        QCOMPARE(allow->text(), QStringLiteral("Allow Screen Recording"));
        // Two clicks raise the settings count from 1 to 3, while the request count stays at 1.
        allow->click();
        allow->click();
        QCOMPARE(log.count(QStringLiteral("MacPermissions: CGRequestScreenCaptureAccess=")), 1);
        QCOMPARE(log.count(QStringLiteral("MacPermissions: opening Screen Recording settings primary")), 3);
        // The button stays usable after repeated clicks, so the user can reopen settings as often
        // as needed.
        QVERIFY(allow->isEnabled());
        QCOMPARE(status->text(), QStringLiteral("Turn on Tavrinel in Screen Recording."));
        QCOMPARE(modals.count(), 0);
    }

    void guideFitsLabelWidth()
    {
        UiTestBundle bundle;
        ModalAnswerer modals;
        // This is the reference copy of the guide image, taken directly from the bundle.
        QPixmap original(bundle.resource(QStringLiteral("screen-recording-toggle.png")));
        QVERIFY(!original.isNull());
        FirstRunWizard wizard;
        wizard.setStartId(ScreenRecording);
        wizard.show();
        auto* guide = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("screenRecordingGuide"));
        QVERIFY(guide);

        // The width shrinks and then grows again. A guide scaled from its previous pixmap would
        // lose detail at 700 and no longer match the reference at 1000.
        for (int width : {1100, 700, 1000}) {
            wizard.resize(width, 700);
            // Processing events lets the resize reach the layout before the label is measured.
            QCoreApplication::processEvents();
            const int w = guide->contentsRect().width();
            QVERIFY(w >= 8);
            const QPixmap shown = guide->pixmap();
            QCOMPARE(shown.width(), w);
            // The label's minimum height follows the scaled image height, so the whole image stays
            // visible.
            QCOMPARE(guide->minimumHeight(), shown.height());
            // Scaled from the image as loaded, never from an earlier copy.
            QCOMPARE(shown.toImage(), original.scaledToWidth(w, Qt::SmoothTransformation).toImage());
        }
    }

    void guideMissingLeavesPageWorking()
    {
        // With false, the bundle lacks the guide image, and the wizard logs it as missing.
        UiTestBundle bundle(false);
        LogCapture log;
        FirstRunWizard wizard;
        // The missing image is reported while the wizard is being constructed, before the page is
        // shown.
        QVERIFY(log.contains(QStringLiteral("FirstRunWizard: screen-recording-toggle.png missing")));
        wizard.setStartId(ScreenRecording);
        wizard.show();
        auto* guide = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("screenRecordingGuide"));
        QVERIFY(guide->pixmap().isNull());
        // The status text is still filled in even though the image is absent.
        QVERIFY(!wizard.currentPage()->findChild<QLabel*>(QStringLiteral("screenRecordingStatus"))->text().isEmpty());
    }

    void updatesPage_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("status");
        QTest::newRow("writable") << true << "Tavrinel can replace the app in its application folder.";
        QTest::newRow("not writable")
            << false
            << "Allow permission to replace Tavrinel in its application folder. If you continue without it, updates will not "
               "install by themselves.";
    }

    // Each row sets whether the bundle can be written and gives the status text the page must
    // show.
    void updatesPage()
    {
        QFETCH(bool, writable);
        QFETCH(QString, status);
        UiTestBundle bundle;
        // A bundle folder that does not exist cannot be written, even by root.
        if (!writable)
            Bundle::setPathOverride(bundle.path() + QStringLiteral("/gone"));
        // The flag starts as the opposite of the expected result, so the final check proves the
        // page wrote it.
        LocalStore::setAutoInstallAllowed(!writable);
        LogCapture log;
        FirstRunWizard wizard;
        wizard.setStartId(Updates);
        wizard.show();
        auto* label = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("updatesStatus"));
        QCOMPARE(label->text(), status);
        wizard.next();
        // The page advances whether or not the bundle is writable.
        QCOMPARE(wizard.currentId(), int(LoginItem)); // always advances
        QCOMPARE(LocalStore::autoInstallAllowed(), writable);
        // An admin write is requested only when the bundle cannot be written.
        QCOMPARE(log.contains(QStringLiteral("FirstRunWizard: UpdatesPage Continue request admin write")), !writable);
        // Continue leaves the status text unchanged.
        QCOMPARE(label->text(), status);
    }

    // A skip is expected only when the login item is already on and the box stays checked.
    void loginItemPage_data()
    {
        QTest::addColumn<bool>("enabledBefore");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("expectSkip");
        QTest::newRow("turn on") << false << true << false;
        QTest::newRow("already on") << true << true << true;
        QTest::newRow("turn off") << true << false << false;
    }

    void loginItemPage()
    {
        QFETCH(bool, enabledBefore);
        QFETCH(bool, checked);
        QFETCH(bool, expectSkip);
        UiTestBundle bundle;
        if (enabledBefore)
            QVERIFY(MacLoginItem::setEnabled(true, nullptr));
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        wizard.setStartId(LoginItem);
        wizard.show();
        QCheckBox* check = wizard.currentPage()->findChild<QCheckBox*>();
        QCOMPARE(check->text(), QStringLiteral("Open Tavrinel at login"));
        // The box starts checked whatever the system state, so turning the item off needs an
        // explicit uncheck.
        QVERIFY(check->isChecked()); // whatever the system's state
        check->setChecked(checked);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(Ready));
        QCOMPARE(log.contains(QStringLiteral("FirstRunWizard: LoginItemPage already matches, skip setEnabled")),
                 expectSkip);
        // When no skip happens, exactly one register or unregister call is logged.
        QCOMPARE(log.count(QStringLiteral("MacLoginItem: register ok=")) + log.count(QStringLiteral("MacLoginItem: unregister ok=")),
                 expectSkip ? 0 : 1);
        QCOMPARE(MacLoginItem::isEnabled(), checked);
        // The autostart entry file exists exactly when the item is enabled.
        QCOMPARE(QFile::exists(MacLoginItem::autostartEntryPath()), checked);
        QCOMPARE(modals.count(), 0);
    }

    void loginItemFailureShowsBoxAndAdvances()
    {
        UiTestBundle bundle;
        // With the autostart folder blocked, enabling the item fails.
        blockAutostartFolder();
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        wizard.setStartId(LoginItem);
        wizard.show();
        QCheckBox* check = wizard.currentPage()->findChild<QCheckBox*>();
        QVERIFY(check->isChecked());
        QAbstractButton* nextButton = wizard.button(QWizard::NextButton);
        QWizardPage* page = wizard.currentPage();
        bool checkShownWhileBox = true;
        // The inspector runs while the box is open and records the check box state at that moment.
        modals.setInspector([&](QDialog*) { checkShownWhileBox = check->isChecked(); });
        nextButton->click();

        // A failure still moves the wizard on to the Ready page.
        QCOMPARE(wizard.currentId(), int(Ready));
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals.last().text, ErrorCatalog::message(QStringLiteral("LOGIN_ITEM_FAILED")));
        QCOMPARE(modals.last().icon, QMessageBox::Warning);
        QVERIFY(log.contains(QStringLiteral("FirstRunWizard: login item failed code= LOGIN_ITEM_FAILED")));
        // The box already shows the real state in the check box.
        QVERIFY(!checkShownWhileBox);
        // The check box stays unchecked after the box is closed, matching the disabled item.
        QVERIFY(!page->findChild<QCheckBox*>()->isChecked());
        QVERIFY(!MacLoginItem::isEnabled());
    }
};

// Because QApplication is included, QTEST_MAIN creates a QApplication, which the wizard's widgets
// need.
QTEST_MAIN(TestFirstRunWizard)
#include "test_ui_wizard.moc"
