#include "platform/linux/X11Monitors.h"

#include "platform/linux/X11Connection.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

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
    const bool answered = X11::waitForReply(c, sequence, int(std::max<qint64>(0, deadline.remainingTime())), &data,
                                            &error, abandoned);
    std::free(error);
    *reply = static_cast<Reply*>(data);
    return answered && !xcb_connection_has_error(c);
}

int roundedSize(int pixels, qreal dpr)
{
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
    const unsigned int monitorsRequest = askMonitors ? xcb_randr_get_monitors(c, root, 1).sequence : 0;
    xcb_get_geometry_reply_t* geometry = nullptr;
    if (!answer(c, geometryRequest, deadline, abandoned, &geometry)) {
        if (askMonitors)
            xcb_discard_reply(c, monitorsRequest);
        return false;
    }
    if (geometry)
        *rootRect = QRect(0, 0, geometry->width, geometry->height);
    std::free(geometry);

    xcb_randr_get_monitors_reply_t* reply = nullptr;
    if (askMonitors && !answer(c, monitorsRequest, deadline, abandoned, &reply))
        return false;
    QList<Monitor> found;
    if (!reply) {
        // A server without RandR 1.5 shows one display: the whole root window.
        found.append(Monitor{QStringLiteral("root"), *rootRect, {}, 1, nullptr});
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
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
            atoms.append(it.data->name);
            const auto known = knownNames.constFind(it.data->name);
            asked.append(known == knownNames.cend() ? xcb_get_atom_name(c, it.data->name).sequence : 0);
            found.append(Monitor{known == knownNames.cend() ? QString() : *known,
                                 QRect(it.data->x, it.data->y, it.data->width, it.data->height), {}, 1, nullptr});
        }
    }
    std::free(reply);
    bool answered = true;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        if (!asked.at(i))
            continue;
        if (!answered) {
            xcb_discard_reply(c, asked.at(i));
            continue;
        }
        xcb_get_atom_name_reply_t* name = nullptr;
        answered = answer(c, asked.at(i), deadline, abandoned, &name);
        if (name) {
            found[i].name = QString::fromLatin1(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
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
        m.native = QRect(m.geometry.topLeft(), QSize(int(std::lround(m.geometry.width() * m.dpr)),
                                                     int(std::lround(m.geometry.height() * m.dpr))));
        m.screen = s;
        out.append(m);
    }
    return out;
}

QList<Monitor> current(int timeoutMs, bool* fromServer)
{
    xcb_connection_t* c = X11::connection();
    QRect root;
    QList<Monitor> monitors;
    const bool answered = c && query(c, X11::rootWindow(), timeoutMs, &root, &monitors, nullptr);
    if (fromServer)
        *fromServer = answered;
    if (!answered)
        return ofScreens();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QStringList names;
    QList<QPoint> origins;
    for (const QScreen* s : screens) {
        names.append(s->name());
        origins.append(s->geometry().topLeft());
    }
    // A monitor Qt has not seen yet has Qt's one factor on X11.
    const qreal fallbackDpr = qApp ? qApp->devicePixelRatio() : 1.0;
    for (Monitor& m : monitors) {
        const int i = match(names, origins, m);
        m.screen = i >= 0 ? screens.at(i) : nullptr;
        m.dpr = m.screen ? m.screen->devicePixelRatio() : fallbackDpr;
        m.geometry = logicalRect(m.native, m.dpr);
    }
    return monitors;
}

QRect onServer(const QRect& rect, const QScreen* screen, int timeoutMs)
{
    if (!screen)
        return rect;
    for (const Monitor& m : current(timeoutMs)) {
        if (m.screen == screen) {
            const QRect moved = rect.translated(m.geometry.topLeft() - screen->geometry().topLeft());
            return moved.intersects(m.geometry) ? moved.intersected(m.geometry) : m.geometry;
        }
    }
    return rect;
}

} // namespace X11Monitors
