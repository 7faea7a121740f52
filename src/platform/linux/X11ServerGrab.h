#pragma once

// A server grab on Qt's connection for as long as the object lives: no other
// client's request runs meanwhile, so what this program reads of the screen
// and what it then puts over it are of one and the same moment. Requests of
// this program are not held. A no-op without a connection.
class X11ServerGrab
{
public:
    X11ServerGrab();
    ~X11ServerGrab();
    X11ServerGrab(const X11ServerGrab&) = delete;
    X11ServerGrab& operator=(const X11ServerGrab&) = delete;

    // Lets the other clients go on before the object ends.
    void release();

private:
    bool m_held = false;
};
