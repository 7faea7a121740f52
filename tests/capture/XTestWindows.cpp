/*
 * Implements the second X client used by the capture tests. The constructor opens its own xcb
 * connection to the default display and picks the display's screen. The first instance made on the
 * main thread becomes the guard: through a queued call, it installs a message handler that checks
 * the server still answers once the picker log line appears. The window, input and grab methods
 * send their requests and then call sync(), so the server has handled them before the test reads
 * anything back. Windows made here are kept in m_windows and destroyed by destroyAll() or the
 * destructor, which also restores the earlier message handler.
 */
#include "XTestWindows.h"

#include "platform/linux/X11Connection.h"
#include "support/XKeycodes.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Long enough for a loaded machine, far shorter than a test's time-out.
constexpr int kServerAnswerMs = 5000;

// guard is the one instance doing the checks, watching records whether watchCaptures is installed,
// and previousHandler is the handler it forwards to and restores.
XTestDesk* guard = nullptr;
bool watching = false;
QtMessageHandler previousHandler = nullptr;

// False before a QCoreApplication exists, so log lines from worker threads are passed on but never
// checked.
bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Sees the program's log line for a shown picker, written once its capture
// has let the server go.
void watchCaptures(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Forwarded first, so the line is still printed or recorded even if the check below aborts.
    if (previousHandler)
        previousHandler(type, context, message);
    if (!guard || !onMainThread() || !message.startsWith(QLatin1String("Application: picker shown")))
        return;
    // Sends GetInputFocus and waits; while the program under test still holds a server grab, no
    // reply comes.
    if (guard->answersWithin(kServerAnswerMs))
        return;
    QTest::qFail(qPrintable(QStringLiteral("the region capture still holds the X server: another client had no "
                                           "answer within %1 ms of the picker being shown")
                                .arg(kServerAnswerMs)),
                 __FILE__, __LINE__);
    // Every later request of the test would wait on the held server.
    std::fflush(stdout);
    // Both streams are flushed because abort() skips normal exit, and the failure message would
    // otherwise stay in a buffer.
    std::fflush(stderr);
    std::abort();
}

} // namespace

XTestDesk::XTestDesk()
{
    int screenNumber = 0;
    // xcb_connect reads the display and fills screenNumber. On failure m_conn stays null, so
    // isOpen() is false, and the other methods then use a null connection.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Advances to the display's screen, stopping early if the setup lists fewer screens.
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    m_conn = c;
    m_screen = it.data;
    // Only the first instance on the main thread guards; later or off-thread instances never
    // install the handler.
    if (!guard && onMainThread()) {
        guard = this;
        // Once the test run is under way: the test library's own handler,
        // installed as it starts, passes nothing on to the one before it.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            // The guard may be destroyed before the queued call runs, and watching keeps the
            // handler from being installed twice.
            if (!guard || watching)
                return;
            watching = true;
            previousHandler = qInstallMessageHandler(&watchCaptures);
        });
    }
}

XTestDesk::~XTestDesk()
{
    if (guard == this && watching) {
        // A handler installed after ours and still in place stays.
        const QtMessageHandler current = qInstallMessageHandler(previousHandler);
        if (current != &watchCaptures)
            qInstallMessageHandler(current);
        watching = false;
    }
    if (guard == this)
        guard = nullptr;
    if (!m_conn)
        return;
    destroyAll();
    xcb_disconnect(m_conn);
}

xcb_window_t XTestDesk::solidWindow(const QRect& rect, QColor colour)
{
    const xcb_window_t w = xcb_generate_id(m_conn);
    // The values follow the mask's bit order: background pixel, then override-redirect. The pixel
    // is the RGB with alpha dropped (Qt::red gives 0xff0000), and override-redirect keeps any
    // window manager from moving the window off rect.
    const quint32 values[] = {colour.rgb() & 0xffffffu, 1};
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, m_screen->root, qint16(rect.x()), qint16(rect.y()),
                      quint16(rect.width()), quint16(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_conn, w);
    m_windows.append(w);
    sync();
    return w;
}

void XTestDesk::setColour(xcb_window_t window, QColor colour)
{
    const quint32 pixel = colour.rgb() & 0xffffffu;
    xcb_change_window_attributes(m_conn, window, XCB_CW_BACK_PIXEL, &pixel);
    // A zero width and height clear the area to the window's edges, repainting it with the new
    // background at once rather than at the next exposure.
    xcb_clear_area(m_conn, 0, window, 0, 0, 0, 0);
    sync();
}

void XTestDesk::destroyWindow(xcb_window_t window)
{
    xcb_destroy_window(m_conn, window);
    // Removed from the list so destroyAll() does not destroy it again; a window not in the list is
    // simply left out.
    m_windows.removeAll(window);
    sync();
}

void XTestDesk::moveWindow(xcb_window_t window, const QPoint& rootPos)
{
    // The values follow the mask's order, X before Y.
    const uint32_t where[] = {uint32_t(rootPos.x()), uint32_t(rootPos.y())};
    xcb_configure_window(m_conn, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, where);
    sync();
}

void XTestDesk::destroyAll()
{
    for (xcb_window_t w : m_windows)
        xcb_destroy_window(m_conn, w);
    m_windows.clear();
    sync();
}

QList<QRect> XTestDesk::monitors()
{
    QList<QRect> out;
    // The final 1 asks for active monitors only; a failed request gives an empty list.
    auto* reply = xcb_randr_get_monitors_reply(m_conn, xcb_randr_get_monitors(m_conn, m_screen->root, 1), nullptr);
    if (!reply)
        return out;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it))
        out.append(QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    std::free(reply);
    return out;
}

QImage XTestDesk::rootImage()
{
    // The root's size now: the setup's is that of when this client connected.
    auto* geometry = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, m_screen->root), nullptr);
    if (!geometry)
        return {};
    const int w = geometry->width;
    const int h = geometry->height;
    std::free(geometry);
    auto* reply = xcb_get_image_reply(
        m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root, 0, 0, quint16(w), quint16(h), ~0u),
        nullptr);
    if (!reply)
        return {};
    // Bytes per row come from the reply length divided by the rows; for example 1920x1080 at 32
    // bits is 7680. Fewer than w*4 bytes per row cannot hold RGB32, so the result is a null image.
    // copy() detaches the image from the reply buffer, which is freed next.
    const int stride = h > 0 ? int(xcb_get_image_data_length(reply) / h) : 0;
    QImage image = stride >= w * 4 ? QImage(xcb_get_image_data(reply), w, h, stride, QImage::Format_RGB32).copy()
                                   : QImage();
    std::free(reply);
    return image;
}

QRect XTestDesk::rootRect(xcb_window_t window)
{
    // If either reply is missing the result is an empty QRect; std::free accepts the null pointer.
    auto* geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr);
    auto* at = xcb_translate_coordinates_reply(
        m_conn, xcb_translate_coordinates(m_conn, window, m_screen->root, 0, 0), nullptr);
    QRect rect;
    if (geo && at)
        rect = QRect(at->dst_x, at->dst_y, geo->width, geo->height);
    std::free(geo);
    std::free(at);
    return rect;
}

void XTestDesk::grabServer()
{
    // Until ungrabServer(), the server handles no other client's requests, so the program under
    // test blocks on its next round trip.
    xcb_grab_server(m_conn);
    sync();
}

void XTestDesk::ungrabServer()
{
    xcb_ungrab_server(m_conn);
    sync();
}

void XTestDesk::fake(quint8 type, quint8 detail, const QPoint& pos)
{
    // XCB_CURRENT_TIME plays the event at once, and the sync after it means each faked event is
    // handled before the next call.
    xcb_test_fake_input(m_conn, type, detail, XCB_CURRENT_TIME, m_screen->root, qint16(pos.x()), qint16(pos.y()), 0);
    sync();
}

void XTestDesk::moveTo(const QPoint& rootPos)
{
    // With detail 0, XTEST treats the motion as absolute, so rootPos is a root-window position,
    // not an offset.
    fake(XCB_MOTION_NOTIFY, 0, rootPos);
}

void XTestDesk::press(int button)
{
    fake(XCB_BUTTON_PRESS, quint8(button));
}

void XTestDesk::release(int button)
{
    fake(XCB_BUTTON_RELEASE, quint8(button));
}

quint8 XTestDesk::keycodeFor(quint32 keysym)
{
    return xKeycodeFor(m_conn, keysym);
}

void XTestDesk::tapKeysym(quint32 keysym)
{
    // Keycode 0 means the keysym has no key in the current map, so nothing is sent.
    const quint8 code = keycodeFor(keysym);
    if (!code)
        return;
    fake(XCB_KEY_PRESS, code);
    fake(XCB_KEY_RELEASE, code);
}

void XTestDesk::sync()
{
    // GetInputFocus is a small request with a reply; the server answers in order, so by the reply
    // every earlier request has been handled.
    std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
}

bool XTestDesk::answersWithin(int ms)
{
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Unlike sync(), this waits at most ms. An error on the connection also counts as no answer.
    const bool answered = X11::waitForReply(m_conn, xcb_get_input_focus(m_conn).sequence, ms, &reply, &error);
    std::free(reply);
    std::free(error);
    return answered && !xcb_connection_has_error(m_conn);
}
