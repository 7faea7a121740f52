/*
 * Interns atom names on Qt's X connection and caches the results per connection behind a mutex, so
 * each name costs one round trip.
 */
#include "platform/linux/X11Atoms.h"

#include "platform/linux/X11Connection.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <cstdlib>
#include <cstring>

namespace X11Atoms {

xcb_atom_t atom(const char* name)
{
    static QMutex mutex;
    static QHash<QByteArray, xcb_atom_t> cache;
    static xcb_connection_t* cachedFor = nullptr;

    xcb_connection_t* c = X11::connection();
    if (!c || !name)
        return XCB_ATOM_NONE;
    const QByteArray key(name);
    QMutexLocker lock(&mutex);
    // The cache is cleared when the connection changes, since atoms belong to the server they were
    // interned on.
    if (cachedFor != c) {
        cache.clear();
        cachedFor = c;
    }
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    // only_if_exists is 0, so the server creates the atom when needed. XCB_ATOM_NONE is never
    // cached, so a later call asks again.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (value != XCB_ATOM_NONE)
        cache.insert(key, value);
    return value;
}

} // namespace X11Atoms
