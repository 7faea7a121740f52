/*
 * Tests the tray controller's menu: which entries it has, in what order, their shortcuts, and the
 * one signal each entry emits. It also checks that icon clicks and key presses made while the menu
 * is closed start no capture, and where the tray icon comes from. Each test builds its own
 * TrayController and reads its menu and status item directly. Where a test checks construction
 * messages, the LogCapture is made before the controller so those lines are caught.
 * Bundle::setPathOverride is set only around the one construction that needs the application
 * folder.
 */
#include "app/TrayController.h"

#include "cloud/LogCapture.h"
#include "core/LocalStore.h"
#include "platform/linux/Bundle.h"

#include <QtTest>
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

class TestTray : public QObject {
    Q_OBJECT
private:
    // Returns the menu's actions in display order, separators included, so in these tests the
    // separator is index 3 and Quit is index 4.
    static QList<QAction*> entries(const TrayController& tray) { return tray.menu()->actions(); }

private slots:
    void menuEntriesOrderAndShortcuts()
    {
        // Set before the controller is built, because construction reads these specs: the
        // assertions below find exactly these keys on the first two entries.
        LocalStore::setHotkeySpec(QStringLiteral("cmd+shift+2"));
        LocalStore::setFullScreenHotkeySpec(QStringLiteral("cmd+shift+6"));
        LogCapture log;
        TrayController tray;
        const QList<QAction*> actions = entries(tray);
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("Path"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Full Screen Shot"));
        QCOMPARE(actions[2]->text(), QStringLiteral("Settings"));
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(actions[4]->text(), QStringLiteral("Quit"));

        // "cmd" is the Ctrl key here.
        QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_2));
        QCOMPARE(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_6));
        // Each capture entry shows its keys in the menu, but with a WidgetShortcut context they
        // fire only while the widget the action sits on has focus;
        // iconClicksAndClosedMenuKeysStartNothing relies on this.
        for (int i : {0, 1}) {
            QVERIFY(actions[i]->isShortcutVisibleInContextMenu());
            QCOMPARE(actions[i]->shortcutContext(), Qt::WidgetShortcut);
        }
        QVERIFY(actions[2]->shortcut().isEmpty());
        QVERIFY(actions[4]->shortcut().isEmpty());

        QCOMPARE(tray.statusItem()->contextMenu(), tray.menu());
        QCOMPARE(tray.statusItem()->toolTip(), QStringLiteral("Tavrinel"));
        // The icon stays hidden until show() is called; missingBundleIconFallsBackToEye checks
        // visibility after show().
        QVERIFY(!tray.statusItem()->isVisible());
        QVERIFY(log.contains(QStringLiteral("TrayController: created order=path,full")));
        QVERIFY(log.contains(QStringLiteral("TrayController: Path shortcut=")));

        // New keys show at once; an unusable spec leaves the entry without one.
        tray.refreshCaptureShortcuts(QStringLiteral("ctrl+alt+f"), QStringLiteral("not a key+"));
        // The first argument goes to Full Screen Shot and the second to Path, and "ctrl" maps to
        // Qt::META ("cmd" is Qt::CTRL), so "ctrl+alt+f" becomes META+ALT+F.
        QCOMPARE(actions[1]->shortcut(), QKeySequence(Qt::META | Qt::ALT | Qt::Key_F));
        QVERIFY(actions[0]->shortcut().isEmpty());
    }

    void eachEntryEmitsItsSignal_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("signal");
        // The signal column indexes the spy list built in eachEntryEmitsItsSignal (full, path,
        // settings, quit), not the menu: the Path entry 0 expects spy 1, captureRequested.
        QTest::newRow("Path") << 0 << 1;
        QTest::newRow("Full Screen Shot") << 1 << 0;
        QTest::newRow("Settings") << 2 << 2;
        QTest::newRow("Quit") << 4 << 3;
    }
    void eachEntryEmitsItsSignal()
    {
        QFETCH(int, entry);
        QFETCH(int, signal);
        TrayController tray;
        QSignalSpy full(&tray, &TrayController::fullScreenCaptureRequested);
        QSignalSpy path(&tray, &TrayController::captureRequested);
        QSignalSpy settings(&tray, &TrayController::settingsRequested);
        QSignalSpy quit(&tray, &TrayController::quitRequested);
        const QList<QSignalSpy*> spies{&full, &path, &settings, &quit};
        entries(tray)[entry]->trigger();
        // Exactly one spy may count one emission and every other must count zero, so an entry that
        // emitted two signals fails.
        for (int i = 0; i < spies.size(); ++i)
            QCOMPARE(spies[i]->count(), i == signal ? 1 : 0);
    }

    void iconClicksAndClosedMenuKeysStartNothing()
    {
        TrayController tray;
        QSignalSpy full(&tray, &TrayController::fullScreenCaptureRequested);
        QSignalSpy path(&tray, &TrayController::captureRequested);
        LogCapture log;
        // The checked log line names reason 3, which is QSystemTrayIcon::Trigger; the path and
        // full-screen spies, read at the end, cover both activations.
        emit tray.statusItem()->activated(QSystemTrayIcon::Trigger);
        emit tray.statusItem()->activated(QSystemTrayIcon::Context);
        QVERIFY(log.contains(QStringLiteral("TrayController: activated reason= 3  capture only from menu or hotkey")));
        // Hidden so the key presses below happen with the menu closed, whatever the Context
        // activation did.
        tray.menu()->hide();

        // The shown combination pressed in some window does not reach the entry.
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(&window, Qt::Key_6, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(path.count(), 0);
        QCOMPARE(full.count(), 0);
    }

    void bundleIconFromTheApplicationFolder()
    {
        // Points the icon lookup at the built application folder. It is cleared right after the
        // controller is constructed, by which time the icon is loaded, so later tests see the test
        // binary's own location.
        Bundle::setPathOverride(QStringLiteral(TAV_BUNDLE_DIR));
        QVERIFY(QFileInfo::exists(TrayController::bundleIconPath()));
        LogCapture log;
        TrayController tray;
        Bundle::setPathOverride(QString());
        QVERIFY(!log.contains(QStringLiteral("fallback eye")));
        QVERIFY(log.contains(QStringLiteral("TrayController: app icon null= false")));
        const QImage shown = tray.statusItem()->icon().pixmap(QSize(64, 64)).toImage();
        // The application's blue artwork, not the monochrome fallback.
        const QColor c = shown.pixelColor(shown.width() / 8, shown.height() / 2);
        // High blue with low red rules out a grey or monochrome icon, whose red and blue stay
        // close together.
        QVERIFY2(c.blue() > 150 && c.red() < 120, qPrintable(c.name()));
    }

    void missingBundleIconFallsBackToEye()
    {
        // The test binary has no application folder around it.
        QVERIFY(!QFileInfo::exists(TrayController::bundleIconPath()));
        LogCapture log;
        TrayController tray;
        // Even on the fallback path the icon is loaded, not null.
        QVERIFY(log.contains(QStringLiteral("TrayController: bundle icns missing, fallback eye icns=")));
        QVERIFY(log.contains(QStringLiteral("TrayController: app icon null= false")));
        QVERIFY(!tray.statusItem()->icon().isNull());
        tray.show();
        QVERIFY(tray.statusItem()->isVisible());
        QVERIFY(log.contains(QStringLiteral("TrayController: shown available=")));
    }
};

QTEST_MAIN(TestTray)
#include "test_tray.moc"
