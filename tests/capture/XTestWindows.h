#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <xcb/xcb.h>

#include <climits>

// A second X client for the capture tests: it puts solid-colour windows at
// known places and plays pointer and key input through XTEST, as another
// program on the desktop would.
//
// The first one made on the main thread also stands guard over every region
// capture of the program under test: as the picker is shown the server must
// answer this client again, or the test fails at once. A grab left held would
// otherwise stall the next request until ctest kills the whole program.
class XTestDesk
{
public:
    XTestDesk();
    ~XTestDesk();
    XTestDesk(const XTestDesk&) = delete;
    XTestDesk& operator=(const XTestDesk&) = delete;

    bool isOpen() const { return m_conn != nullptr; }

    // An override-redirect window filled by the server with one colour.
    xcb_window_t solidWindow(const QRect& rect, QColor colour);
    void setColour(xcb_window_t window, QColor colour);
    void destroyWindow(xcb_window_t window);
    void destroyAll();

    // The server's active monitors in its own order (root pixels).
    QList<QRect> monitors();
    // What the server shows, read back from the root window (opaque RGB32).
    QImage rootImage();
    // A window's place in root pixels.
    QRect rootRect(xcb_window_t window);
    // Asks for any window (another client's too) to be moved there, as a
    // user or a window manager may leave it.
    void moveWindow(xcb_window_t window, const QPoint& rootPos);

    void grabServer();
    void ungrabServer();

    void moveTo(const QPoint& rootPos);
    void press(int button = 1);
    void release(int button = 1);
    void tapKeysym(quint32 keysym);

    // A round trip: every request before it has been handled by the server.
    void sync();
    // The same, false when the server has not answered within the time.
    bool answersWithin(int ms);

private:
    quint8 keycodeFor(quint32 keysym);
    void fake(quint8 type, quint8 detail, const QPoint& pos = QPoint());

    xcb_connection_t* m_conn = nullptr;
    xcb_screen_t* m_screen = nullptr;
    QList<xcb_window_t> m_windows;
};

// How far a popup's corner nearest the pointer lies from it (a menu opened at
// the pointer, whichever way it opens): 0 for a corner on it.
inline int nearestCornerDistance(const QRect& popup, const QPoint& pointer)
{
    int nearest = INT_MAX;
    for (const QPoint& corner : {popup.topLeft(), popup.topRight(), popup.bottomLeft(), popup.bottomRight()})
        nearest = qMin(nearest, (corner - pointer).manhattanLength());
    return nearest;
}
