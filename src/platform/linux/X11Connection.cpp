#include "platform/linux/X11Connection.h"

#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QDeadlineTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace X11 {

xcb_connection_t* connection()
{
    // A plain QCoreApplication (a command-line tool, a test) has no display.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_WINDOW_NONE;
    // Capture workers ask for the root as well as the main thread: the
    // connection and its root are read and filled as one pair.
    static QMutex mutex;
    static xcb_connection_t* cachedFor = nullptr;
    static xcb_window_t root = XCB_WINDOW_NONE;
    QMutexLocker lock(&mutex);
    if (c == cachedFor)
        return root;
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < screen; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        it = xcb_setup_roots_iterator(xcb_get_setup(c));
    root = it.data ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
    cachedFor = c;
    return root;
}

void flush()
{
    if (xcb_connection_t* c = connection())
        xcb_flush(c);
}

void sync()
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool waitForReply(xcb_connection_t* c, unsigned int sequence, int timeoutMs, void** reply,
                  xcb_generic_error_t** error, const std::atomic<bool>* abandoned)
{
    *reply = nullptr;
    *error = nullptr;
    xcb_flush(c);
    const QDeadlineTimer deadline(timeoutMs);
    // Qt's event reader thread reads the socket; the reply is looked for in
    // xcb's queue, at first often, then every half millisecond (a capture waits
    // here for each of its round trips).
    std::chrono::microseconds pause(50);
    for (;;) {
        if (xcb_poll_for_reply(c, sequence, reply, error) || xcb_connection_has_error(c))
            return true;
        if (deadline.hasExpired() || (abandoned && abandoned->load(std::memory_order_acquire))) {
            xcb_discard_reply(c, sequence);
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(500));
    }
}

bool syncWithin(int timeoutMs)
{
    xcb_connection_t* c = connection();
    if (!c)
        return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = waitForReply(c, xcb_get_input_focus(c).sequence, timeoutMs, &reply, &error);
    std::free(reply);
    std::free(error);
    return answered;
}

} // namespace X11
