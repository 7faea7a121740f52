/*
 * Drives a separate X connection for tests. The constructor opens it on the default display and
 * records the first screen's root, and ok() reports whether that succeeded. Every request method
 * except grabKey ends with sync(), so the server has handled the request before the caller goes
 * on; grabKey waits on its own request's error check instead.
 */
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

// A second X connection that plays another application: its own window, its
// own grabs, and key presses sent through XTEST as a keyboard would.
class OtherClient
{
public:
    OtherClient()
    {
        c = xcb_connect(nullptr, nullptr);
        // On failure root stays XCB_WINDOW_NONE, so ok() returns false; c is still kept and freed
        // by the destructor.
        if (xcb_connection_has_error(c))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool ok() const { return root != XCB_WINDOW_NONE; }

    xcb_window_t createMappedWindow()
    {
        const xcb_window_t w = xcb_generate_id(c);
        // Selecting key-press and focus-change events lets the test see what this window receives.
        const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 100, 100, 200, 150, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, w);
        sync();
        return w;
    }

    void focus(xcb_window_t w)
    {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        sync();
    }

    void raise(xcb_window_t w)
    {
        const uint32_t mode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        sync();
    }

    // 0 when the grab was made, else the X error code (10 = BadAccess).
    int grabKey(xcb_keycode_t key, uint16_t modifiers)
    {
        // Waits for the server's verdict on this one request; any returned error must be freed by
        // the caller.
        xcb_generic_error_t* e = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, root, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = e ? e->error_code : 0;
        std::free(e);
        return code;
    }

    void ungrabKey(xcb_keycode_t key, uint16_t modifiers)
    {
        xcb_ungrab_key(c, key, root, modifiers);
        sync();
    }

    void press(xcb_keycode_t key) { fake(XCB_KEY_PRESS, key); }
    void release(xcb_keycode_t key) { fake(XCB_KEY_RELEASE, key); }
    void tap(xcb_keycode_t key)
    {
        press(key);
        release(key);
    }

    // The reply is discarded; its arrival proves every earlier request on this connection was
    // processed.
    void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;

private:
    void fake(uint8_t type, xcb_keycode_t key)
    {
        xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        sync();
    }
};
