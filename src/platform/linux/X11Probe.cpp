/*
 * Asks the X server named by displayName whether screen capture works, over an xcb connection
 * opened and closed within the call. It first counts monitors through RandR, falling back to the
 * number of screens, then requests a one-pixel image of the chosen screen's root. The Result
 * carries the monitor count, whether the image came back, and on failure a message with the X or
 * connection error code. The connection is disconnected on every path after it is made.
 */
#include "platform/linux/X11Probe.h"

#include <QGuiApplication>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace X11Probe {

Result probe(const QByteArray& displayName)
{
    Result result;
    if (displayName.isEmpty()) {
        result.error = QStringLiteral("no display");
        return result;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.constData(), &screenNumber);
    if (const int err = xcb_connection_has_error(c)) {
        result.error = QStringLiteral("cannot connect to the X server");
        result.code = err;
        xcb_disconnect(c);
        return result;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Moves to the screen that xcb_connect picked; with fewer screens than that number, the first
    // screen's root is used instead.
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.rem ? it.data->root : xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // The 1 asks for active monitors only; a missing reply, for example when RandR is absent,
    // falls back to the setup's screen count.
    xcb_randr_get_monitors_reply_t* monitors =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
    result.displays = monitors ? xcb_randr_get_monitors_monitors_length(monitors)
                               : xcb_setup_roots_length(xcb_get_setup(c));
    std::free(monitors);

    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1, 1, ~0u), &error);
    result.captured = image != nullptr;
    if (error) {
        result.error = QStringLiteral("the X server refused the image");
        result.code = error->error_code;
    } else if (!image) {
        result.error = QStringLiteral("the X server closed the connection");
        result.code = xcb_connection_has_error(c);
    }
    std::free(error);
    std::free(image);
    xcb_disconnect(c);
    return result;
}

bool isWaylandSession()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return true;
    return qgetenv("XDG_SESSION_TYPE") == "wayland";
}

} // namespace X11Probe
