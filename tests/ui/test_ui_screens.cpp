// The wizard's pages and the settings window as the X server shows them. Each
// shot is written to the build folder's tests/ui/screenshots for people to
// look at; the checks here only catch what a user would see at once (a
// missing picture, a wrong status line, an empty window).
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "UiTestBundle.h"

#include "cloud/AuthSession.h"
#include "cloud/ISecureStore.h"
#include "core/HttpClient.h"
#include "core/LocalStore.h"
#include "support/ModalAnswerer.h"
#include "ui/FirstRunWizard.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMap>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWizardPage>

namespace {

// The window's pixels as the X server holds them.
QImage shoot(QWidget* window, const QString& name)
{
    // Without the wait and the event pass, a grab taken right after show() or next() could still
    // hold the previous page's pixels.
    QTest::qWait(50); // let the server finish drawing after the last change
    QCoreApplication::processEvents();
    // grabWindow reads the native window by its id from the screen, so the image is what the X
    // server actually composited, not an offscreen render of the widget tree.
    const QPixmap pixels = window->screen()->grabWindow(window->winId());
    QImage image = pixels.toImage();
    // The folder comes from a compile-time macro. mkpath creates it on the first shot and does
    // nothing on later ones.
    const QString dir = QStringLiteral(TAV_UI_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    // One PNG per name, so a later shot with the same name overwrites the earlier file. The save
    // result is not checked; the image is returned either way.
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// How many pixels lie close to the colour.
int pixelsNear(const QImage& image, QColor colour, int tolerance = 24)
{
    // Converting to RGB32 makes every scanline an array of QRgb, whatever format the grab
    // produced, so the cast below is valid.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // All three channels must be within tolerance. With tolerance 24 and target
            // (0x34,0xc7,0x59), the pixel (0x40,0xd0,0x50) counts, since no channel differs by
            // more than 12.
            if (qAbs(qRed(line[x]) - colour.red()) <= tolerance && qAbs(qGreen(line[x]) - colour.green()) <= tolerance
                && qAbs(qBlue(line[x]) - colour.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

// Counts distinct colours as a cheap sign that the window drew content rather than a flat or black
// area.
int distinctColours(const QImage& image)
{
    QSet<QRgb> seen;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Only every second row and column is sampled, so a 720x560 shot gives 360x280 samples. That
    // is enough for the low "more than 8" thresholds used here.
    for (int y = 0; y < rgb.height(); y += 2) {
        for (int x = 0; x < rgb.width(); x += 2)
            seen.insert(rgb.pixel(x, y));
    }
    return seen.size();
}

} // namespace

// Walks the wizard and the settings window on a live xcb display, saving each view as a PNG and
// checking a few things visible in it.
class TestUiScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationName(QStringLiteral("Tavrinel"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.4"));
        // Any platform plugin other than xcb fails the whole run, because the grabs need a real X
        // server to read pixels from.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Cleared user state makes the wizard start at page 0 and the stored hotkeys start at
        // their defaults.
        resetUserState();
    }

    void wizardPages()
    {
        // These helpers are declared before the wizard, so they are destroyed after it and still
        // capture anything the wizard does while closing.
        UiTestBundle bundle;
        ModalAnswerer modals;
        LogCapture log;
        FirstRunWizard wizard;
        // A fixed size keeps shots comparable from run to run.
        wizard.resize(720, 560);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));

        const QStringList names{QStringLiteral("wizard-1-welcome"),          QStringLiteral("wizard-2-path"),
                                QStringLiteral("wizard-3-full-screen-shot"), QStringLiteral("wizard-4-screen-recording"),
                                QStringLiteral("wizard-5-updates"),          QStringLiteral("wizard-6-open-at-login"),
                                QStringLiteral("wizard-7-ready")};
        for (int i = 0; i < names.size(); ++i) {
            // Requiring currentId to equal the loop index means a page that is skipped, added or
            // reordered fails here.
            QCOMPARE(wizard.currentId(), i);
            const QImage shot = shoot(&wizard, names.at(i));
            // QVERIFY2 puts the page's shot name into the failure message.
            QVERIFY2(distinctColours(shot) > 8, qPrintable(names.at(i)));
            if (i == 0) // the application icon's blue
                QVERIFY(pixelsNear(shot, QColor(0x3f, 0x8c, 0xff), 40) > 100);
            if (i == 3) {
                // Granted by the preflight: said so, and Continue needs no probe.
                auto* status = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("screenRecordingStatus"));
                QCOMPARE(status->text(), QStringLiteral("Screen Recording is on."));
                QVERIFY(pixelsNear(shot, QColor(0x34, 0xc7, 0x59)) > 200); // the guide's switch
                // The guide fills the width it is given.
                auto* guide = wizard.currentPage()->findChild<QLabel*>(QStringLiteral("screenRecordingGuide"));
                // The guide's pixmap must be exactly as wide as the label's contents rectangle,
                // i.e. scaled to the space the label gets.
                QCOMPARE(guide->pixmap().width(), guide->contentsRect().width());
            }
            // No next() on the last page, so the loop ends on "ready".
            if (i + 1 < names.size())
                wizard.next();
        }
        // The probe must not run at all during the walk, including when leaving page 3 with the
        // permission already granted.
        QVERIFY(!log.contains(QStringLiteral("probeScreenRecording")));
        QCOMPARE(modals.count(), 0);
    }

    void refusedShortcutBox()
    {
        UiTestBundle bundle;
        ModalAnswerer modals;
        // The inspector is handed each modal dialog. It waits until the dialog is exposed so the
        // grab shows it fully drawn.
        modals.setInspector([](QDialog* dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            shoot(dialog, QStringLiteral("wizard-hotkey-in-use"));
        });
        // With cmd+shift+6 stored as the full-screen hotkey, typing the same combination on the
        // path page makes the two hotkeys collide.
        LocalStore::setFullScreenHotkeySpec(QStringLiteral("cmd+shift+6"));
        FirstRunWizard wizard;
        // Page 1 is the path page, whose hotkey editor is the only QKeySequenceEdit that findChild
        // returns below.
        wizard.setStartId(1);
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        wizard.currentPage()->findChild<QKeySequenceEdit*>()->setKeySequence(
            LocalStore::keySequenceFromSpec(QStringLiteral("cmd+shift+6")));
        wizard.next();
        // The refused Next shows exactly one box and leaves the wizard on page 1.
        QCOMPARE(modals.count(), 1);
        QCOMPARE(wizard.currentId(), 1);
    }

    void settingsWindow()
    {
        UiTestBundle bundle;
        HttpClient httpClient;
        MemoryStore store;
        // These three stored values make the session, and so the window, start in the signed-in
        // view.
        store.values.insert(QStringLiteral("refresh_token"), "rt");
        store.values.insert(QStringLiteral("uid"), "uid-7");
        store.values.insert(QStringLiteral("email"), "ada@example.org");
        AuthSession session(&store, &httpClient);
        ModalAnswerer modals;

        // The window is heap-allocated with WA_DeleteOnClose so closing deletes it. The QPointer
        // becomes null at that moment, which the last check waits for.
        auto* window = new SettingsWindow(&session, nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<SettingsWindow> guard(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QImage shot = shoot(window, QStringLiteral("settings-signed-in"));
        QVERIFY(distinctColours(shot) > 8);
        // The grabbed width must lie within 420 to 480 pixels.
        QVERIFY(shot.width() >= 420 && shot.width() <= 480);

        modals.setInspector([](QDialog* dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            shoot(dialog, QStringLiteral("settings-licences"));
        });
        // The button is matched by its visible text, so it must read "Licence" exactly.
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            if (b->text() == QLatin1String("Licence"))
                b->click();
        }
        QCOMPARE(modals.count(), 1);
        QCOMPARE(modals.last().title, QStringLiteral("Open-source licenses"));
        // Clearing the inspector keeps any later dialog from being saved under the licences name.
        modals.setInspector(nullptr);

        // Signing out while the window is open lets the next shot show the signed-out view.
        session.signOut();
        shot = shoot(window, QStringLiteral("settings-signed-out"));
        QVERIFY(distinctColours(shot) > 8);
        window->close();
        // QTRY_VERIFY keeps the event loop running until the deferred deletion has actually
        // happened.
        QTRY_VERIFY(guard.isNull());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in declaration order.
QTEST_MAIN(TestUiScreens)
#include "test_ui_screens.moc"
