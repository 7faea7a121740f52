#include "capture/ScreenCaptureBackend.h"

#include "capture/RoundAway.h"
#include "platform/linux/X11Connection.h"
#include "platform/mac/MacPermissions.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtEndian>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Shared by one captureRegion call and its worker. Whoever wins `done` is the
// only writer of image and error. The mutex keeps `loop` valid while a
// winner posts its quit, so the waiting side can end its loop for any reason
// (an application quit included) and a late answer never reaches a dead loop.
struct CaptureState
{
    QMutex mutex;
    QEventLoop* loop = nullptr;
    QImage image;
    QString error;
    std::atomic<bool> done{false};
};
using StatePtr = std::shared_ptr<CaptureState>;

void deliver(const StatePtr& state, QImage image, const QString& code)
{
    if (state->done.exchange(true, std::memory_order_acq_rel))
        return;
    QMutexLocker lock(&state->mutex);
    state->image = std::move(image);
    state->error = code;
    if (state->loop)
        QMetaObject::invokeMethod(state->loop, "quit", Qt::QueuedConnection);
}

using Capture::roundAway;

// What Qt knows of a screen, read on the main thread before the worker starts.
struct ScreenHint
{
    QString name;
    QRect geometry;
    qreal dpr = 0;
};

// A monitor as the X server reports it.
struct Display
{
    QString id;
    QRect native;  // root-window pixels
    QRect frame;   // global logical coordinates
    double screenFactor = 0;  // Qt's device pixel ratio, 0 without a Qt screen
};

struct Root
{
    xcb_window_t window = 0;
    QRect rect; // asked at each capture: the setup's size is that of the connection's start
    uint8_t depth = 0;
    uint8_t bitsPerPixel = 0;
    bool trueColorRgb = false;
    bool msbFirst = false;
};

bool findRoot(xcb_connection_t* c, int screenNumber, Root* root)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!setup)
        return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return false;
    const xcb_screen_t* s = it.data;
    root->window = s->root;
    root->depth = s->root_depth;
    root->msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == s->root_depth)
            root->bitsPerPixel = f.data->bits_per_pixel;
    }
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d)) {
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != s->root_visual)
                continue;
            root->trueColorRgb = (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR
                                  || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR)
                && v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        }
    }
    return true;
}

// The worker's round trips, each bounded by what is left of the capture's
// time limit and given up as soon as the caller has stopped waiting (its
// time-out or a quit): a server held by another client's grab keeps neither
// the worker nor, at quit, the pool that joins it.
class Replies
{
public:
    Replies(xcb_connection_t* c, int timeoutMs, const std::atomic<bool>* abandoned)
        : c(c), deadline(timeoutMs), abandoned(abandoned)
    {
    }

    // Null with gaveUp() set when the server did not answer in time.
    template <typename Reply>
    Reply* wait(unsigned int sequence, xcb_generic_error_t** error = nullptr)
    {
        void* reply = nullptr;
        xcb_generic_error_t* err = nullptr;
        if (m_gaveUp || !X11::waitForReply(c, sequence, int(std::max<qint64>(0, deadline.remainingTime())), &reply,
                                           &err, abandoned)) {
            if (m_gaveUp)
                xcb_discard_reply(c, sequence);
            m_gaveUp = true;
            return nullptr;
        }
        if (error)
            *error = err;
        else
            std::free(err);
        return static_cast<Reply*>(reply);
    }
    bool gaveUp() const { return m_gaveUp; }

private:
    xcb_connection_t* c;
    QDeadlineTimer deadline;
    const std::atomic<bool>* abandoned;
    bool m_gaveUp = false;
};

QString noAnswer()
{
    return QStringLiteral("the X server did not answer in time");
}

// The stand-in for the shareable content: the server's active RandR monitors
// in the server's order, each given the logical frame Qt uses for it.
bool queryDisplays(xcb_connection_t* c, Replies& replies, Root& root, const QList<ScreenHint>& screens,
                   QList<Display>* displays, QString* failure)
{
    QList<Display> found;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    const unsigned int geometryRequest = xcb_get_geometry(c, root.window).sequence;
    const bool askMonitors = randr && randr->present;
    const unsigned int monitorsRequest = askMonitors ? xcb_randr_get_monitors(c, root.window, 1).sequence : 0;
    if (auto* geometry = replies.wait<xcb_get_geometry_reply_t>(geometryRequest)) {
        root.rect = QRect(0, 0, geometry->width, geometry->height);
        std::free(geometry);
    }
    xcb_randr_get_monitors_reply_t* monitors =
        askMonitors ? replies.wait<xcb_randr_get_monitors_reply_t>(monitorsRequest) : nullptr;
    if (monitors) {
        QList<unsigned int> names;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            const xcb_randr_monitor_info_t* m = it.data;
            names.append(xcb_get_atom_name(c, m->name).sequence);
            Display d;
            d.native = QRect(m->x, m->y, m->width, m->height);
            found.append(d);
        }
        std::free(monitors);
        for (int i = 0; i < names.size(); ++i) {
            if (auto* name = replies.wait<xcb_get_atom_name_reply_t>(names.at(i))) {
                found[i].id = QString::fromLatin1(xcb_get_atom_name_name(name),
                                                  xcb_get_atom_name_name_length(name));
                std::free(name);
            }
        }
    } else {
        // A server without RandR 1.5 shows one display: the whole root window.
        Display d;
        d.id = QStringLiteral("root");
        d.native = root.rect;
        found.append(d);
    }
    if (replies.gaveUp()) {
        *failure = noAnswer();
        return false;
    }
    if (xcb_connection_has_error(c)) {
        *failure = QStringLiteral("X connection error %1").arg(xcb_connection_has_error(c));
        return false;
    }

    for (Display& d : found) {
        const ScreenHint* match = nullptr;
        for (const ScreenHint& s : screens) {
            if (!d.id.isEmpty() && s.name == d.id) {
                match = &s;
                break;
            }
        }
        // Qt keeps a screen's native origin as its logical origin.
        if (!match) {
            for (const ScreenHint& s : screens) {
                if (s.geometry.topLeft() == d.native.topLeft()) {
                    match = &s;
                    break;
                }
            }
        }
        d.frame = match ? match->geometry : d.native;
        d.screenFactor = match ? match->dpr : 0;
    }
    *displays = found;
    return true;
}

void forceOpaqueRows(uchar* bits, qsizetype stride, int width, int y0, int y1, bool swapBytes)
{
    for (int y = y0; y < y1; ++y) {
        auto* px = reinterpret_cast<quint32*>(bits + y * stride);
        if (swapBytes) {
            for (int x = 0; x < width; ++x)
                px[x] = qbswap(px[x]) | 0xff000000u;
            continue;
        }
        // Blocks of a fixed length, so the compiler turns them into vector ORs.
        constexpr int Block = 16;
        int x = 0;
        for (; x + Block <= width; x += Block) {
            for (int k = 0; k < Block; ++k)
                px[x + k] |= 0xff000000u;
        }
        for (; x < width; ++x)
            px[x] |= 0xff000000u;
    }
}

// A full screen is tens of megabytes and one core cannot use all the memory
// bandwidth, so a large image is split into bands over a few threads.
void forceOpaque(QImage& image, bool swapBytes)
{
    constexpr qsizetype MinBandBytes = 4 << 20;
    constexpr qsizetype MaxBands = 4;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int w = image.width();
    const int h = image.height();
    const int bands = int(std::clamp(image.sizeInBytes() / MinBandBytes, qsizetype(1), MaxBands));
    const auto bandStart = [&](int i) { return int(qint64(h) * i / bands); };
    std::vector<std::thread> helpers;
    int firstUnhelped = bands;
    for (int i = 1; i < bands; ++i) {
        try {
            helpers.emplace_back(forceOpaqueRows, bits, stride, w, bandStart(i), bandStart(i + 1), swapBytes);
        } catch (const std::system_error&) {
            firstUnhelped = i;
            break;
        }
    }
    forceOpaqueRows(bits, stride, w, 0, bandStart(1), swapBytes);
    forceOpaqueRows(bits, stride, w, bandStart(firstUnhelped), h, swapBytes);
    for (std::thread& t : helpers)
        t.join();
}

void runCapture(const StatePtr& state, xcb_connection_t* c, int screenNumber, const QRect& globalRect,
                const QList<ScreenHint>& screens, QThread* mainThread, bool callerOnMain, bool appActive,
                int timeoutMs)
{
    const bool onMain = QThread::currentThread() == mainThread;
    // The preflight is an X round trip here: read on this thread, a stalled
    // server cannot hold the caller past its time limit.
    qInfo() << "ScreenCaptureBackend: captureRegion" << globalRect << " mainThread=" << callerOnMain
            << " preflight=" << MacPermissions::hasScreenRecording() << " appActive=" << appActive;

    Replies replies(c, timeoutMs, &state->done);
    Root root;
    QList<Display> displays;
    QString failure;
    if (xcb_connection_has_error(c))
        failure = QStringLiteral("X connection error %1").arg(xcb_connection_has_error(c));
    else if (!findRoot(c, screenNumber, &root))
        failure = QStringLiteral("no X screen %1").arg(screenNumber);
    else
        queryDisplays(c, replies, root, screens, &displays, &failure);
    qInfo() << "ScreenCaptureBackend: getShareableContent" << " displays=" << (failure.isEmpty() ? displays.size() : -1)
            << " error=" << failure << " mainThread=" << onMain;
    if (!failure.isEmpty()) {
        qWarning() << "ScreenCaptureBackend: getShareableContent failed" << failure;
        deliver(state, {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }

    const QPoint centre = globalRect.center();
    const Display* chosen = nullptr;
    for (const Display& d : displays) {
        if (d.frame.contains(centre)) {
            chosen = &d;
            break;
        }
    }
    if (!chosen && !displays.isEmpty())
        chosen = &displays.first();
    if (!chosen) {
        qWarning() << "ScreenCaptureBackend: no display for rect" << globalRect;
        deliver(state, {}, QStringLiteral("SCREEN_CAPTURE_BLOCKED"));
        return;
    }
    const Display& display = *chosen;
    qInfo() << "ScreenCaptureBackend: matched display" << display.id << display.frame;

    // Windows of this program cannot be left out of an X11 root image without
    // a compositor; callers hide their own windows before capturing.
    const QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        qWarning() << "ScreenCaptureBackend: main bundle id empty";
    else
        qInfo() << "ScreenCaptureBackend: exclude apps=" << 0 << " bundle=" << app;

    // The server's own pixels per point of this display come first; Qt's
    // device pixel ratio stands behind them.
    const double filterScale = display.frame.width() > 0
        ? double(display.native.width()) / double(display.frame.width())
        : 0.0;
    qInfo() << "ScreenCaptureBackend: NSScreen match displayID=" << display.id << " backingScaleFactor="
            << display.screenFactor << " frame=" << display.frame.size();
    qInfo() << "ScreenCaptureBackend: pixelScale filter.pointPixelScale=" << filterScale
            << " backingScaleFactor=" << display.screenFactor << " display.width/frame=" << filterScale
            << " display.width=" << display.native.width() << " display.height=" << display.native.height()
            << " frame=" << display.frame.size() << " displayID=" << display.id;
    double scale = filterScale;
    if (scale <= 0) {
        if (display.screenFactor > 0) {
            scale = display.screenFactor;
            qWarning() << "ScreenCaptureBackend: pointPixelScale missing, using backingScaleFactor=" << scale;
        } else {
            scale = 1.0;
            qWarning() << "ScreenCaptureBackend: no pixel scale, using 1";
        }
    }

    const QRect source = QRect(globalRect.left() - display.frame.x(), globalRect.top() - display.frame.y(),
                               globalRect.width(), globalRect.height())
                             .intersected(QRect(0, 0, display.frame.width(), display.frame.height()));
    const int outWidth = roundAway(scale * source.width());
    const int outHeight = roundAway(scale * source.height());
    qInfo() << "ScreenCaptureBackend: SCScreenshotManager source=" << source << " scale=" << scale
            << " out=" << QSize(outWidth, outHeight) << " displayPoints=" << display.native.size()
            << " filter.contentRect=" << display.frame.size() << " filter.pointPixelScale=" << filterScale
            << " mainThread=" << onMain;

    const QRect pixels = QRect(display.native.x() + roundAway(scale * source.x()),
                               display.native.y() + roundAway(scale * source.y()), outWidth, outHeight)
                             .intersected(display.native)
                             .intersected(root.rect);
    const QSize requested(outWidth, outHeight);
    auto completion = [&](bool hasImage, const QSize& got, const QString& err) {
        qInfo() << "ScreenCaptureBackend: captureImage completion" << " hasImage=" << hasImage << " cg=" << got
                << " requested=" << requested << " scale=" << scale << " error=" << err << " mainThread=" << onMain;
    };
    if (source.isEmpty() || pixels.isEmpty()) {
        completion(false, QSize(0, 0), QStringLiteral("empty source rect"));
        deliver(state, {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    if ((root.depth != 24 && root.depth != 32) || root.bitsPerPixel != 32 || !root.trueColorRgb) {
        completion(false, QSize(0, 0), QString());
        qWarning() << "ScreenCaptureBackend: CGBitmapContextCreate failed" << "depth=" << root.depth
                   << "bpp=" << root.bitsPerPixel << "rgb=" << root.trueColorRgb;
        deliver(state, {}, QString());
        return;
    }

    xcb_generic_error_t* xerr = nullptr;
    xcb_get_image_reply_t* reply = replies.wait<xcb_get_image_reply_t>(
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root.window, qint16(pixels.x()), qint16(pixels.y()),
                      quint16(pixels.width()), quint16(pixels.height()), ~0u)
            .sequence,
        &xerr);
    if (!reply) {
        const QString err = replies.gaveUp() ? noAnswer()
            : xerr                           ? QStringLiteral("X error %1").arg(xerr->error_code)
                                             : QStringLiteral("X connection error %1").arg(xcb_connection_has_error(c));
        std::free(xerr);
        completion(false, QSize(0, 0), err);
        deliver(state, {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    completion(true, pixels.size(), QString());

    const int w = pixels.width();
    const int h = pixels.height();
    const qsizetype length = xcb_get_image_data_length(reply);
    const qsizetype stride = h > 0 ? length / h : 0;
    if (reply->depth != root.depth || stride < qsizetype(w) * 4) {
        qWarning() << "ScreenCaptureBackend: CGBitmapContextCreate failed" << "depth=" << reply->depth
                   << "bytes=" << length;
        std::free(reply);
        deliver(state, {}, QString());
        return;
    }
    // The reply's own buffer becomes the image's: no copy of the pixels.
    QImage image(xcb_get_image_data(reply), w, h, stride, QImage::Format_ARGB32_Premultiplied,
                 [](void* r) { std::free(r); }, reply);
    const bool hostMsb = QSysInfo::ByteOrder == QSysInfo::BigEndian;
    forceOpaque(image, root.msbFirst != hostMsb);
    qInfo() << "ScreenCaptureBackend: imageFromCg" << image.size() << "bpc=" << 8 << "bpp=" << root.bitsPerPixel;
    deliver(state, std::move(image), QString());
}

// Capture workers live in a pool owned by the application object, so they are
// joined before Qt closes the X connection they use.
QThreadPool* capturePool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setObjectName(QStringLiteral("ScreenCaptureBackend"));
        pool->setMaxThreadCount(4);
    }
    return pool;
}

} // namespace

ScreenCaptureBackend::ScreenCaptureBackend(int timeoutMs)
    : m_timeoutMs(timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs)
{
}

QImage ScreenCaptureBackend::captureRegion(const QRect& globalRect, QString* error)
{
    QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    const bool callerOnMain = QThread::currentThread() == mainThread;
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;

    auto state = std::make_shared<CaptureState>();
    QEventLoop loop;
    {
        QMutexLocker lock(&state->mutex);
        state->loop = &loop;
    }

    xcb_connection_t* connection = X11::connection();
    if (!connection) {
        qInfo() << "ScreenCaptureBackend: captureRegion" << globalRect << " mainThread=" << callerOnMain
                << " preflight=" << false << " appActive=" << appActive;
        qInfo() << "ScreenCaptureBackend: getShareableContent" << " displays=" << -1
                << " error=" << "no X11 connection" << " mainThread=" << true;
        qWarning() << "ScreenCaptureBackend: getShareableContent failed" << "no X11 connection";
        deliver(state, {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
    } else {
        QList<ScreenHint> screens;
        for (QScreen* s : QGuiApplication::screens())
            screens.append({s->name(), s->geometry(), s->devicePixelRatio()});
        int screenNumber = 0;
        char* host = nullptr;
        int displayNumber = 0;
        if (!xcb_parse_display(nullptr, &host, &displayNumber, &screenNumber))
            screenNumber = 0;
        std::free(host);
        const QRect rect = globalRect;
        const int timeoutMs = m_timeoutMs;
        capturePool()->start(
            [state, connection, screenNumber, rect, screens, mainThread, callerOnMain, appActive, timeoutMs] {
                runCapture(state, connection, screenNumber, rect, screens, mainThread, callerOnMain, appActive,
                           timeoutMs);
            });
    }

    const int timeoutMs = m_timeoutMs;
    QTimer::singleShot(timeoutMs, Qt::CoarseTimer, &loop, [state, &loop, timeoutMs] {
        if (state->done.exchange(true, std::memory_order_acq_rel))
            return;
        {
            QMutexLocker lock(&state->mutex);
            state->error = QStringLiteral("SCREEN_RECORDING_DENIED");
        }
        qWarning() << "ScreenCaptureBackend: capture timed out after 10s" << "timeoutMs=" << timeoutMs;
        loop.quit();
    });

    loop.exec(QEventLoop::AllEvents);

    QImage image;
    QString code;
    {
        QMutexLocker lock(&state->mutex);
        state->loop = nullptr;
    }
    if (!state->done.exchange(true, std::memory_order_acq_rel)) {
        // The loop ended with no answer and no timeout (an application quit
        // ends every loop): report a failure rather than nothing.
        qWarning() << "ScreenCaptureBackend: capture interrupted before an answer rect=" << globalRect;
    }
    {
        // Taken, not copied: the timeout's single-shot timer holds the state
        // until it fires, and with it would hold the whole frame for 10 s.
        QMutexLocker lock(&state->mutex);
        image = std::exchange(state->image, QImage());
        code = state->error;
    }

    if (!image.isNull()) {
        qInfo() << "ScreenCaptureBackend: captured" << image.width() << image.height() << " format="
                << image.format() << " acceptDarkFrame=1";
        return image;
    }
    if (code.isEmpty())
        code = QStringLiteral("SCREEN_RECORDING_DENIED");
    if (error)
        *error = code;
    qWarning() << "ScreenCaptureBackend: empty image code=" << code;
    return {};
}
