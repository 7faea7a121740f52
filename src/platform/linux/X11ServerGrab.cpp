#include "platform/linux/X11ServerGrab.h"

#include "platform/linux/X11Connection.h"

#include <QDebug>

X11ServerGrab::X11ServerGrab()
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return;
    // No reply: a server held by another client's grab only queues it, and
    // the waits that follow keep their own limits.
    xcb_grab_server(c);
    xcb_flush(c);
    m_held = true;
    qInfo() << "X11ServerGrab: grabbed";
}

X11ServerGrab::~X11ServerGrab()
{
    release();
}

void X11ServerGrab::release()
{
    if (!m_held)
        return;
    m_held = false;
    xcb_connection_t* c = X11::connection();
    if (!c)
        return;
    xcb_ungrab_server(c);
    xcb_flush(c);
    qInfo() << "X11ServerGrab: released";
}
