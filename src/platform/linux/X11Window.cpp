/*
 * Window control on Qt's xcb connection: map state and override-redirect from window attributes,
 * emulated levels, EWMH state and desktop, focus and activation, plus geometry and tree queries. A
 * lazily created registry maps windows to levels and remembers windows waiting for focus. Its
 * event handler completes those on XCB_MAP_NOTIFY and forgets them on XCB_DESTROY_NOTIFY, so
 * focus() and raiseWithinLevel() depend on it. EWMH changes take two routes: property writes while
 * a window is unmapped, client messages to the root while mapped. Most queries wait for the reply
 * and free it with std::free.
 */
#include "platform/linux/X11Window.h"

#include "platform/linux/X11Atoms.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11EventFilter.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace X11Window {
namespace {

struct Registry
{
    // Window to level; windows absent here count as level 0.
    QHash<xcb_window_t, int> levels;
    // Windows whose focus() came while they were not viewable.
    QSet<xcb_window_t> focusOnMap;
};

void raiseAbove(xcb_connection_t* c, xcb_window_t window);

// The registry is allocated once and never freed. r is set before the handler is added, so the
// handler's own calls to registry() find it.
Registry& registry()
{
    static Registry* r = nullptr;
    if (!r) {
        r = new Registry;
        X11EventFilter::instance().addHandler([](xcb_generic_event_t* event) {
            // Masking with 0x7f drops the bit that marks events sent by another client, so sent
            // and real map notifies are handled alike.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY) {
                const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                // remove() is true only for a pending window, so a deferred focus runs once.
                if (registry().focusOnMap.remove(w))
                    focus(w);
                if (registry().levels.contains(w))
                    raiseWithinLevel(w);
            } else if (type == XCB_DESTROY_NOTIFY) {
                const xcb_window_t w = reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window;
                registry().levels.remove(w);
                registry().focusOnMap.remove(w);
            }
            return false; // Qt needs these as well
        });
    }
    return *r;
}

// Null when there is no connection, no window or no reply; the caller frees the result.
xcb_get_window_attributes_reply_t* attributes(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return nullptr;
    return xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
}

void raiseAbove(xcb_connection_t* c, xcb_window_t window)
{
    const uint32_t mode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
}

// Substructure redirect and notify on the root is how EWMH requests reach the window manager;
// propagate is 0.
void sendRootMessage(xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_connection_t* c = X11::connection();
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (int i = 0; i < 5; ++i)
        message.data.data32[i] = data[i];
    xcb_send_event(c, 0, X11::rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// Reads a format-32 property as a list of 32-bit values, at most 4096 of them.
// xcb_get_property_value_length counts bytes, hence the division by 4. A missing property, another
// format or no reply gives an empty list.
QList<uint32_t> cardinalList(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    QList<uint32_t> values;
    xcb_connection_t* c = X11::connection();
    if (!c || property == XCB_ATOM_NONE)
        return values;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const int n = xcb_get_property_value_length(reply) / 4;
        values.reserve(n);
        for (int i = 0; i < n; ++i)
            values.append(data[i]);
    }
    std::free(reply);
    return values;
}

} // namespace

MapState mapState(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* a = attributes(window);
    if (!a)
        return MapState::Unknown;
    // Anything other than viewable or unviewable is reported as Unmapped.
    const MapState state = a->map_state == XCB_MAP_STATE_VIEWABLE ? MapState::Viewable
        : a->map_state == XCB_MAP_STATE_UNVIEWABLE                ? MapState::Unviewable
                                                                  : MapState::Unmapped;
    std::free(a);
    return state;
}

bool isOverrideRedirect(xcb_window_t window)
{
    xcb_get_window_attributes_reply_t* a = attributes(window);
    const bool on = a && a->override_redirect;
    std::free(a);
    return on;
}

void setOverrideRedirect(xcb_window_t window, bool on)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    xcb_get_window_attributes_reply_t* a = attributes(window);
    if (!a)
        return;
    // Unviewable counts as mapped here, so such a window is unmapped and mapped again as well.
    const bool already = bool(a->override_redirect) == on;
    const bool mapped = a->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(a);
    // Nothing is sent when the attribute already matches or could not be read.
    if (already)
        return;
    if (mapped)
        xcb_unmap_window(c, window);
    const uint32_t value = on ? 1 : 0;
    xcb_change_window_attributes(c, window, XCB_CW_OVERRIDE_REDIRECT, &value);
    if (mapped)
        xcb_map_window(c, window);
    xcb_flush(c);
}

void setLevel(xcb_window_t window, int level)
{
    // XCB_WINDOW_NONE is ignored; setting a level again replaces the old one.
    if (window != XCB_WINDOW_NONE)
        registry().levels.insert(window, level);
}

int level(xcb_window_t window)
{
    return registry().levels.value(window, 0);
}

// Raises the window, then raises every viewable window of a higher level in ascending (level, id)
// order. With A at 0, C at 1 and B at 2, raising A leaves A, then C, then B on top, B highest.
// Each higher window costs a map-state round trip.
void raiseWithinLevel(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    raiseAbove(c, window);
    const int own = level(window);
    QList<QPair<int, xcb_window_t>> higher;
    for (auto it = registry().levels.constBegin(); it != registry().levels.constEnd(); ++it) {
        if (it.key() != window && it.value() > own)
            higher.append({it.value(), it.key()});
    }
    // Sorting the pairs orders by level, then by window id for ties, so the highest level is
    // raised last.
    std::sort(higher.begin(), higher.end());
    for (const auto& entry : std::as_const(higher)) {
        if (mapState(entry.second) == MapState::Viewable)
            raiseAbove(c, entry.second);
    }
    xcb_flush(c);
}

void setNetWmState(xcb_window_t window, const QList<const char*>& states, bool on)
{
    xcb_connection_t* c = X11::connection();
    const xcb_atom_t wmState = X11Atoms::atom("_NET_WM_STATE");
    if (!c || window == XCB_WINDOW_NONE || wmState == XCB_ATOM_NONE)
        return;
    QList<xcb_atom_t> atoms;
    for (const char* name : states)
        atoms.append(X11Atoms::atom(name));
    // The property is edited in place: states are added only when absent, and every copy is
    // removed when turning off.
    if (mapState(window) == MapState::Unmapped) {
        QList<uint32_t> current = cardinalList(window, wmState, XCB_ATOM_ATOM);
        for (xcb_atom_t a : std::as_const(atoms)) {
            if (on && !current.contains(a))
                current.append(a);
            if (!on)
                current.removeAll(a);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, XCB_ATOM_ATOM, 32,
                            uint32_t(current.size()), current.constData());
    } else {
        // One request carries at most two states.
        for (int i = 0; i < atoms.size(); i += 2) {
            // Action 1 adds and 0 removes; unused second slot is 0, and 1 in the fourth slot marks
            // a normal application as the source. Three states make two messages: (s0, s1) and
            // (s2, 0).
            const uint32_t data[5] = {on ? 1u : 0u, atoms.at(i),
                                      i + 1 < atoms.size() ? atoms.at(i + 1) : 0u, 1u, 0u};
            sendRootMessage(window, wmState, data);
        }
    }
    xcb_flush(c);
}

void setOnAllDesktops(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    const xcb_atom_t desktop = X11Atoms::atom("_NET_WM_DESKTOP");
    if (!c || window == XCB_WINDOW_NONE || desktop == XCB_ATOM_NONE)
        return;
    const uint32_t all = 0xffffffffu;
    // An unmapped window gets the property written directly; a mapped one gets a request with
    // source 1 in the second slot.
    if (mapState(window) == MapState::Unmapped) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    } else {
        const uint32_t data[5] = {all, 1u, 0u, 0u, 0u};
        sendRootMessage(window, desktop, data);
    }
    xcb_flush(c);
}

void focus(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    // A window not yet viewable is queued and focused by the map handler in registry(); an
    // unviewable one waits too.
    if (mapState(window) != MapState::Viewable) {
        registry().focusOnMap.insert(window);
        return;
    }
    registry().focusOnMap.remove(window);
    // If the window goes away, focus reverts to its parent.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(c);
}

void activate(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return;
    // An override-redirect window is not managed, so the request would go unanswered; it falls
    // back to raising within its level and setting focus directly.
    if (!isOverrideRedirect(window) && windowManagerSupports("_NET_ACTIVE_WINDOW")) {
        // Source 2 (pager): the user asked for it, so focus stealing prevention must not refuse.
        const uint32_t data[5] = {2u, XCB_CURRENT_TIME, 0u, 0u, 0u};
        sendRootMessage(window, X11Atoms::atom("_NET_ACTIVE_WINDOW"), data);
        xcb_flush(c);
        return;
    }
    raiseWithinLevel(window);
    focus(window);
}

xcb_window_t inputFocus()
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return XCB_WINDOW_NONE;
    // XCB_WINDOW_NONE when there is no connection or no reply.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t w = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return w;
}

bool windowManagerSupports(const char* atomName)
{
    const xcb_atom_t wanted = X11Atoms::atom(atomName);
    if (wanted == XCB_ATOM_NONE)
        return false;
    // Reads the _NET_SUPPORTED list on the root; an atom that could not be resolved is never
    // supported.
    return cardinalList(X11::rootWindow(), X11Atoms::atom("_NET_SUPPORTED"), XCB_ATOM_ATOM).contains(wanted);
}

QList<xcb_window_t> stackingOrder()
{
    QList<xcb_window_t> order;
    xcb_connection_t* c = X11::connection();
    if (!c)
        return order;
    // Empty on a failed query; the order is the server's child order.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, X11::rootWindow()), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int n = xcb_query_tree_children_length(tree);
        for (int i = 0; i < n; ++i)
            order.append(children[i]);
    }
    std::free(tree);
    return order;
}

// Both requests are sent before any wait, so their replies come back together; the two waits share
// one deadline, so the second gets only the time left.
QRect rootRect(xcb_window_t window, int timeoutMs)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return {};
    const QDeadlineTimer deadline(timeoutMs);
    const unsigned int geometryRequest = xcb_get_geometry(c, window).sequence;
    const unsigned int originRequest = xcb_translate_coordinates(c, window, X11::rootWindow(), 0, 0).sequence;
    const auto wait = [&](unsigned int sequence, void** reply) {
        xcb_generic_error_t* error = nullptr;
        const bool answered = X11::waitForReply(c, sequence, int(std::max<qint64>(0, deadline.remainingTime())),
                                                reply, &error);
        std::free(error);
        return answered;
    };
    void* geometry = nullptr;
    void* origin = nullptr;
    // If the geometry did not arrive in time, the origin's reply is discarded so it does not stay
    // queued on the connection; either missing reply gives a null QRect.
    if (!wait(geometryRequest, &geometry))
        xcb_discard_reply(c, originRequest);
    else
        wait(originRequest, &origin);
    QRect rect;
    if (geometry && origin) {
        const auto* g = static_cast<xcb_get_geometry_reply_t*>(geometry);
        const auto* o = static_cast<xcb_translate_coordinates_reply_t*>(origin);
        // The origin is the window's (0, 0) translated to root coordinates; width and height come
        // from the geometry reply.
        rect = QRect(o->dst_x, o->dst_y, g->width, g->height);
    }
    std::free(geometry);
    std::free(origin);
    return rect;
}

xcb_window_t parentOf(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    if (!c || window == XCB_WINDOW_NONE)
        return XCB_WINDOW_NONE;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return parent;
}

xcb_window_t topLevelAncestor(xcb_window_t window)
{
    xcb_connection_t* c = X11::connection();
    const xcb_window_t root = X11::rootWindow();
    if (!c)
        return XCB_WINDOW_NONE;
    // Climbs parents until one is the root, for at most 64 levels; a failed query or a deeper tree
    // yields XCB_WINDOW_NONE. The root itself comes back as itself, since its parent is none.
    for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree)
            return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            return window;
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

// Only each client's first _NET_WM_PID value is compared; clients without the property are
// skipped, and an empty client list gives an empty result.
QList<xcb_window_t> clientWindowsOfPid(qint64 pid)
{
    QList<xcb_window_t> result;
    const xcb_atom_t pidAtom = X11Atoms::atom("_NET_WM_PID");
    const QList<uint32_t> clients =
        cardinalList(X11::rootWindow(), X11Atoms::atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (uint32_t w : clients) {
        const QList<uint32_t> pids = cardinalList(w, pidAtom, XCB_ATOM_CARDINAL);
        if (!pids.isEmpty() && qint64(pids.first()) == pid)
            result.append(w);
    }
    return result;
}

} // namespace X11Window
