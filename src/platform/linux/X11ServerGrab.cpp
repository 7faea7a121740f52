/*
 * Holds one server grab on Qt's connection across the whole process: a mutex, a flag, a deadline
 * and a condition variable at file scope are shared by every instance. The constructor grabs and
 * starts a watcher thread that sleeps on the condition until the flag clears or the limit passes,
 * and at the limit ungrabs on its own. release() and the destructor clear the flag through
 * ungrabLocked, which wakes the watcher; the destructor then joins it. Only the instance that made
 * the grab (m_owner) releases it; one made while the grab is held does nothing.
 */
#include "platform/linux/X11ServerGrab.h"

#include "platform/linux/X11Connection.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// One grab at a time: the server does not count nested grabs either.
std::mutex guard;
// Signalled whenever holding turns false, so the watcher leaves early.
std::condition_variable ended;
bool holding = false;
// Read by held(); only meaningful while holding is true.
QDeadlineTimer limit;

// The caller holds guard. The flag clears and waiters are woken before the ungrab is sent.
void ungrabLocked(bool atLimit)
{
    holding = false;
    ended.notify_all();
    if (xcb_connection_t* c = X11::connection()) {
        xcb_ungrab_server(c);
        xcb_flush(c);
    }
    qInfo() << "X11ServerGrab: released atLimit=" << atLimit;
}

} // namespace

X11ServerGrab::X11ServerGrab(int limitMs)
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return;
    std::unique_lock lock(guard);
    if (holding) {
        qWarning() << "X11ServerGrab: already held, not grabbed again";
        return;
    }
    // No reply: a server held by another client's grab only queues it, and
    // the waits that follow keep their own limits.
    xcb_grab_server(c);
    xcb_flush(c);
    holding = true;
    m_owner = true;
    // Kept for held() callers; the watcher uses its own steady-clock deadline below.
    limit = QDeadlineTimer(limitMs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    qInfo() << "X11ServerGrab: grabbed limitMs=" << limitMs;
    // The thread captures only the end time; it blocks on guard until this constructor's lock is
    // released.
    m_watcher = std::thread([end] {
        std::unique_lock watch(guard);
        // The predicate ignores spurious wakeups; wait_until is false only when the limit passed
        // with the grab still held.
        if (!ended.wait_until(watch, end, [] { return !holding; })) {
            qWarning() << "X11ServerGrab: still held at its limit, the server is let go";
            ungrabLocked(true);
        }
    });
}

X11ServerGrab::~X11ServerGrab()
{
    release();
    if (m_watcher.joinable())
        m_watcher.join();
}

void X11ServerGrab::release()
{
    // A second call, or one after the watcher already let go, finds nothing to do: m_owner or
    // holding is false by then.
    if (!m_owner)
        return;
    m_owner = false;
    std::unique_lock lock(guard);
    if (holding)
        ungrabLocked(false);
}

bool X11ServerGrab::held(QDeadlineTimer* until)
{
    std::unique_lock lock(guard);
    if (holding && until)
        *until = limit;
    return holding;
}
