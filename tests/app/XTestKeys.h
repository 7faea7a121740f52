#pragma once

#include <QList>
#include <QtGlobal>

#include <xcb/xcb.h>

// Plays key chords through XTEST from a client of its own, as a keyboard
// would: the modifiers go down first and come up last.
class XTestKeys
{
public:
    XTestKeys();
    ~XTestKeys();
    XTestKeys(const XTestKeys&) = delete;
    XTestKeys& operator=(const XTestKeys&) = delete;

    bool isOpen() const { return conn != nullptr; }
    // False when a keysym has no key on the server's keyboard.
    bool chord(const QList<quint32>& keysyms);
    void movePointer(int x, int y);
    // Holds a key of the root window with these modifiers, as another
    // program's hot key would, until this client goes. False when the grab
    // was refused or the key is missing.
    bool grabKey(quint32 keysym, quint16 modifiers);
    // Gives the keyboard focus to a window, as a window manager would when
    // the user clicks into another application.
    void focus(xcb_window_t window);
    // The top-level window under the pointer; none when only the root is.
    xcb_window_t windowUnderPointer();
    // The root's children from the bottom of the stack to the top.
    QList<xcb_window_t> stacking();

private:
    quint8 keycodeFor(quint32 keysym);
    void fake(quint8 type, quint8 code);

    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
};
