/*
 * Shows a late-painting window from its own X connection: the constructor makes an
 * override-redirect window with no background pixmap and starts run() on a thread, which fills the
 * window some delay after an Expose and counts each fill. The destructor joins that thread before
 * using the connection again.
 */
#include "SlowWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <poll.h>

SlowWindow::SlowWindow(const QRect& rect, QColor colour, int delayMs)
    : m_rect(rect)
    , m_delayMs(delayMs)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    m_conn = c;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_window = xcb_generate_id(c);
    // Values follow the mask bits in ascending order: background pixmap, override redirect, event
    // mask.
    const quint32 values[] = {XCB_BACK_PIXMAP_NONE, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, qint16(rect.x()), qint16(rect.y()),
                      quint16(rect.width()), quint16(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    m_gc = xcb_generate_id(c);
    const quint32 fill[] = {colour.rgb() & 0xffffffu};
    xcb_create_gc(c, m_gc, m_window, XCB_GC_FOREGROUND, fill);
    xcb_map_window(c, m_window);
    xcb_flush(c);
    m_thread = std::thread([this] { run(); });
}

SlowWindow::~SlowWindow()
{
    if (!m_conn)
        return;
    m_stop = true;
    m_thread.join();
    xcb_destroy_window(m_conn, m_window);
    // A reply round trip makes the server handle the destroy before the connection closes.
    std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    xcb_disconnect(m_conn);
}

void SlowWindow::run()
{
    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point exposedAt;
    pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
    while (!m_stop) {
        int timeout = 20;
        if (pending) {
            const auto due = exposedAt + std::chrono::milliseconds(m_delayMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            // Sleeps at most 20 ms; with a 50 ms delay and 35 ms gone it polls 15 ms, and 0 once
            // overdue.
            timeout = int(std::clamp<long long>(left, 0, 20));
        }
        poll(&fd, 1, timeout);
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
            // The high bit only marks sent events; Exposes arriving while a paint is pending are
            // dropped, so the delay counts from the first one.
            if ((event->response_type & 0x7f) == XCB_EXPOSE && !pending) {
                pending = true;
                exposedAt = Clock::now();
            }
            std::free(event);
        }
        if (pending && Clock::now() >= exposedAt + std::chrono::milliseconds(m_delayMs)) {
            const xcb_rectangle_t all{0, 0, quint16(m_rect.width()), quint16(m_rect.height())};
            xcb_poly_fill_rectangle(m_conn, m_window, m_gc, 1, &all);
            xcb_flush(m_conn);
            pending = false;
            ++m_paints;
        }
    }
}
