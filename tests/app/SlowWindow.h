#pragma once

#include <QColor>
#include <QRect>

#include <atomic>
#include <thread>

#include <xcb/xcb.h>

// Another program's window that has no background of its own on the server
// and repaints only some time after it is exposed, as a busy client does.
// Until it repaints, an area uncovered by a closing window keeps that
// window's pixels. Runs its own X connection on its own thread.
class SlowWindow
{
public:
    SlowWindow(const QRect& rect, QColor colour, int delayMs);
    ~SlowWindow();
    SlowWindow(const SlowWindow&) = delete;
    SlowWindow& operator=(const SlowWindow&) = delete;

    bool isOpen() const { return m_conn != nullptr; }
    // How often it has painted itself.
    int paints() const { return m_paints.load(); }

private:
    void run();

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    QRect m_rect;
    int m_delayMs = 0;
    std::atomic<int> m_paints{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
