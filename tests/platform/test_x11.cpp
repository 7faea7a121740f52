#include "platform/linux/InputSnapshot.h"
#include "platform/linux/X11Atoms.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeyGrabber.h"
#include "platform/linux/X11ServerGrab.h"
#include "platform/linux/X11Window.h"
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"

#include "OtherClient.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

xcb_keycode_t keycode(uint32_t keysym)
{
    return X11KeyGrabber::keycodesForKeysym(keysym).value(0);
}

QList<uint32_t> property32(xcb_window_t w, const char* name, xcb_atom_t type)
{
    xcb_connection_t* c = X11::connection();
    QList<uint32_t> values;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, X11Atoms::atom(name), type, 0, 64), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            values.append(data[i]);
    }
    free(reply);
    return values;
}

// Lets the server and Qt's event queue settle.
void settle()
{
    X11::sync();
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QCoreApplication::processEvents();
}

std::unique_ptr<QWidget> shownWindow(Qt::WindowFlags flags, const QRect& geometry)
{
    auto w = std::make_unique<QWidget>(nullptr, flags);
    w->setGeometry(geometry);
    return w;
}

} // namespace

class TestX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(X11::connection(), "needs the test X server");
        QVERIFY(other.ok());
    }

    void cleanup()
    {
        MacPermissions::clearCaptureEscapeHandler();
    }

    void keyGrabDeliversPressUnderLocks_data()
    {
        QTest::addColumn<uint32_t>("lockKeysym");
        QTest::newRow("no lock") << uint32_t(0);
        QTest::newRow("caps lock") << uint32_t(XK_Caps_Lock);
        QTest::newRow("num lock") << uint32_t(XK_Num_Lock);
    }

    void keyGrabDeliversPressUnderLocks()
    {
        QFETCH(uint32_t, lockKeysym);
        const xcb_keycode_t f7 = keycode(XK_F7);
        const xcb_keycode_t ctrl = keycode(XK_Control_L);
        const xcb_keycode_t shift = keycode(XK_Shift_L);
        QVERIFY(f7 && ctrl && shift);
        QList<X11KeyPress> presses;
        QString error;
        const int id = X11KeyGrabber::instance().grab(
            f7, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
            [&](const X11KeyPress& p) { presses.append(p); }, &error);
        QVERIFY2(id > 0, qPrintable(error));

        const xcb_keycode_t lock = lockKeysym ? keycode(lockKeysym) : 0;
        if (lock)
            other.tap(lock); // lock on
        other.press(ctrl);
        other.press(shift);
        other.tap(f7);
        other.tap(keycode(XK_F6)); // not grabbed: never delivered
        other.release(shift);
        other.tap(f7);             // Ctrl alone: another combination
        other.release(ctrl);
        if (lock)
            other.tap(lock); // lock off
        QTRY_COMPARE(presses.size(), 1);
        settle();
        QCOMPARE(presses.size(), 1);
        QCOMPARE(presses.first().keycode, f7);
        QCOMPARE(presses.first().modifiers, uint16_t(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
        QVERIFY(!presses.first().autoRepeat);
        X11KeyGrabber::instance().ungrab(id);
        QVERIFY(!X11KeyGrabber::instance().isGrabbed(id));
    }

    void keyGrabHeldElsewhereIsInUse()
    {
        const xcb_keycode_t f8 = keycode(XK_F8);
        const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        // Another client holds only the Caps Lock variant: the whole grab is refused.
        QCOMPARE(other.grabKey(f8, mods | XCB_MOD_MASK_LOCK), 0);
        QString error;
        QCOMPARE(X11KeyGrabber::instance().grab(f8, mods, [](const X11KeyPress&) {}, &error), 0);
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        // The variants made before the refusal were given back.
        QCOMPARE(other.grabKey(f8, mods), 0);
        other.ungrabKey(f8, mods);
        other.ungrabKey(f8, mods | XCB_MOD_MASK_LOCK);

        const int id = X11KeyGrabber::instance().grab(f8, mods, [](const X11KeyPress&) {}, &error);
        QVERIFY(id > 0);
        error.clear();
        QCOMPARE(X11KeyGrabber::instance().grab(f8, mods, [](const X11KeyPress&) {}, &error), 0);
        QCOMPARE(error, QStringLiteral("HOTKEY_IN_USE"));
        QCOMPARE(other.grabKey(f8, mods), 10); // BadAccess while this process holds it
        X11KeyGrabber::instance().ungrab(id);
        QCOMPARE(other.grabKey(f8, mods), 0);
        other.ungrabKey(f8, mods);
    }

    void overlayOnTopWithoutFocusAndAlertAboveWithFocus()
    {
        const xcb_window_t app = other.createMappedWindow();
        other.focus(app);

        auto overlay = shownWindow(Qt::Tool | Qt::FramelessWindowHint, QRect(0, 0, 800, 600));
        overlay->show();
        QVERIFY(QTest::qWaitForWindowExposed(overlay.get()));
        other.raise(app); // the other application comes to the front
        MacPermissions::pinCaptureOverlay(overlay.get());
        settle();
        const auto overlayId = xcb_window_t(overlay->winId());
        QVERIFY(X11Window::isOverrideRedirect(overlayId));
        QTRY_COMPARE(X11Window::stackingOrder().last(), overlayId);
        QCOMPARE(X11Window::inputFocus(), app); // pinning took no focus

        auto alert = shownWindow(Qt::Dialog, QRect(300, 200, 300, 120));
        MacPermissions::pinAlertAboveCapture(alert.get()); // before it shows, as a message box is pinned
        alert->show();
        QVERIFY(QTest::qWaitForWindowExposed(alert.get()));
        const auto alertId = xcb_window_t(alert->winId());
        QTRY_COMPARE(X11Window::stackingOrder().last(), alertId);
        QTRY_COMPARE(X11Window::inputFocus(), alertId);

        // Pinning the overlay again (a press in the picker) keeps the alert above it.
        MacPermissions::pinCaptureOverlay(overlay.get());
        settle();
        const QList<xcb_window_t> order = X11Window::stackingOrder();
        QCOMPARE(order.last(), alertId);
        QVERIFY(order.indexOf(overlayId) > order.indexOf(app));
        QCOMPARE(X11Window::inputFocus(), alertId);
    }

    void floatingToolWindowIsAboveAndSticky()
    {
        auto pip = shownWindow(Qt::Tool, QRect(50, 50, 160, 120));
        MacPermissions::pinFloatingToolWindow(pip.get());
        pip->show();
        QVERIFY(QTest::qWaitForWindowExposed(pip.get()));
        const auto id = xcb_window_t(pip->winId());
        const QList<uint32_t> states = property32(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
        QVERIFY(states.contains(X11Atoms::atom("_NET_WM_STATE_ABOVE")));
        QVERIFY(states.contains(X11Atoms::atom("_NET_WM_STATE_STICKY")));
        QCOMPARE(property32(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), QList<uint32_t>{0xffffffffu});
        QCOMPARE(X11Window::level(id), MacPermissions::kFloatingLevel);
    }

    void escapeReachesHandlerWhileAnotherApplicationHasFocus()
    {
        const xcb_window_t app = other.createMappedWindow();
        other.focus(app);
        int calls = 0;
        MacPermissions::setCaptureEscapeHandler([&] { ++calls; });
        const xcb_keycode_t esc = keycode(XK_Escape);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("capture Escape global generation="));
        other.tap(esc);
        QTRY_COMPARE(calls, 1);
        other.tap(esc);
        QTRY_COMPARE(calls, 2);
        other.tap(keycode(XK_F5)); // other keys pass
        settle();
        QCOMPARE(calls, 2);

        // A second install leaves one grab; after clearing, Escape is free for others.
        MacPermissions::setCaptureEscapeHandler([&] { calls += 100; });
        QCOMPARE(other.grabKey(esc, 0), 10);
        MacPermissions::clearCaptureEscapeHandler();
        QCOMPARE(other.grabKey(esc, 0), 0);
        other.tap(esc);
        settle();
        QCOMPARE(calls, 2);
        other.ungrabKey(esc, 0);
    }

    // Escape cancels with Shift or Ctrl held too, also when another client
    // holds one combination of it (a window manager's Alt+Escape, say).
    void escapeWithModifiersReachesHandler()
    {
        const xcb_window_t app = other.createMappedWindow();
        other.focus(app);
        const xcb_keycode_t esc = keycode(XK_Escape);
        const xcb_keycode_t shift = keycode(XK_Shift_L);
        const xcb_keycode_t ctrl = keycode(XK_Control_L);
        const xcb_keycode_t alt = keycode(XK_Alt_L);
        QVERIFY(esc && shift && ctrl && alt);
        QCOMPARE(other.grabKey(esc, XCB_MOD_MASK_1), 0);
        int calls = 0;
        MacPermissions::setCaptureEscapeHandler([&] { ++calls; });
        const QList<QList<xcb_keycode_t>> held{{shift}, {ctrl}, {ctrl, shift}};
        for (const QList<xcb_keycode_t>& mods : held) {
            const int before = calls;
            for (xcb_keycode_t m : mods)
                other.press(m);
            other.tap(esc);
            for (xcb_keycode_t m : mods)
                other.release(m);
            QTRY_COMPARE(calls, before + 1);
        }
        // Alt+Escape stays the other client's.
        other.press(alt);
        other.tap(esc);
        other.release(alt);
        settle();
        QCOMPARE(calls, 3);

        MacPermissions::clearCaptureEscapeHandler();
        QCOMPARE(other.grabKey(esc, XCB_MOD_MASK_SHIFT), 0);
        QCOMPARE(other.grabKey(esc, XCB_MOD_MASK_CONTROL), 0);
        other.ungrabKey(esc, XCB_MOD_MASK_SHIFT);
        other.ungrabKey(esc, XCB_MOD_MASK_CONTROL);
        other.ungrabKey(esc, XCB_MOD_MASK_1);
    }

    void escapeQueuedBeforeClearIsDropped()
    {
        auto w = shownWindow(Qt::Window, QRect(10, 10, 100, 100));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        int calls = 0;
        MacPermissions::setCaptureEscapeHandler([&] { ++calls; });
        // Escape that reaches the program's own window without the grab (the
        // local path) is swallowed and dispatched later.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(QCoreApplication::sendEvent(w->windowHandle(), &esc));
        MacPermissions::clearCaptureEscapeHandler();
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: drop stale local Escape");
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);

        MacPermissions::setCaptureEscapeHandler([&] { ++calls; });
        QVERIFY(QCoreApplication::sendEvent(w->windowHandle(), &esc));
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(w->windowHandle(), &other);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
    }

    void quitFollowsTheInputJustSeen()
    {
        // Asks the quit question while the key press is handled, as a Quit shortcut would.
        struct Probe : QWidget
        {
            QList<bool> answers;
            void keyPressEvent(QKeyEvent* e) override
            {
                if (e->key() == Qt::Key_Q || e->key() == Qt::Key_W)
                    answers.append(MacPermissions::shouldAcceptApplicationQuit());
            }
        } w;
        w.setGeometry(400, 300, 200, 150);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QTRY_VERIFY(w.isActiveWindow());
        const xcb_keycode_t ctrl = keycode(XK_Control_L);
        const xcb_keycode_t shift = keycode(XK_Shift_L);
        other.press(ctrl);
        other.tap(keycode(XK_q));   // Ctrl+Q
        other.tap(keycode(XK_w));   // Ctrl+W
        other.press(shift);
        other.tap(keycode(XK_q));   // Ctrl+Shift+Q
        other.release(shift);
        other.release(ctrl);
        other.tap(keycode(XK_q));   // Q alone
        QTRY_COMPARE(w.answers.size(), 4);
        QCOMPARE(w.answers, (QList<bool>{true, false, true, false}));

        settle(); // the last key release reaches the program before the click
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(InputSnapshot::last()->type, 2);
        QVERIFY(InputSnapshot::last()->qtWindow);
        QVERIFY(!MacPermissions::shouldAcceptApplicationQuit()); // a click in the program's own window
    }

    void emptyHandlerInstallsNothing()
    {
        MacPermissions::setCaptureEscapeHandler([] {});
        QTest::ignoreMessage(QtInfoMsg, "MacPermissions: capture Escape handler empty, skip install");
        MacPermissions::setCaptureEscapeHandler({});
        QCOMPARE(other.grabKey(keycode(XK_Escape), 0), 0);
        other.ungrabKey(keycode(XK_Escape), 0);
    }

    // A grab the program holds lets the server go at its limit, whatever the
    // holder is doing by then: the rest of the desktop never waits longer.
    // One its holder lets go ends at once: its watcher does not sit out the
    // limit (every capture would leave the program stuck that long).
    void serverGrabEndsAtItsLimit_data()
    {
        QTest::addColumn<bool>("releasedByHolder");
        QTest::newRow("kept past its limit") << false;
        QTest::newRow("released by its holder") << true;
    }
    void serverGrabEndsAtItsLimit()
    {
        QFETCH(bool, releasedByHolder);
        // A watcher that sat out this limit would hold the release for it.
        constexpr int kHeldLimitMs = 60000;
        QElapsedTimer ending;
        {
            X11ServerGrab grab(releasedByHolder ? kHeldLimitMs : 300);
            X11::sync();
            QVERIFY(X11ServerGrab::held());
            if (releasedByHolder) {
                // Held a moment first, so the watcher is already waiting:
                // the release must wake it.
                QThread::msleep(100);
                ending.start();
                grab.release();
            } else {
                ending.start();
            }
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            const bool answered
                = X11::waitForReply(other.c, xcb_get_input_focus(other.c).sequence, kHangLimitMs, &reply, &error);
            std::free(reply);
            std::free(error);
            QVERIFY(answered);
            QVERIFY(!X11ServerGrab::held());
        }
        if (releasedByHolder)
            QVERIFY2(ending.elapsed() < kHeldLimitMs / 2, qPrintable(QStringLiteral("gone after %1 ms").arg(ending.elapsed())));
    }

    // Num Lock's modifier is asked for on every hot-key press: a server held
    // by another client does not hold the press with it.
    void numLockMaskDoesNotWaitForAHeldServer()
    {
        const uint16_t free = X11KeyGrabber::numLockMask();
        std::atomic<bool> released{false};
        xcb_grab_server(other.c);
        other.sync();
        std::thread holder([&] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            released = true;
            xcb_ungrab_server(other.c);
            xcb_flush(other.c);
        });
        const uint16_t stalled = X11KeyGrabber::numLockMask();
        const bool beforeRelease = !released;
        holder.join();
        other.sync();
        QVERIFY(beforeRelease);
        // The last known mask, not none: with Num Lock on, the hot keys still match.
        QCOMPARE(stalled, free);
        QCOMPARE(X11KeyGrabber::numLockMask(), free);
        QVERIFY(free != 0);
    }

private:
    OtherClient other;
};

QTEST_MAIN(TestX11)
#include "test_x11.moc"
