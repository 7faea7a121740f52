/*
 * Reads the monitor layout straight from the X server and converts between root-window pixels and
 * Qt's global logical coordinates. query sends the root geometry and RandR monitor requests
 * together, then asks for those monitor names not yet cached, all within one deadline; read adds
 * the pointer, pairs each monitor with a QScreen by name or origin, and takes the logical size
 * from that screen's factor. The placement helpers fall back to Qt's own screens when there is no
 * connection or no answer in time. The atom-name cache is the only state shared between calls and
 * is guarded by a mutex, since query may run on any thread.
 */
#include "platform/linux/X11Monitors.h"

#include "platform/linux/X11Connection.h"

#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegion>

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace X11Monitors {

namespace {

// True when the server answered in time; *reply is null when it answered
// with an error.
template <typename Reply>
bool answer(xcb_connection_t* c, unsigned int sequence, const QDeadlineTimer& deadline,
            const std::atomic<bool>* abandoned, Reply** reply)
{
    void* data = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The remaining time is clamped to 0, so a passed deadline polls instead of waiting a negative
    // time.
    const bool answered = X11::waitForReply(c, sequence, int(std::max<qint64>(0, deadline.remainingTime())), &data,
                                            &error, abandoned);
    // Only whether a reply came matters to callers; the error itself is dropped.
    std::free(error);
    *reply = static_cast<Reply*>(data);
    // A connection that broke while waiting counts as no answer even if a reply was read.
    return answered && !xcb_connection_has_error(c);
}

int roundedSize(int pixels, qreal dpr)
{
    // A factor of 0 or less counts as 1; otherwise the size is rounded to nearest, so 2560 at 1.25
    // gives 2048 and 1366 at 1.5 gives 911.
    return int(std::lround(pixels / (dpr > 0 ? dpr : 1.0)));
}

} // namespace

bool query(xcb_connection_t* c, xcb_window_t root, int timeoutMs, QRect* rootRect, QList<Monitor>* monitors,
           const std::atomic<bool>* abandoned)
{
    const QDeadlineTimer deadline(timeoutMs);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    const bool askMonitors = randr && randr->present;
    const unsigned int geometryRequest = xcb_get_geometry(c, root).sequence;
    // Sent before the geometry is awaited, so both answers come in one round trip; the 1 asks for
    // active monitors only.
    const unsigned int monitorsRequest = askMonitors ? xcb_randr_get_monitors(c, root, 1).sequence : 0;
    xcb_get_geometry_reply_t* geometry = nullptr;
    // On no answer the monitor reply is discarded so it does not stay queued.
    if (!answer(c, geometryRequest, deadline, abandoned, &geometry)) {
        if (askMonitors)
            xcb_discard_reply(c, monitorsRequest);
        return false;
    }
    // An error reply leaves rootRect as the caller passed it.
    if (geometry)
        *rootRect = QRect(0, 0, geometry->width, geometry->height);
    std::free(geometry);

    xcb_randr_get_monitors_reply_t* reply = nullptr;
    if (askMonitors && !answer(c, monitorsRequest, deadline, abandoned, &reply))
        return false;
    QList<Monitor> found;
    // A null reply means RandR was absent or the request was refused.
    if (!reply) {
        // A server without RandR 1.5 shows one display: the whole root window.
        found.append(Monitor{QStringLiteral("root"), *rootRect, {}, 1, nullptr, true});
        *monitors = found;
        return true;
    }
    // An atom's name never changes while the server runs: each is asked for
    // once, so a layout costs one round trip (it is read on the hot-key path).
    static QMutex namesGuard;
    static QHash<xcb_atom_t, QString> knownNames;
    QList<xcb_atom_t> atoms;
    QList<unsigned int> asked; // 0 where the name is known
    {
        QMutexLocker lock(&namesGuard);
        // Cached names are filled in at once; for the others a request goes out now, while the
        // lock is held, and its sequence is kept in asked.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            atoms.append(it.data->name);
            const auto known = knownNames.constFind(it.data->name);
            asked.append(known == knownNames.cend() ? xcb_get_atom_name(c, it.data->name).sequence : 0);
            found.append(Monitor{known == knownNames.cend() ? QString() : *known,
                                 QRect(it.data->x, it.data->y, it.data->width, it.data->height), {}, 1, nullptr,
                                 bool(it.data->primary)});
        }
    }
    // Freed only after the loop, since the iterator reads the monitors out of the reply.
    std::free(reply);
    bool answered = true;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        if (!asked.at(i))
            continue;
        // After one wait runs out, the remaining name replies are discarded unread and the whole
        // query fails.
        if (!answered) {
            xcb_discard_reply(c, asked.at(i));
            continue;
        }
        xcb_get_atom_name_reply_t* name = nullptr;
        answered = answer(c, asked.at(i), deadline, abandoned, &name);
        if (name) {
            // The atom name is not null-terminated, so its length is passed explicitly.
            found[i].name = QString::fromLatin1(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
            // The lock is held only for the insert, never while waiting on the server.
            QMutexLocker lock(&namesGuard);
            knownNames.insert(atoms.at(i), found.at(i).name);
        }
        std::free(name);
    }
    if (!answered)
        return false;
    *monitors = found;
    return true;
}

QRect logicalRect(const QRect& native, qreal dpr)
{
    return QRect(native.topLeft(), QSize(roundedSize(native.width(), dpr), roundedSize(native.height(), dpr)));
}

int match(const QStringList& names, const QList<QPoint>& origins, const Monitor& monitor)
{
    // A monitor whose name could not be read (empty) is matched by origin alone.
    if (!monitor.name.isEmpty() && names.contains(monitor.name))
        return int(names.indexOf(monitor.name));
    return int(origins.indexOf(monitor.native.topLeft()));
}

QList<Monitor> ofScreens()
{
    QList<Monitor> out;
    for (QScreen* s : QGuiApplication::screens()) {
        Monitor m;
        m.name = s->name();
        m.geometry = s->geometry();
        m.dpr = s->devicePixelRatio();
        // The inverse of logicalRect: origin unscaled, size multiplied and rounded.
        m.native = QRect(m.geometry.topLeft(), QSize(int(std::lround(m.geometry.width() * m.dpr)),
                                                     int(std::lround(m.geometry.height() * m.dpr))));
        m.screen = s;
        m.primary = s == QGuiApplication::primaryScreen();
        out.append(m);
    }
    return out;
}

bool read(int timeoutMs, QList<Monitor>* monitors, QPoint* pointer)
{
    xcb_connection_t* c = X11::connection();
    if (!c) {
        *monitors = ofScreens();
        if (pointer)
            *pointer = QCursor::pos();
        return true;
    }
    const QDeadlineTimer deadline(timeoutMs);
    // Asked first, so its answer comes with the layout's.
    const unsigned int pointerRequest = pointer ? xcb_query_pointer(c, X11::rootWindow()).sequence : 0;
    QRect root;
    QList<Monitor> found;
    // query runs its own deadline of the full timeoutMs; the pointer wait below uses the outer
    // one, started before it.
    if (!query(c, X11::rootWindow(), timeoutMs, &root, &found, nullptr)) {
        if (pointer)
            xcb_discard_reply(c, pointerRequest);
        return false;
    }
    xcb_query_pointer_reply_t* where = nullptr;
    if (pointer && !answer(c, pointerRequest, deadline, nullptr, &where))
        return false;
    const QList<QScreen*> screens = QGuiApplication::screens();
    QStringList names;
    QList<QPoint> origins;
    for (const QScreen* s : screens) {
        names.append(s->name());
        origins.append(s->geometry().topLeft());
    }
    // A monitor Qt has not seen yet has Qt's one factor on X11.
    const qreal fallbackDpr = qApp ? qApp->devicePixelRatio() : 1.0;
    for (Monitor& m : found) {
        // The screens' logical origins are compared with the monitor's native origin, which Qt
        // keeps on X11.
        const int i = match(names, origins, m);
        m.screen = i >= 0 ? screens.at(i) : nullptr;
        m.dpr = m.screen ? m.screen->devicePixelRatio() : fallbackDpr;
        m.geometry = logicalRect(m.native, m.dpr);
    }
    if (pointer) {
        *pointer = toLogical(found, where ? QPoint(where->root_x, where->root_y) : QPoint());
        std::free(where);
    }
    *monitors = found;
    return true;
}

QPoint toLogical(const QList<Monitor>& monitors, const QPoint& native)
{
    for (const Monitor& m : monitors) {
        if (!m.native.contains(native))
            continue;
        // Rounded down (give or take a factor's binary inexactness): rounded,
        // a scaled monitor's last row or column would lie one past its
        // logical rectangle, on no monitor at all.
        const qreal dpr = m.dpr > 0 ? m.dpr : 1.0;
        const QPoint offset = native - m.native.topLeft();
        const QPoint logical = m.geometry.topLeft()
            + QPoint(int(std::floor(offset.x() / dpr + 1e-9)), int(std::floor(offset.y() / dpr + 1e-9)));
        // The clamp below would have no valid range on an empty rectangle.
        if (m.geometry.isEmpty())
            return logical;
        return QPoint(std::clamp(logical.x(), m.geometry.left(), m.geometry.right()),
                      std::clamp(logical.y(), m.geometry.top(), m.geometry.bottom()));
    }
    return native;
}

QList<Monitor> current(int timeoutMs, bool* fromServer)
{
    QList<Monitor> monitors;
    const bool answered = read(timeoutMs, &monitors);
    if (fromServer)
        *fromServer = answered;
    // A stalled server still yields a layout, Qt's.
    return answered ? monitors : ofScreens();
}

int indexOf(const QList<Monitor>& monitors, const Monitor& monitor)
{
    QStringList names;
    QList<QPoint> origins;
    for (const Monitor& m : monitors) {
        names.append(m.name);
        // Here the origins are the monitors' own native ones, matching the monitor's native
        // origin.
        origins.append(m.native.topLeft());
    }
    return match(names, origins, monitor);
}

int at(const QList<Monitor>& monitors, const QPoint& point)
{
    // The first monitor in list order that holds the point wins where monitors overlap.
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (monitors.at(i).geometry.contains(point))
            return int(i);
    }
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (monitors.at(i).primary)
            return int(i);
    }
    return monitors.isEmpty() ? -1 : 0;
}

bool showWhole(const QList<Monitor>& monitors, const QRect& native)
{
    if (monitors.isEmpty())
        return true;
    QRegion unshown(native);
    // Subtracting every monitor's rectangle counts a pixel shown by several monitors once; any
    // remainder is a part no monitor shows.
    for (const Monitor& m : monitors)
        unshown -= m.native;
    return unshown.isEmpty();
}

Monitor underPointer(QPoint* pointer, int timeoutMs)
{
    QList<Monitor> monitors;
    QPoint here;
    // The fallback takes both layout and pointer from Qt, so they always agree with each other.
    if (!read(timeoutMs, &monitors, &here)) {
        monitors = ofScreens();
        here = QCursor::pos();
    }
    if (pointer)
        *pointer = here;
    const int i = at(monitors, here);
    // With no monitors at all the result is a default Monitor, geometry empty.
    return i >= 0 ? monitors.at(i) : Monitor{};
}

namespace {

// The rectangle moved onto the area as far as it fits, its top-left kept on
// the area where it is larger.
QRect keptOn(QRect rect, const QRect& area)
{
    if (area.isEmpty())
        return rect;
    // The left edge is held between area.left and the last position where the rect still fits: a
    // 400-wide rect at x 1700 on 0 to 1919 moves to 1520; a rect wider than the area gets
    // area.left.
    rect.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() - rect.width() + 1)));
    rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() - rect.height() + 1)));
    return rect;
}

} // namespace

QRect centredUnderPointer(const QSize& size)
{
    return centredOn(underPointer().geometry, size);
}

QRect centredOn(const QRect& area, const QSize& size)
{
    QRect rect(QPoint(), size);
    // The centre is that of the area, so a size larger than the area is then pulled back by keptOn
    // to the area's top-left.
    rect.moveCenter(area.center());
    return keptOn(rect, area);
}

QRect popupAtPointer(const QSize& size)
{
    QPoint pointer;
    const QRect area = underPointer(&pointer).geometry;
    QRect rect(pointer, size);
    // Opening leftwards puts the rect's right edge on the pointer's column: width 300 at pointer x
    // 1800 on a 0 to 1919 monitor spans 1501 to 1800.
    if (rect.right() > area.right())
        rect.moveRight(pointer.x());
    if (rect.bottom() > area.bottom())
        rect.moveBottom(pointer.y());
    return keptOn(rect, area);
}

QRect onServer(const QRect& rect, const QScreen* screen, int timeoutMs)
{
    if (!screen)
        return rect;
    for (const Monitor& m : current(timeoutMs)) {
        if (m.screen == screen) {
            // Shifted by how far the server's origin of the screen lies from Qt's, then cut to the
            // monitor; a rect with no overlap becomes the whole monitor.
            const QRect moved = rect.translated(m.geometry.topLeft() - screen->geometry().topLeft());
            return moved.intersects(m.geometry) ? moved.intersected(m.geometry) : m.geometry;
        }
    }
    // A screen the server's layout has no monitor for leaves the rectangle as given.
    return rect;
}

} // namespace X11Monitors
