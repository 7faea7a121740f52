#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

// The first key of the server's keyboard that carries the keysym in any
// column; 0 when none does.
inline quint8 xKeycodeFor(xcb_connection_t* conn, quint32 keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(conn);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, quint8(count)), nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    quint8 found = 0;
    for (int k = 0; k < count && !found; ++k) {
        for (int j = 0; j < per; ++j) {
            if (syms[k * per + j] == keysym) {
                found = quint8(setup->min_keycode + k);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}
