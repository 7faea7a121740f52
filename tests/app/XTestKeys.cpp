#include "XTestKeys.h"

#include "support/XKeycodes.h"

#include <xcb/xtest.h>

#include <cstdlib>

XTestKeys::XTestKeys()
{
    int screenNumber = 0;
    conn = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn)) {
        xcb_disconnect(conn);
        conn = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    root = it.data->root;
}

XTestKeys::~XTestKeys()
{
    if (conn)
        xcb_disconnect(conn);
}

quint8 XTestKeys::keycodeFor(quint32 keysym)
{
    return xKeycodeFor(conn, keysym);
}

void XTestKeys::fake(quint8 type, quint8 code)
{
    xcb_test_fake_input(conn, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

bool XTestKeys::grabKey(quint32 keysym, quint16 modifiers)
{
    const quint8 code = keycodeFor(keysym);
    if (!code)
        return false;
    xcb_generic_error_t* e = xcb_request_check(
        conn, xcb_grab_key_checked(conn, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool ok = !e;
    std::free(e);
    return ok;
}

bool XTestKeys::chord(const QList<quint32>& keysyms)
{
    QList<quint8> codes;
    for (quint32 sym : keysyms) {
        const quint8 code = keycodeFor(sym);
        if (!code)
            return false;
        codes.append(code);
    }
    for (quint8 code : codes)
        fake(XCB_KEY_PRESS, code);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
    return true;
}

QList<xcb_window_t> XTestKeys::stacking()
{
    QList<xcb_window_t> out;
    auto* reply = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
    if (!reply)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
        out.append(children[i]);
    std::free(reply);
    return out;
}

void XTestKeys::movePointer(int x, int y)
{
    xcb_test_fake_input(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, qint16(x), qint16(y), 0);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

void XTestKeys::focus(xcb_window_t window)
{
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

xcb_window_t XTestKeys::windowUnderPointer()
{
    auto* reply = xcb_query_pointer_reply(conn, xcb_query_pointer(conn, root), nullptr);
    if (!reply)
        return XCB_WINDOW_NONE;
    const xcb_window_t child = reply->child;
    std::free(reply);
    return child;
}
