#pragma once

#include <QList>
#include <QRect>

#include <xcb/xcb.h>

// Dims what a window shows, in the X server (RENDER), without sending its
// pixels: black at the given alpha over the window's current contents, with
// the same rounding as Qt's raster painter. Qt's connection, main thread.
namespace X11Dimming {

// rects in the window's pixels. False when the server cannot (no RENDER, no
// format for the window's visual) or there is no connection.
bool dim(xcb_window_t window, const QList<QRect>& rects, quint8 alpha);

} // namespace X11Dimming
