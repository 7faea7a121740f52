#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>

#include <xcb/xcb.h>

#include <atomic>

// Where the monitors are now, as the X server reports them (RandR 1.5 monitors),
// and which one is under the pointer: for every placement and every capture.
// Qt 6.4 keeps a screen's old position when the monitor left of it goes away
// (the one left moves to the root's left edge, Qt never follows), so windows
// placed from Qt's screens would land outside the root window.
namespace X11Monitors {

// How long the main thread waits for the server's answer to place a window,
// as for the Screen Recording preflight: on a stalled server Qt's screens
// stand in. A capture waits within its own limit instead.
constexpr int DefaultWaitMs = 250;

struct Monitor
{
    QString name;
    QRect native;   // root-window pixels
    QRect geometry; // global logical: the server's origin, the size at the screen's factor
    qreal dpr = 1;
    QPointer<QScreen> screen; // Qt's screen of this monitor; null while Qt has none
    bool primary = false;

    bool sameAs(const Monitor& other) const { return name == other.name && native == other.native; }
};

// Any thread: the root window's size and the active monitors in the server's
// order (name and native only); one monitor, the whole root, on a server
// without RandR 1.5. False when the server did not answer within timeoutMs or
// `abandoned` became true meanwhile.
bool query(xcb_connection_t* c, xcb_window_t root, int timeoutMs, QRect* rootRect, QList<Monitor>* monitors,
           const std::atomic<bool>* abandoned = nullptr);

// A monitor's global logical rectangle as Qt makes it on X11: the native
// origin kept, the size divided by the factor.
QRect logicalRect(const QRect& native, qreal dpr);

// Of candidates (names and logical origins), the one that is the monitor: the
// same name, else the same origin (Qt keeps the native origin). -1 when none.
int match(const QStringList& names, const QList<QPoint>& origins, const Monitor& monitor);

// Main thread. The monitors as the server shows them now, each with Qt's
// screen of it (paired by name) and that screen's factor, and where the
// pointer is (global logical). Without an X connection there is no server to
// ask: Qt's screens and pointer. False, with nothing written, when the server
// has not answered within timeoutMs. What a capture cuts comes from here,
// never from Qt's positions.
bool read(int timeoutMs, QList<Monitor>* monitors, QPoint* pointer = nullptr);

// A point in root pixels as a global logical point: on the monitor whose
// native rectangle holds it, the offset at that monitor's factor, rounded
// down and kept on the monitor; a point on no monitor is left as it is.
QPoint toLogical(const QList<Monitor>& monitors, const QPoint& native);

// For placing windows: the server's monitors, else (and *fromServer false)
// Qt's own screens.
QList<Monitor> current(int timeoutMs = DefaultWaitMs, bool* fromServer = nullptr);
// Qt's screens as Qt places them.
QList<Monitor> ofScreens();

// The monitor in another reading of the layout: the same name, else the same
// origin. -1 when it has gone.
int indexOf(const QList<Monitor>& monitors, const Monitor& monitor);
// Of monitors, the one that shows the point, else the primary, else the
// first; -1 for none.
int at(const QList<Monitor>& monitors, const QPoint& point);

// Whether the monitors together show every pixel of a rectangle in root
// pixels (a window across two of them counts as shown). True when there are
// none to tell by.
bool showWhole(const QList<Monitor>& monitors, const QRect& native);

// For placing windows: the monitor under the pointer and the pointer (Qt's
// where the server has not answered). An empty geometry when there is none.
Monitor underPointer(QPoint* pointer = nullptr, int timeoutMs = DefaultWaitMs);
// A window of the size centred on the monitor under the pointer, kept on it.
QRect centredUnderPointer(const QSize& size);
// The same on an area (a monitor's geometry) already read.
QRect centredOn(const QRect& area, const QSize& size);
// A popup of the size at the pointer, kept on its monitor: it opens to the
// left of or above the pointer where it would leave the monitor.
QRect popupAtPointer(const QSize& size);

// A rectangle given in Qt's coordinates of the screen, moved to where the
// server shows that screen now and kept on it (unchanged when it cannot tell).
QRect onServer(const QRect& rect, const QScreen* screen, int timeoutMs = DefaultWaitMs);

} // namespace X11Monitors
