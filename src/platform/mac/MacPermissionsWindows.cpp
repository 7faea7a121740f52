/*
 * Stacks the program's capture overlay, its alerts and its floating tool windows on X11 by level,
 * and runs the Escape and mouse monitors that stay live while a capture is up. Each pin function
 * resolves the widget's native window, sets override-redirect or window-manager state, assigns a
 * level and raises the window within that level. setCaptureEscapeHandler installs a passive Escape
 * grab for each keycode and two application-wide event filters, all tagged with the current
 * generation number. clearCaptureEscapeHandler increments the generation and removes them, so
 * Escape presses already queued for an older handler are dropped. The handler always runs on the
 * main thread through a queued call.
 */
#include "platform/mac/MacPermissions.h"
#include "platform/mac/MacPermissionsDecisions.h"
#include "platform/mac/MacPermissionsInternal.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeyGrabber.h"
#include "platform/linux/X11Window.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <X11/keysym.h>

#include <atomic>

namespace {

// Process-wide Escape state; see setCaptureEscapeHandler.
std::atomic<uint32_t> captureEscapeGeneration{0};
// Set only by setCaptureEscapeHandler and emptied by clearCaptureEscapeHandler; it is read inside
// the queued dispatch on the main thread.
std::function<void()> captureEscapeHandler;
// Only nonzero ids from grabAnyModifiers are kept, and each one is ungrabbed when the handler is
// cleared.
QList<int> captureEscapeGlobalMonitor; // key grabs, one per Escape keycode
// Parented to the application object but deleted by clearCaptureEscapeHandler; deleting an event
// filter also removes it from the application.
QObject* captureEscapeLocalMonitor = nullptr;
QObject* captureMouseMonitor = nullptr;

enum class EscapeSource { Global, Local };

// The generation is checked when the queued call runs, not when the key is pressed. Example: a
// handler is installed at generation 4 and a press is queued; a clear then makes the generation 5;
// the queued call sees 5 != 4, logs the press as stale and returns.
void dispatchEscape(uint32_t generation, EscapeSource source)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [generation, source] {
            if (captureEscapeGeneration.load(std::memory_order_acquire) != generation) {
                qInfo() << (source == EscapeSource::Global ? "MacPermissions: drop stale global Escape"
                                                           : "MacPermissions: drop stale local Escape");
                return;
            }
            if (captureEscapeHandler) {
                // The handler may call setCaptureEscapeHandler or clearCaptureEscapeHandler, which
                // reassign captureEscapeHandler while it runs; calling a local copy keeps the
                // callable alive until it returns.
                const std::function<void()> handler = captureEscapeHandler;
                handler();
            }
        },
        Qt::QueuedConnection);
}

// Sees Escape sent to the program's own windows when the global grab could
// not be made (another client holds it); swallows it so Qt never gets it.
class LocalEscapeMonitor : public QObject
{
public:
    LocalEscapeMonitor(uint32_t generation, QObject* parent) : QObject(parent), m_generation(generation) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // As an application-wide filter it also sees the same press when it is passed on to
        // widgets; accepting only QWindow receivers gives one dispatch per press.
        if (event->type() != QEvent::KeyPress || !qobject_cast<QWindow*>(watched))
            return false;
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        qInfo() << "MacPermissions: capture Escape local generation=" << m_generation;
        dispatchEscape(m_generation, EscapeSource::Local);
        // Consuming the press means no widget sees Escape while this monitor is installed.
        return true;
    }

private:
    uint32_t m_generation;
};

// A click in one of the program's windows must not reorder them: the levels
// are put back after the press has been handled.
class MouseOrderMonitor : public QObject
{
public:
    using QObject::QObject;

    // Only left and right presses on windows are handled, and the press is never consumed, so Qt's
    // own click handling goes ahead unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress || !qobject_cast<QWindow*>(watched))
            return false;
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button != Qt::LeftButton && button != Qt::RightButton)
            return false;
        qInfo() << "MacPermissions: preventWindowOrdering type=" << (button == Qt::LeftButton ? 1 : 3)
                << " appActive=" << (QGuiApplication::applicationState() == Qt::ApplicationActive);
        auto* window = static_cast<QWindow*>(watched);
        const xcb_window_t id = xcb_window_t(window->winId());
        // The raise is queued with this monitor as the context object, so it runs after Qt has
        // handled the press; if clear deletes the monitor first, the queued call is discarded.
        QMetaObject::invokeMethod(
            this, [id] { X11Window::raiseWithinLevel(id); }, Qt::QueuedConnection);
        return false;
    }
};

// Native window of a widget, created when missing; 0 off X11.
xcb_window_t nativeWindow(QWidget* widget)
{
    // Without an X11 connection no native window is returned, and each caller logs this and leaves
    // the widget untouched.
    if (!X11::connection())
        return XCB_WINDOW_NONE;
    // winId() creates the native window if there is none yet; the handle check covers a widget
    // that still has no QWindow after that.
    const WId id = widget->winId();
    if (!widget->windowHandle())
        return XCB_WINDOW_NONE;
    return xcb_window_t(id);
}

// Override-redirect while unmapped (the window is unmapped and mapped again
// when it is already shown), then told to Qt so later flag changes keep it.
void makeOverrideRedirect(QWidget* widget, xcb_window_t window, Qt::WindowFlags extra = {})
{
    // The X property is set first, and Qt's flags are then merged with it; setFlags is called only
    // when a flag is actually added.
    X11Window::setOverrideRedirect(window, true);
    QWindow* handle = widget->windowHandle();
    const Qt::WindowFlags flags = handle->flags() | Qt::BypassWindowManagerHint | extra;
    if (flags != handle->flags())
        handle->setFlags(flags);
}

// Reads the override-redirect state back from the window itself; the result is used only in log
// lines.
const char* nativeClass(xcb_window_t window)
{
    return X11Window::isOverrideRedirect(window) ? "OverrideRedirectWindow" : "ManagedWindow";
}

} // namespace

namespace MacPermissions {

// Example with the constants: shield 2147483628 gives 2147483629, which is below cursor
// 2147483630, so there is no clamp. A shield of 2147483629 would give 2147483630 >= cursor, so the
// level would be clamped to 2147483629.
int alertLevel(int shield, int cursor, bool* clamped)
{
    int level = shield + 1;
    const bool clamp = level >= cursor;
    if (clamp) {
        level = cursor - 1;
        qInfo() << "MacPermissions: pinAlertAboveCapture clamp shield=" << shield << " cursor=" << cursor
                << " level=" << level;
    }
    if (clamped)
        *clamped = clamp;
    return level;
}

// A null widget or a missing native window only logs a warning. Otherwise the order is
// override-redirect, then the shielding level, then the focus flags for tool windows, then a raise
// within that level.
void pinCaptureOverlay(QWidget* widget)
{
    if (!widget) {
        qWarning() << "MacPermissions: pinCaptureOverlay null";
        return;
    }
    const xcb_window_t window = nativeWindow(widget);
    if (window == XCB_WINDOW_NONE) {
        qWarning() << "MacPermissions: pinCaptureOverlay no NSWindow visible=" << widget->isVisible();
        return;
    }
    makeOverrideRedirect(widget, window);
    X11Window::setLevel(window, kShieldingLevel);
    // Qt backs tool windows with what the designed platform calls a panel.
    const bool isPanel = widget->windowType() == Qt::Tool;
    qInfo() << "MacPermissions: pinCaptureOverlay class=" << nativeClass(window) << " isPanel=" << isPanel
            << " mask=" << int(widget->windowHandle()->flags());
    // A tool-type overlay is made to show without activating and to refuse focus, so showing or
    // clicking it leaves the keyboard focus where it was.
    if (isPanel) {
        widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
        makeOverrideRedirect(widget, window, Qt::WindowDoesNotAcceptFocus);
        qInfo() << "MacPermissions: pinCaptureOverlay nonactivating mask=" << int(widget->windowHandle()->flags())
                << " becomesKeyOnlyIfNeeded=" << true;
    } else {
        qWarning() << "MacPermissions: pinCaptureOverlay not NSPanel, dropdowns may dismiss";
    }
    // The raise comes after the level is set, so it places the window above the others that share
    // that level.
    X11Window::raiseWithinLevel(window);
    qInfo() << "MacPermissions: pinCaptureOverlay visible=" << widget->isVisible()
            << " active=" << widget->isActiveWindow() << " appActive=" << applicationHasFocus()
            << " geo=" << widget->geometry() << " level=" << X11Window::level(window)
            << " isKey=" << (X11Window::inputFocus() == window)
            << " ignoresMouse=" << widget->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput)
            << " movable=" << false << " movableByBackground=" << false;
}

void pinAlertAboveCapture(QWidget* widget)
{
    if (!widget) {
        qWarning() << "MacPermissions: pinAlertAboveCapture null";
        return;
    }
    const xcb_window_t window = nativeWindow(widget);
    if (window == XCB_WINDOW_NONE) {
        qWarning() << "MacPermissions: pinAlertAboveCapture no NSWindow visible=" << widget->isVisible()
                   << " class=" << widget->metaObject()->className();
        return;
    }
    // With the current constants this is kShieldingLevel + 1, and no clamp is logged.
    const int level = alertLevel(kShieldingLevel, kCursorLevel);
    // Nothing the window manager stacks can rise above the override-redirect
    // overlay, so the alert leaves the window manager too and takes the focus itself.
    makeOverrideRedirect(widget, window);
    X11Window::setLevel(window, level);
    X11Window::raiseWithinLevel(window);
    X11Window::focus(window);
    qInfo() << "MacPermissions: pinAlertAboveCapture class=" << widget->metaObject()->className()
            << " visible=" << widget->isVisible() << " active=" << widget->isActiveWindow()
            << " level=" << X11Window::level(window) << " shield=" << kShieldingLevel << " cursor=" << kCursorLevel;
}

// Unlike the overlay and the alert, this window stays managed by the window manager: it asks for
// the above and sticky states and all desktops, and uses the low floating level.
void pinFloatingToolWindow(QWidget* widget)
{
    if (!widget) {
        qWarning() << "MacPermissions: pinFloatingToolWindow null";
        return;
    }
    const xcb_window_t window = nativeWindow(widget);
    if (window == XCB_WINDOW_NONE) {
        qWarning() << "MacPermissions: pinFloatingToolWindow no NSWindow visible=" << widget->isVisible();
        return;
    }
    X11Window::setNetWmState(window, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"}, true);
    X11Window::setOnAllDesktops(window);
    X11Window::setLevel(window, kFloatingLevel);
    X11Window::raiseWithinLevel(window);
    qInfo() << "MacPermissions: pinFloatingToolWindow visible=" << widget->isVisible()
            << " geo=" << widget->geometry() << " level=" << X11Window::level(window)
            << " ignoresMouse=" << widget->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput);
}

// The generation is incremented before anything is removed, so a dispatch already posted by the
// removed monitors finds a newer generation and drops itself. The function can be called when
// nothing is installed: the loop is empty and null monitors are skipped.
void clearCaptureEscapeHandler()
{
    const uint32_t g = captureEscapeGeneration.fetch_add(1, std::memory_order_acq_rel) + 1;
    for (int id : std::as_const(captureEscapeGlobalMonitor))
        X11KeyGrabber::instance().ungrab(id);
    captureEscapeGlobalMonitor.clear();
    if (captureEscapeLocalMonitor) {
        delete captureEscapeLocalMonitor;
        captureEscapeLocalMonitor = nullptr;
    }
    if (captureMouseMonitor) {
        delete captureMouseMonitor;
        captureMouseMonitor = nullptr;
    }
    captureEscapeHandler = nullptr;
    qInfo() << "MacPermissions: capture Escape monitors removed generation=" << g;
}

// Clearing first keeps at most one handler and one set of monitors alive at a time; an empty
// handler leaves everything removed.
void setCaptureEscapeHandler(const std::function<void()>& handler)
{
    clearCaptureEscapeHandler();
    if (!handler) {
        qInfo() << "MacPermissions: capture Escape handler empty, skip install";
        return;
    }
    captureEscapeHandler = handler;
    // This is read after clearCaptureEscapeHandler has incremented it, and every monitor installed
    // below captures this value.
    const uint32_t g = captureEscapeGeneration.load(std::memory_order_acquire);
    qInfo() << "MacPermissions: capture Escape handler install generation=" << g;

    // Global: a passive grab on the root sees Escape whichever window has the
    // focus, and whatever modifiers are held with it.
    const QList<xcb_keycode_t> codes = X11KeyGrabber::keycodesForKeysym(XK_Escape);
    // Escape can map to several keycodes, so there is one grab for each. A grab that returns id 0
    // is not kept.
    for (xcb_keycode_t code : codes) {
        QString error;
        const int id = X11KeyGrabber::instance().grabAnyModifiers(
            code,
            [g](const X11KeyPress&) {
                // The grab also takes Escape from the program's own windows.
                const bool local = QGuiApplication::focusWindow() != nullptr;
                // The focus test only picks the log line and the source label; both branches
                // dispatch the press the same way.
                if (local)
                    qInfo() << "MacPermissions: capture Escape local generation=" << g;
                else
                    qInfo() << "MacPermissions: capture Escape global generation=" << g;
                dispatchEscape(g, local ? EscapeSource::Local : EscapeSource::Global);
            },
            &error);
        if (id)
            captureEscapeGlobalMonitor.append(id);
    }
    // Without an application object only the key grabs exist, and the log below reports local and
    // mouse as false.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        captureEscapeLocalMonitor = new LocalEscapeMonitor(g, app);
        app->installEventFilter(captureEscapeLocalMonitor);
        captureMouseMonitor = new MouseOrderMonitor(app);
        app->installEventFilter(captureMouseMonitor);
    }
    qInfo() << "MacPermissions: capture Escape monitors installed global=" << !captureEscapeGlobalMonitor.isEmpty()
            << " local=" << (captureEscapeLocalMonitor != nullptr) << " mouse=" << (captureMouseMonitor != nullptr);
}

} // namespace MacPermissions
