#pragma once

#include <QDeadlineTimer>

#include <thread>

// A server grab on Qt's connection for as long as the object lives, and never
// longer than its limit: no other client's request runs meanwhile, so what
// this program reads of the screen and what it then puts over it are of one
// and the same moment. Requests of this program are not held. While it is
// held nothing else of the program may run (no event loop, no box): the rest
// of the desktop waits for it. A no-op without a connection.
class X11ServerGrab
{
public:
    // At limitMs the server is let go by a watcher thread, whatever the holder
    // is doing by then.
    explicit X11ServerGrab(int limitMs);
    ~X11ServerGrab();
    X11ServerGrab(const X11ServerGrab&) = delete;
    X11ServerGrab& operator=(const X11ServerGrab&) = delete;

    // Lets the other clients go on before the object ends.
    void release();

    // True while this program holds the server; *until is when the grab lets
    // go at the latest. Any thread.
    static bool held(QDeadlineTimer* until = nullptr);

private:
    bool m_owner = false;
    std::thread m_watcher;
};
