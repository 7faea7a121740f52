#pragma once

#include <xcb/xcb.h>

#include <atomic>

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

// The bounded forms, for waits a stalled server (another client holding a
// server grab) must not stretch: each gives up after timeoutMs.
//
// Waits for the reply to a request already sent. True when the server
// answered: *reply (malloc'd, the caller frees it) or *error is set, both null
// when the connection broke. False when it did not answer in time, or when
// `abandoned` (if given) became true meanwhile; the reply is then discarded
// when it comes. Any thread.
bool waitForReply(xcb_connection_t* c, unsigned int sequence, int timeoutMs, void** reply,
                  xcb_generic_error_t** error, const std::atomic<bool>* abandoned = nullptr);
// sync() within timeoutMs: false when the server has not answered by then.
bool syncWithin(int timeoutMs);

} // namespace X11
