/*
 * Drives the hot key backend against a live X server. A second client with its own focused window
 * sends key presses through XTEST, and signal spies count the two capture signals. Tests register
 * a path combination and a full-screen combination, press them, and then press the full-screen key
 * once more to flush the queue before asserting counts. They also check that grabbed keys never
 * reach the focused window and that lock keys and auto-repeat give one signal per press. They
 * further check that grabs held by another client, or left from an earlier registration, are
 * refused or released, using the other client's grab result as the probe.
 */
#include "platform/mac/MacHotkeyBackend.h"
#include "support/TimeLimits.h"

#include "platform/OtherClient.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeyGrabber.h"
#include "support/LogCapture.h"

#include <QtTest>

#include <X11/keysym.h>

// Key presses come from a second X connection through XTEST while that
// connection's own window has the focus, as from another application.
class TestHotkeys : public QObject {
    Q_OBJECT
private:
    // Created once in initTestCase and shared by every test. Its focused window is the receiver
    // that should see none of the hot keys.
    OtherClient* other = nullptr;
    xcb_window_t otherWindow = XCB_WINDOW_NONE;

    // Returns the first keycode the server maps to the keysym, or 0 when none is mapped.
    static xcb_keycode_t code(uint32_t keysym)
    {
        const QList<xcb_keycode_t> codes = X11KeyGrabber::keycodesForKeysym(keysym);
        return codes.isEmpty() ? 0 : codes.first();
    }

    // Holds the modifiers, presses the key (held for a while: the server
    // repeats it), releases everything.
    void press(const QList<uint32_t>& modifiers, uint32_t key, int holdMs = 0)
    {
        // Modifiers go down in list order and come up in reverse order.
        for (uint32_t m : modifiers)
            other->press(code(m));
        other->press(code(key));
        if (holdMs)
            QTest::qWait(holdMs);
        other->release(code(key));
        for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
            other->release(code(*it));
    }
    // Command in the spec is X11 Control, so cmd+shift+2 is pressed as Control, Shift and 2.
    void pressPath(int holdMs = 0) { press({XK_Control_L, XK_Shift_L}, XK_2, holdMs); }
    void pressFull() { press({XK_Control_L, XK_Shift_L}, XK_6); }

    // Presses of one connection arrive in order: once the full-screen key
    // has fired, every earlier press has been handled.
    void drain(QSignalSpy& full)
    {
        // Counts from the current value, so drain also works after earlier full-screen presses.
        const int before = full.count();
        pressFull();
        QTRY_COMPARE(full.count(), before + 1);
    }

    // Key presses of one key that reached the other application's window.
    int otherWindowPresses(xcb_keycode_t key)
    {
        // Sync makes the server deliver everything sent so far before the queue is polled.
        other->sync();
        int presses = 0;
        // Every queued event is taken and freed, so a call with key 0 just empties the queue.
        while (xcb_generic_event_t* e = xcb_poll_for_event(other->c)) {
            // The high bit of response_type marks events sent by another client; masking it off
            // lets those count too.
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS
                && reinterpret_cast<xcb_key_press_event_t*>(e)->detail == key)
                ++presses;
            std::free(e);
        }
        return presses;
    }

    // The X11 form of cmd+shift, used to probe the same grab from the other client.
    static constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

private slots:
    void initTestCase()
    {
        // X11::connection() is null without a display, and every test below needs one.
        QVERIFY2(X11::connection(), "needs the test X server");
        other = new OtherClient;
        QVERIFY(other->ok());
        otherWindow = other->createMappedWindow();
        other->focus(otherWindow);
        // A short auto-repeat delay on this test server.
        QCOMPARE(QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate"),
                                                           QStringLiteral("20"), QStringLiteral("50")}), 0);
    }
    void cleanupTestCase()
    {
        // "xset r rate" with no numbers puts the server's default repeat rate back.
        QProcess::execute(QStringLiteral("xset"), {QStringLiteral("r"), QStringLiteral("rate")});
        delete other;
    }

    void pressFiresOncePerPress_data()
    {
        QTest::addColumn<uint32_t>("lock");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("plain") << uint32_t(0) << 0;
        // A lock key adds a modifier bit to every press, so these rows pass only if the hot key
        // still fires with that extra bit set.
        QTest::newRow("NumLock on") << uint32_t(XK_Num_Lock) << 0;
        QTest::newRow("CapsLock on") << uint32_t(XK_Caps_Lock) << 0;
        // Repeat after 20 ms at 50 per second: held 200 ms, the key repeats several times.
        QTest::newRow("held, auto-repeat") << uint32_t(0) << 200;
    }
    void pressFiresOncePerPress()
    {
        QFETCH(uint32_t, lock);
        QFETCH(int, holdMs);
        MacHotkeyBackend backend;
        QSignalSpy path(&backend, &MacHotkeyBackend::pathCaptureTriggered);
        QSignalSpy full(&backend, &MacHotkeyBackend::fullScreenCaptureTriggered);
        QString error;
        QVERIFY(backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("cmd+shift+6"), &error));
        QVERIFY(error.isEmpty());
        if (lock)
            other->tap(code(lock)); // lock on
        // Empties the other client's queue so that only presses from this test are counted.
        otherWindowPresses(0);
        pressPath(holdMs);
        // QTRY_COMPARE waits, because the signal arrives through the event loop.
        QTRY_COMPARE(path.count(), 1);
        drain(full);
        // Rechecked after the drain, so repeats of a held key cannot have added path signals
        // unseen.
        QCOMPARE(path.count(), 1);
        QCOMPARE(full.count(), 1);
        // Turned off again so the lock does not carry into the next row.
        if (lock)
            other->tap(code(lock)); // lock off
        // The focused window of the other application never saw the keys.
        QCOMPARE(otherWindowPresses(code(XK_2)), 0);
    }

    void commandIsCtrlAndControlIsSuper()
    {
        MacHotkeyBackend backend;
        QSignalSpy path(&backend, &MacHotkeyBackend::pathCaptureTriggered);
        QSignalSpy full(&backend, &MacHotkeyBackend::fullScreenCaptureTriggered);
        QVERIFY(backend.registerHotkeys(QStringLiteral("ctrl+alt+a"), QStringLiteral("cmd+shift+6"), nullptr));
        // Control+Alt+a is cmd+option+a, not the registered ctrl+alt+a, so only the Super press
        // should fire.
        press({XK_Control_L, XK_Alt_L}, XK_a); // Ctrl is "cmd", not "ctrl"
        press({XK_Super_L, XK_Alt_L}, XK_a);
        QTRY_COMPARE(path.count(), 1);
        drain(full);
        // Exactly one: the first press, read as cmd, did not match.
        QCOMPARE(path.count(), 1);
    }

    void combinationHeldByAnotherClient_data()
    {
        QTest::addColumn<uint16_t>("heldModifiers");
        QTest::newRow("same combination") << kCtrlShift;
        // Here the other client grabs only the NumLock variant, and that alone is expected to make
        // registration fail.
        QTest::newRow("its NumLock variant") << uint16_t(kCtrlShift | X11KeyGrabber::numLockMask());
    }
    void combinationHeldByAnotherClient()
    {
        QFETCH(uint16_t, heldModifiers);
        // Without a NumLock modifier the second row would only repeat the first.
        QVERIFY(X11KeyGrabber::numLockMask() != 0);
        const xcb_keycode_t six = code(XK_6);
        // 0 means success: the other client now owns this combination.
        QCOMPARE(other->grabKey(six, heldModifiers), 0);

        LogCapture log;
        MacHotkeyBackend backend;
        QSignalSpy path(&backend, &MacHotkeyBackend::pathCaptureTriggered);
        QString error;
        QVERIFY(!backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("cmd+shift+6"), &error));
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        // Two blanks separate the logged fields.
        QVERIFY(log.contains(QStringLiteral("MacHotkeyBackend: RegisterEventHotKey failed spec= \"cmd+shift+6\"  id= 2  status= \"HOTKEY_IN_USE\"")));
        // The other hot key works.
        pressPath();
        QTRY_COMPARE(path.count(), 1);
        // Nothing of the refused combination stays grabbed by us.
        other->ungrabKey(six, heldModifiers);
        // The plain, CapsLock (XCB_MOD_MASK_LOCK) and NumLock variants.
        for (uint16_t extra : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK), X11KeyGrabber::numLockMask()}) {
            QCOMPARE(other->grabKey(six, uint16_t(kCtrlShift | extra)), 0);
            other->ungrabKey(six, uint16_t(kCtrlShift | extra));
        }
    }

    void identicalSpecsRegisterNothing()
    {
        LogCapture log;
        MacHotkeyBackend backend;
        QSignalSpy path(&backend, &MacHotkeyBackend::pathCaptureTriggered);
        QString error;
        // The same spec for both ids is caught before any grab is attempted.
        QVERIFY(!backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("cmd+shift+2"), &error));
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        QVERIFY(log.contains(QStringLiteral("MacHotkeyBackend: path and full screen specs collide")));
        QVERIFY(!log.contains(QStringLiteral("MacHotkeyBackend: registered")));
        // The other client can grab the combination, so nothing was grabbed by the backend.
        QCOMPARE(other->grabKey(code(XK_2), kCtrlShift), 0);
        other->ungrabKey(code(XK_2), kCtrlShift);
    }

    void sameCombinationWrittenDifferently()
    {
        // Not caught as a collision; the second registration is refused.
        MacHotkeyBackend backend;
        QSignalSpy path(&backend, &MacHotkeyBackend::pathCaptureTriggered);
        QSignalSpy full(&backend, &MacHotkeyBackend::fullScreenCaptureTriggered);
        QString error;
        // The strings differ, so the text comparison misses the collision. The second registration
        // is refused instead, and the first keeps working.
        QVERIFY(!backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("Shift+Cmd+2"), &error));
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        pressPath();
        QTRY_COMPARE(path.count(), 1);
        QCOMPARE(full.count(), 0);
    }

    void failedPathKeepsFullScreenAndPathErrorWins()
    {
        LogCapture log;
        MacHotkeyBackend backend;
        QSignalSpy full(&backend, &MacHotkeyBackend::fullScreenCaptureTriggered);
        QString error;
        // The path fails on its key while the full-screen hot key still registers. The path's
        // failure decides the returned error.
        QVERIFY(!backend.registerHotkeys(QStringLiteral("cmd+f5"), QStringLiteral("cmd+shift+6"), &error));
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        QVERIFY(log.contains(QStringLiteral("MacHotkeyBackend: unsupported key \"f5\"")));
        pressFull();
        QTRY_COMPARE(full.count(), 1);
    }

    void reRegisteringAndDestroyingReleaseGrabs()
    {
        const xcb_keycode_t two = code(XK_2), seven = code(XK_7);
        {
            LogCapture log;
            MacHotkeyBackend backend;
            QVERIFY(backend.registerHotkeys(QStringLiteral("cmd+shift+2"), QStringLiteral("cmd+shift+6"), nullptr));
            // 10 is the X11 BadAccess error: the backend's grab blocks the other client.
            QCOMPARE(other->grabKey(two, kCtrlShift), 10); // BadAccess: ours
            // Registering again with a new path releases the old path grab.
            QVERIFY(backend.registerHotkeys(QStringLiteral("cmd+shift+7"), QStringLiteral("cmd+shift+6"), nullptr));
            QVERIFY(log.contains(QStringLiteral("MacHotkeyBackend: unregistered path")));
            QCOMPARE(other->grabKey(two, kCtrlShift), 0);
            other->ungrabKey(two, kCtrlShift);
            // The new path combination is now held by the backend.
            QCOMPARE(other->grabKey(seven, kCtrlShift), 10);
        }
        // The backend's destructor released its grabs at the end of the scope above.
        QCOMPARE(other->grabKey(seven, kCtrlShift), 0);
        other->ungrabKey(seven, kCtrlShift);
    }
};

QTEST_MAIN(TestHotkeys)
#include "test_hotkeys.moc"
