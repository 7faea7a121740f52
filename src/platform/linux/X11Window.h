#pragma once

#include <QList>
#include <QRect>

#include <cstdint>

#include <xcb/xcb.h>

// Stacking, override-redirect, EWMH state and focus of windows on Qt's
// connection. Main thread only; every call is a no-op without a connection.
namespace X11Window {

enum class MapState { Unknown, Unmapped, Unviewable, Viewable };

MapState mapState(xcb_window_t window);
bool isOverrideRedirect(xcb_window_t window);

// The window manager leaves an override-redirect window alone: no frame, no
// focus, no restacking. The attribute only counts from the next map, so a
// mapped window is unmapped, changed and mapped again.
void setOverrideRedirect(xcb_window_t window, bool on);

// Window levels emulated on one X stacking order: a window keeps its level
// until it is destroyed, and raising it (or mapping it) puts every mapped
// window of a higher level back above it, lowest level first.
void setLevel(xcb_window_t window, int level);
int level(xcb_window_t window); // 0 when none was set
void raiseWithinLevel(xcb_window_t window);

// _NET_WM_STATE entries (for example "_NET_WM_STATE_ABOVE"): the property
// while unmapped, a request to the window manager while mapped.
void setNetWmState(xcb_window_t window, const QList<const char*>& states, bool on);
// _NET_WM_DESKTOP 0xFFFFFFFF: shown on every desktop.
void setOnAllDesktops(xcb_window_t window);

// Keyboard focus to the window: at once when viewable, else when it is next mapped.
void focus(xcb_window_t window);
// Brings a managed window to the front with the focus: through
// _NET_ACTIVE_WINDOW when the window manager offers it, else raise and focus.
void activate(xcb_window_t window);
xcb_window_t inputFocus();

bool windowManagerSupports(const char* atomName);
// Root children from bottom to top.
QList<xcb_window_t> stackingOrder();
// The window's rectangle in root pixels, as the server has it now; null when
// it did not answer within timeoutMs (or has no such window).
QRect rootRect(xcb_window_t window, int timeoutMs);
xcb_window_t parentOf(xcb_window_t window); // XCB_WINDOW_NONE for the root or on error
// The root child that holds the window (its frame under a reparenting window manager).
xcb_window_t topLevelAncestor(xcb_window_t window);
// Managed windows (_NET_CLIENT_LIST) whose _NET_WM_PID is pid.
QList<xcb_window_t> clientWindowsOfPid(qint64 pid);

} // namespace X11Window
