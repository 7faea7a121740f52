#pragma once

#include <QAbstractNativeEventFilter>
#include <QMap>

#include <functional>

#include <xcb/xcb.h>

// The program's one native event filter on Qt's xcb connection. Key grabs
// (X11KeyGrabber) and window watches (X11Window) hang their handlers on it
// instead of installing filters of their own. Main thread only.
class X11EventFilter : public QAbstractNativeEventFilter
{
public:
    // Returns true to keep the event from Qt.
    using Handler = std::function<bool(xcb_generic_event_t*)>;

    // Installed on the application's event dispatcher at the first call.
    static X11EventFilter& instance();

    int addHandler(Handler handler);
    void removeHandler(int id);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    X11EventFilter() = default;
    QMap<int, Handler> m_handlers;
    int m_nextId = 1;
};
