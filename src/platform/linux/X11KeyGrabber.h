#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>

#include <xcb/xcb.h>

// Global key grabs on the root window of Qt's xcb connection.
//
// How to use (main thread only):
//
//   auto& grabber = X11KeyGrabber::instance();
//   const auto codes = X11KeyGrabber::keycodesForKeysym(XK_2);   // <X11/keysym.h>
//   QString error;
//   const int id = grabber.grab(codes.value(0), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
//                               [](const X11KeyPress& press) { if (!press.autoRepeat) ... },
//                               &error);
//   if (!id) { /* error: "HOTKEY_IN_USE" (another client holds it), "X11_UNAVAILABLE", "X11_GRAB_INVALID" */ }
//   ...
//   grabber.ungrab(id);
//
// - modifiers are X modifier bits (Shift, Control, Mod1 = Alt, Mod4 = Super).
//   The grab is made for every Lock/NumLock variant, so Caps Lock and Num Lock
//   never hide a press; presses match on the modifiers without those two.
// - A BadAccess on any variant (another client grabbed one of them) undoes the
//   variants already made and fails with "HOTKEY_IN_USE"; so does a combination
//   this process has already grabbed.
// - The callback runs on the main thread inside the native event filter, once
//   per KeyPress (auto-repeat presses carry autoRepeat = true). Post anything
//   that opens windows, runs loops or emits to foreign code with a queued call.
//   Ungrabbing (also the own grab) from inside a callback is allowed.
// - The key press and its release never reach Qt.
struct X11KeyPress
{
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0; // state without Lock, NumLock and button bits
    xcb_timestamp_t time = 0;
    bool autoRepeat = false;
};

class X11KeyGrabber
{
public:
    using Callback = std::function<void(const X11KeyPress&)>;

    static X11KeyGrabber& instance();

    // Grab id (> 0), or 0 with the error code written to error.
    int grab(xcb_keycode_t keycode, uint16_t modifiers, Callback callback, QString* error = nullptr);
    // The key with whatever modifiers are held: every combination that no
    // other client has taken is grabbed (a window manager often holds a few,
    // Alt+Escape say). 0 with "HOTKEY_IN_USE" when none could be.
    int grabAnyModifiers(xcb_keycode_t keycode, Callback callback, QString* error = nullptr);
    void ungrab(int id);
    bool isGrabbed(int id) const;

    // Keycodes that produce the keysym in the current keyboard mapping (first
    // the one on the base level); empty without a connection.
    static QList<xcb_keycode_t> keycodesForKeysym(uint32_t keysym);
    // The modifier bit Num Lock is mapped to (0 when none).
    static uint16_t numLockMask();

private:
    X11KeyGrabber();
    bool handle(xcb_generic_event_t* event);

    struct Grab
    {
        xcb_keycode_t keycode = 0;
        uint16_t modifiers = 0;
        QList<uint16_t> variants;
        Callback callback;
        bool held = false;
        xcb_timestamp_t releaseTime = 0;
        bool anyModifiers = false;
    };
    // Sends the grabs of the variants; returns those the server made and the
    // first X error code of those it refused.
    static QList<uint16_t> grabVariants(xcb_keycode_t keycode, const QList<uint16_t>& variants, int* errorCode);
    QMap<int, Grab> m_grabs;
    int m_nextId = 1;
};
