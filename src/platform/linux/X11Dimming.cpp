/*
 * Darkens rectangles of an X window by filling them with translucent black through the RENDER
 * extension. dim checks that the extension is present, finds the picture format of the window's
 * visual through formatOf, clamps the rectangles to X's 16-bit coordinates, and issues a single
 * fill on a temporary picture.
 */
#include "platform/linux/X11Dimming.h"

#include "platform/linux/X11Connection.h"

#include <QDebug>

#include <xcb/render.h>

#include <cstdlib>
#include <limits>
#include <vector>

namespace X11Dimming {
namespace {

// The picture format of a visual, from the server's list (asked once per connection).
xcb_render_pictformat_t formatOf(xcb_connection_t* c, xcb_visualid_t visual)
{
    // Cached per connection: on a new connection the old reply is freed and the list is asked for
    // again. A failed query leaves it null, and lookups then give 0 until the connection changes.
    static xcb_connection_t* askedOn = nullptr;
    static xcb_render_query_pict_formats_reply_t* formats = nullptr;
    if (askedOn != c) {
        std::free(formats);
        formats = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
        askedOn = c;
    }
    if (!formats)
        return 0;
    // Walks screens, then depths, then visuals; the first matching visual id gives its format, and
    // 0 is returned when none matches.
    for (auto screens = xcb_render_query_pict_formats_screens_iterator(formats); screens.rem;
         xcb_render_pictscreen_next(&screens)) {
        for (auto depths = xcb_render_pictscreen_depths_iterator(screens.data); depths.rem;
             xcb_render_pictdepth_next(&depths)) {
            for (auto visuals = xcb_render_pictdepth_visuals_iterator(depths.data); visuals.rem;
                 xcb_render_pictvisual_next(&visuals)) {
                if (visuals.data->visual == visual)
                    return visuals.data->format;
            }
        }
    }
    return 0;
}

} // namespace

bool dim(xcb_window_t window, const QList<QRect>& rects, quint8 alpha)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return false;
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present)
        return false;
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!attributes)
        return false;
    const xcb_render_pictformat_t format = formatOf(c, attributes->visual);
    std::free(attributes);
    if (!format)
        return false;

    std::vector<xcb_rectangle_t> boxes;
    constexpr int most = std::numeric_limits<qint16>::max();
    // Clamped to 0..32767 because xcb_rectangle_t holds signed 16-bit x and y. Parts at negative
    // coordinates are cut off, and rectangles lying wholly outside are dropped.
    for (const QRect& r : rects) {
        const QRect box = r.intersected(QRect(0, 0, most, most));
        if (!box.isEmpty())
            boxes.push_back({qint16(box.x()), qint16(box.y()), quint16(box.width()), quint16(box.height())});
    }
    // An empty list, or one whose rectangles all fell outside, still counts as success.
    if (boxes.empty())
        return true;
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, window, format, 0, nullptr);
    // Premultiplied: black at alpha a is (0, 0, 0, a), in 16 bits a channel.
    const xcb_render_color_t black{0, 0, 0, quint16(alpha * 257)};
    // OVER with premultiplied black scales what is already there by 1 - a: alpha 128 becomes 32896
    // of 65535 and leaves about half the brightness, while 255 becomes 65535 and paints solid
    // black.
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, picture, black, quint32(boxes.size()), boxes.data());
    // The picture serves only this one request. Requests run in order, so it can be freed right
    // after the fill, and the flush sends both without waiting for a reply.
    xcb_render_free_picture(c, picture);
    xcb_flush(c);
    return true;
}

} // namespace X11Dimming
