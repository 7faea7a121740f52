#pragma once

#include <xcb/xcb.h>

// Qt's own xcb connection. Every X request of the program goes through it, so
// window ids, grabs and focus are those Qt knows. All null/0 when the program
// does not run on the xcb platform (offscreen tests, Wayland).
namespace X11 {

xcb_connection_t* connection();
// Any thread: capture workers read it too.
xcb_window_t rootWindow();
void flush();
// Requests and waits for the reply, so every earlier request has reached the server.
void sync();

} // namespace X11
