#include "platform/linux/X11EventFilter.h"

#include <QCoreApplication>

X11EventFilter& X11EventFilter::instance()
{
    static X11EventFilter* filter = new X11EventFilter;
    static bool installed = false;
    // Installed as soon as an application object exists to carry it.
    if (!installed && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(filter);
        installed = true;
    }
    return *filter;
}

int X11EventFilter::addHandler(Handler handler)
{
    const int id = m_nextId++;
    m_handlers.insert(id, std::move(handler));
    return id;
}

void X11EventFilter::removeHandler(int id)
{
    m_handlers.remove(id);
}

bool X11EventFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // A handler may add or remove handlers; walk a copy of the ids.
    const QList<int> ids = m_handlers.keys();
    for (int id : ids) {
        auto it = m_handlers.constFind(id);
        if (it == m_handlers.constEnd())
            continue;
        const Handler handler = it.value();
        if (handler(event))
            return true;
    }
    return false;
}
