#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>

#include <xcb/xcb.h>

#include <atomic>

// Where the monitors are now, as the X server reports them (RandR 1.5 monitors).
// Qt 6.4 keeps a screen's old position when the monitor left of it goes away
// (the one left moves to the root's left edge, Qt never follows), so windows
// placed from Qt's screens would land outside the root window.
namespace X11Monitors {

// How long the main thread waits for the server's answer, as for the Screen
// Recording preflight: on a stalled server Qt's screens stand in.
constexpr int DefaultWaitMs = 250;

struct Monitor
{
    QString name;
    QRect native;   // root-window pixels
    QRect geometry; // global logical: the server's origin, the size at the screen's factor
    qreal dpr = 1;
    QPointer<QScreen> screen; // Qt's screen of this monitor; null while Qt has none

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

// Main thread. The server's monitors, each with Qt's screen of it and that
// screen's factor; Qt's own screens (and *fromServer false) where there is no
// X connection or the server does not answer within timeoutMs.
QList<Monitor> current(int timeoutMs = DefaultWaitMs, bool* fromServer = nullptr);
// Qt's screens as Qt places them.
QList<Monitor> ofScreens();

// A rectangle given in Qt's coordinates of the screen, moved to where the
// server shows that screen now and kept on it (unchanged when it cannot tell).
QRect onServer(const QRect& rect, const QScreen* screen, int timeoutMs = DefaultWaitMs);

} // namespace X11Monitors
