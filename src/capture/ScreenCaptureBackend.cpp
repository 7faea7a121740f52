#include "capture/ScreenCaptureBackend.h"

#include "capture/RoundAway.h"
#include "platform/linux/ResidentPages.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Monitors.h"
#include "platform/linux/X11ServerGrab.h"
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
#include <QWaitCondition>
#include <QtEndian>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The caller's wait, shared by the workers of one call. The mutex keeps
// `loop` valid while the last worker posts its quit, so the waiting side can
// end its loop for any reason (an application quit included) and a late
// answer never reaches a dead loop. Without a loop (the server is held) the
// caller waits on `finished`.
struct Waiter
{
    QMutex mutex;
    QWaitCondition finished;
    QEventLoop* loop = nullptr;
    std::atomic<int> pending{0};
    // The preflight, asked by the first worker for all of them: on a stalled
    // server each ask is one more wait.
    std::once_flag preflightOnce;
    bool preflight = false;
};

// One rectangle's result. Whoever wins `done` is the only writer of image
// and error, under the waiter's mutex.
struct CaptureState
{
    explicit CaptureState(std::shared_ptr<Waiter> waiter) : waiter(std::move(waiter)) {}
    const std::shared_ptr<Waiter> waiter;
    QImage image;
    QString error;
    std::atomic<bool> done{false};
};
using StatePtr = std::shared_ptr<CaptureState>;

void deliver(const StatePtr& state, QImage image, const QString& code)
{
    if (state->done.exchange(true, std::memory_order_acq_rel))
        return;
    Waiter& waiter = *state->waiter;
    QMutexLocker lock(&waiter.mutex);
    state->image = std::move(image);
    state->error = code;
    if (waiter.pending.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    waiter.finished.wakeAll();
    if (waiter.loop)
        QMetaObject::invokeMethod(waiter.loop, "quit", Qt::QueuedConnection);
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
    int remainingMs() const { return m_gaveUp ? 0 : int(std::max<qint64>(0, deadline.remainingTime())); }
    const std::atomic<bool>* abandonedFlag() const { return abandoned; }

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
// in the server's order, each given the logical frame Qt makes for it where
// the server shows it now (Qt may still keep an old position).
bool queryDisplays(xcb_connection_t* c, Replies& replies, Root& root, const QList<ScreenHint>& screens,
                   QList<Display>* displays, QString* failure)
{
    QList<X11Monitors::Monitor> monitors;
    if (!X11Monitors::query(c, root.window, replies.remainingMs(), &root.rect, &monitors, replies.abandonedFlag())) {
        *failure = xcb_connection_has_error(c)
            ? QStringLiteral("X connection error %1").arg(xcb_connection_has_error(c))
            : noAnswer();
        return false;
    }
    QStringList names;
    QList<QPoint> origins;
    for (const ScreenHint& s : screens) {
        names.append(s.name);
        origins.append(s.geometry.topLeft());
    }
    QList<Display> found;
    for (const X11Monitors::Monitor& m : monitors) {
        const int i = X11Monitors::match(names, origins, m);
        Display d;
        d.id = m.name;
        d.native = m.native;
        d.screenFactor = i >= 0 ? screens.at(i).dpr : 0;
        d.frame = X11Monitors::logicalRect(m.native, i >= 0 ? screens.at(i).dpr : 1.0);
        found.append(d);
    }
    *displays = found;
    return true;
}

struct FrameMemory
{
    void* address;
    size_t length;
};

void releaseFrameMemory(void* info)
{
    auto* memory = static_cast<FrameMemory*>(info);
    ResidentPages::release(memory->address, memory->length);
    delete memory;
}

// An image for one frame in memory of its own, resident before the first
// pixel arrives; the memory leaves with the image.
QImage frameImage(int width, int height)
{
    const qsizetype stride = qsizetype(width) * 4;
    const size_t length = size_t(stride) * size_t(height);
    void* address = ResidentPages::allocate(length);
    if (!address)
        return {};
    return QImage(static_cast<uchar*>(address), width, height, stride, QImage::Format_ARGB32_Premultiplied,
                  releaseFrameMemory, new FrameMemory{address, length});
}

// Rows of the server's pixels into the frame, opaque on the way: the byte
// a 24-bit visual leaves as padding is alpha in the image.
void copyOpaqueRows(const uchar* from, qsizetype fromStride, uchar* to, qsizetype toStride, int width, int rows,
                    bool swapBytes)
{
    for (int y = 0; y < rows; ++y) {
        const auto* src = reinterpret_cast<const quint32*>(from + y * fromStride);
        auto* dst = reinterpret_cast<quint32*>(to + y * toStride);
        if (swapBytes) {
            for (int x = 0; x < width; ++x)
                dst[x] = qbswap(src[x]) | 0xff000000u;
            continue;
        }
        // Blocks of a fixed length, so the compiler turns them into vector ORs.
        constexpr int Block = 16;
        int x = 0;
        for (; x + Block <= width; x += Block) {
            for (int k = 0; k < Block; ++k)
                dst[x + k] = src[x + k] | 0xff000000u;
        }
        for (; x < width; ++x)
            dst[x] = src[x] | 0xff000000u;
    }
}

// The server's own error or the connection's, for the log.
QString xFailure(xcb_connection_t* c, const xcb_generic_error_t* e)
{
    return e ? QStringLiteral("X error %1").arg(e->error_code)
             : QStringLiteral("X connection error %1").arg(xcb_connection_has_error(c));
}

// A frame is read in bands of rows, each copied into the frame as it
// arrives: the transfer never needs a buffer the size of the frame.
struct Bands
{
    Bands(const QRect& pixels, qsizetype bandBytes)
        : rows(int(std::max<qsizetype>(1, bandBytes / (qsizetype(pixels.width()) * 4))))
        , count((pixels.height() + rows - 1) / rows)
        , pixels(pixels)
    {
    }
    int top(int band) const { return band * rows; }
    int height(int band) const { return std::min(rows, pixels.height() - top(band)); }

    const int rows;
    const int count;
    const QRect pixels;
};

// Through the connection's socket. Null with *err set when the server
// refused a request; null with *err empty when its answer cannot be read as
// the root's pixels.
QImage socketImage(xcb_connection_t* c, Replies& replies, const Root& root, const QRect& pixels, bool swapBytes,
                   QString* err)
{
    // Replies this small come from memory the allocator reuses, not from a
    // fresh mapping each; a few in flight keep the server busy meanwhile.
    constexpr qsizetype BandBytes = 120 * 1024;
    constexpr int InFlight = 4;
    const Bands bands(pixels, BandBytes);
    std::vector<xcb_get_image_cookie_t> cookies(size_t(bands.count));
    int sent = 0;
    const auto request = [&] {
        cookies[size_t(sent)] = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root.window, qint16(pixels.x()),
                                              qint16(pixels.y() + bands.top(sent)), quint16(pixels.width()),
                                              quint16(bands.height(sent)), ~0u);
        ++sent;
    };
    const auto discardFrom = [&](int band) {
        for (int i = band; i < sent; ++i)
            xcb_discard_reply(c, cookies[size_t(i)].sequence);
    };
    while (sent < bands.count && sent < InFlight)
        request();
    xcb_flush(c);
    // Made while the server answers the first bands.
    QImage image = frameImage(pixels.width(), pixels.height());
    if (image.isNull()) {
        discardFrom(0);
        qWarning() << "ScreenCaptureBackend: CGBitmapContextCreate failed" << "no memory for" << pixels.size();
        return {};
    }
    for (int i = 0; i < bands.count; ++i) {
        xcb_generic_error_t* xerr = nullptr;
        xcb_get_image_reply_t* reply = replies.wait<xcb_get_image_reply_t>(cookies[size_t(i)].sequence, &xerr);
        if (sent < bands.count && !replies.gaveUp()) {
            request();
            xcb_flush(c);
        }
        if (!reply) {
            *err = xFailure(c, xerr);
            std::free(xerr);
            discardFrom(i + 1);
            return {};
        }
        const int rows = bands.height(i);
        const qsizetype length = xcb_get_image_data_length(reply);
        const qsizetype stride = length / rows;
        if (reply->depth != root.depth || stride < qsizetype(pixels.width()) * 4) {
            qWarning() << "ScreenCaptureBackend: CGBitmapContextCreate failed" << "depth=" << reply->depth
                       << "bytes=" << length;
            std::free(reply);
            discardFrom(i + 1);
            return {};
        }
        copyOpaqueRows(xcb_get_image_data(reply), stride, image.scanLine(bands.top(i)), image.bytesPerLine(),
                       pixels.width(), rows, swapBytes);
        std::free(reply);
    }
    return image;
}

// Through memory shared with the server (MIT-SHM): the server writes each
// band straight into a small segment of two halves, one filling while the
// other is copied out, so no pixel passes the socket. The segment is small
// because the server's first write to each of its pages costs a fault.
// Null, with the reason, where the server has no MIT-SHM that takes a
// descriptor, is not on this machine, or refuses the segment.
QImage sharedMemoryImage(xcb_connection_t* c, Replies& replies, const Root& root, const QRect& pixels, bool swapBytes,
                         QString* why)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) {
        *why = QStringLiteral("no MIT-SHM");
        return {};
    }
    sockaddr_storage addr{};
    socklen_t addrLength = sizeof addr;
    if (getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&addr), &addrLength) != 0
        || addr.ss_family != AF_UNIX) {
        *why = QStringLiteral("server not on a local socket");
        return {};
    }
    auto* version = replies.wait<xcb_shm_query_version_reply_t>(xcb_shm_query_version(c).sequence);
    const bool takesDescriptor = version
        && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    if (!takesDescriptor) {
        *why = QStringLiteral("MIT-SHM before 1.2");
        return {};
    }

    constexpr qsizetype HalfBytes = 256 * 1024;
    const Bands bands(pixels, HalfBytes);
    const size_t half = size_t(bands.rows) * size_t(pixels.width()) * 4;
    const size_t length = 2 * half;
    const int fd = memfd_create("tavrinel-capture", MFD_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("memfd_create failed errno=%1").arg(errno);
        return {};
    }
    void* segmentMemory = MAP_FAILED;
    if (ftruncate(fd, off_t(length)) == 0)
        segmentMemory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (segmentMemory == MAP_FAILED) {
        *why = QStringLiteral("no memory for %1 bytes errno=%2").arg(length).arg(errno);
        close(fd);
        return {};
    }
    const auto* segmentBytes = static_cast<const uchar*>(segmentMemory);

    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // xcb closes the descriptor once it has sent it.
    const xcb_void_cookie_t attach = xcb_shm_attach_fd_checked(c, segment, fd, 0);
    std::vector<xcb_shm_get_image_cookie_t> cookies(size_t(bands.count));
    int sent = 0;
    const auto request = [&] {
        cookies[size_t(sent)] = xcb_shm_get_image(c, root.window, qint16(pixels.x()), qint16(pixels.y() + bands.top(sent)),
                                                  quint16(pixels.width()), quint16(bands.height(sent)), ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment, quint32((sent % 2) * half));
        ++sent;
    };
    while (sent < bands.count && sent < 2)
        request();
    xcb_flush(c);
    QImage image = frameImage(pixels.width(), pixels.height());

    QString failure;
    bool attached = true;
    for (int i = 0; i < bands.count; ++i) {
        xcb_generic_error_t* xerr = nullptr;
        auto* reply = replies.wait<xcb_shm_get_image_reply_t>(cookies[size_t(i)].sequence, &xerr);
        if (i == 0 && replies.gaveUp()) {
            xcb_discard_reply(c, attach.sequence);
        } else if (i == 0) {
            // Its answer came before the band's, so this waits for nothing.
            xcb_generic_error_t* attachError = xcb_request_check(c, attach);
            if (attachError) {
                attached = false;
                failure = QStringLiteral("attach: ") + xFailure(c, attachError);
            }
            std::free(attachError);
        }
        const int rows = bands.height(i);
        const qsizetype rowBytes = qsizetype(pixels.width()) * 4;
        if (failure.isEmpty() && replies.gaveUp())
            failure = noAnswer();
        else if (failure.isEmpty() && !reply)
            failure = xFailure(c, xerr);
        else if (failure.isEmpty() && (reply->depth != root.depth || reply->size < quint32(rowBytes * rows)))
            failure = QStringLiteral("depth %1 size %2").arg(reply->depth).arg(reply->size);
        else if (failure.isEmpty() && image.isNull())
            failure = QStringLiteral("no memory for %1x%2").arg(pixels.width()).arg(pixels.height());
        std::free(xerr);
        std::free(reply);
        if (!failure.isEmpty()) {
            for (int k = i + 1; k < sent; ++k)
                xcb_discard_reply(c, cookies[size_t(k)].sequence);
            break;
        }
        copyOpaqueRows(segmentBytes + (i % 2) * half, rowBytes, image.scanLine(bands.top(i)), image.bytesPerLine(),
                       pixels.width(), rows, swapBytes);
        // The half just read takes the band after next.
        if (sent < bands.count) {
            request();
            xcb_flush(c);
        }
    }
    if (attached) {
        xcb_shm_detach(c, segment);
        xcb_flush(c);
    }
    munmap(segmentMemory, length);
    if (!failure.isEmpty()) {
        *why = failure;
        return {};
    }
    return image;
}

void runCapture(const StatePtr& state, xcb_connection_t* c, int screenNumber, const QRect& globalRect,
                const QList<ScreenHint>& screens, QThread* mainThread, bool callerOnMain, bool appActive,
                int timeoutMs, ScreenCaptureBackend::Transfer transfer)
{
    const bool onMain = QThread::currentThread() == mainThread;
    // The preflight is an X round trip here: read on a worker, a stalled
    // server cannot hold the caller past its time limit.
    Waiter& waiter = *state->waiter;
    std::call_once(waiter.preflightOnce, [&waiter] { waiter.preflight = MacPermissions::hasScreenRecording(); });
    qInfo() << "ScreenCaptureBackend: captureRegion" << globalRect << " mainThread=" << callerOnMain
            << " preflight=" << waiter.preflight << " appActive=" << appActive;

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

    const bool swapBytes = root.msbFirst != (QSysInfo::ByteOrder == QSysInfo::BigEndian);
    QImage image;
    QString err;
    if (transfer == ScreenCaptureBackend::Transfer::SharedMemory) {
        QString refused;
        image = sharedMemoryImage(c, replies, root, pixels, swapBytes, &refused);
        if (image.isNull() && !replies.gaveUp())
            qInfo() << "ScreenCaptureBackend: shared memory refused why=" << refused << ", reading through the socket";
    }
    const bool viaShm = !image.isNull();
    if (!viaShm && !replies.gaveUp())
        image = socketImage(c, replies, root, pixels, swapBytes, &err);
    if (replies.gaveUp())
        err = noAnswer();
    if (image.isNull() && !err.isEmpty()) {
        completion(false, QSize(0, 0), err);
        deliver(state, {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
        return;
    }
    completion(true, pixels.size(), QString());
    if (image.isNull()) {
        deliver(state, {}, QString());
        return;
    }
    qInfo() << "ScreenCaptureBackend: transfer=" << (viaShm ? "shm" : "socket");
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

ScreenCaptureBackend::ScreenCaptureBackend(int timeoutMs, Transfer transfer)
    : m_timeoutMs(timeoutMs > 0 ? timeoutMs : DefaultTimeoutMs)
    , m_transfer(transfer)
{
}

QImage ScreenCaptureBackend::captureRegion(const QRect& globalRect, QString* error)
{
    QStringList errors;
    const QList<QImage> images = captureRegions({globalRect}, &errors);
    if (error && !errors.first().isEmpty())
        *error = errors.first();
    return images.first();
}

QList<QImage> ScreenCaptureBackend::captureRegions(const QList<QRect>& globalRects, QStringList* errors)
{
    QThread* mainThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    const bool callerOnMain = QThread::currentThread() == mainThread;
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;

    // While this program holds the server nothing else of it may run: the
    // wait then processes no events, and ends with the grab at the latest.
    QDeadlineTimer grabEnds;
    const bool serverHeld = X11ServerGrab::held(&grabEnds);
    auto waiter = std::make_shared<Waiter>();
    QEventLoop loop;
    std::vector<StatePtr> states;
    for (qsizetype i = 0; i < globalRects.size(); ++i)
        states.push_back(std::make_shared<CaptureState>(waiter));
    {
        QMutexLocker lock(&waiter->mutex);
        waiter->loop = serverHeld ? nullptr : &loop;
        waiter->pending.store(int(states.size()), std::memory_order_release);
    }

    xcb_connection_t* connection = X11::connection();
    if (!connection) {
        for (qsizetype i = 0; i < globalRects.size(); ++i) {
            qInfo() << "ScreenCaptureBackend: captureRegion" << globalRects.at(i) << " mainThread=" << callerOnMain
                    << " preflight=" << false << " appActive=" << appActive;
            qInfo() << "ScreenCaptureBackend: getShareableContent" << " displays=" << -1
                    << " error=" << "no X11 connection" << " mainThread=" << true;
            qWarning() << "ScreenCaptureBackend: getShareableContent failed" << "no X11 connection";
            deliver(states.at(size_t(i)), {}, QStringLiteral("SCREEN_RECORDING_DENIED"));
        }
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
        const int timeoutMs = m_timeoutMs;
        const Transfer transfer = m_transfer;
        for (qsizetype i = 0; i < globalRects.size(); ++i) {
            const StatePtr state = states.at(size_t(i));
            const QRect rect = globalRects.at(i);
            capturePool()->start([state, connection, screenNumber, rect, screens, mainThread, callerOnMain, appActive,
                                  timeoutMs, transfer] {
                runCapture(state, connection, screenNumber, rect, screens, mainThread, callerOnMain, appActive,
                           timeoutMs, transfer);
            });
        }
    }

    const int timeoutMs = m_timeoutMs;
    const auto timeOut = [waiter, states, timeoutMs] {
        for (const StatePtr& state : states) {
            if (state->done.exchange(true, std::memory_order_acq_rel))
                continue;
            {
                QMutexLocker lock(&waiter->mutex);
                state->error = QStringLiteral("SCREEN_RECORDING_DENIED");
            }
            qWarning() << "ScreenCaptureBackend: capture timed out after 10s" << "timeoutMs=" << timeoutMs;
        }
    };
    if (serverHeld) {
        const QDeadlineTimer ends = std::min(QDeadlineTimer(timeoutMs), grabEnds);
        bool waiting = true;
        {
            QMutexLocker lock(&waiter->mutex);
            while ((waiting = waiter->pending.load(std::memory_order_acquire) > 0) && !ends.hasExpired())
                waiter->finished.wait(&waiter->mutex, ends);
        }
        if (waiting)
            timeOut();
    } else {
        QTimer::singleShot(timeoutMs, Qt::CoarseTimer, &loop, [timeOut, &loop] {
            timeOut();
            loop.quit();
        });
        if (waiter->pending.load(std::memory_order_acquire) > 0)
            loop.exec(QEventLoop::AllEvents);
    }

    {
        QMutexLocker lock(&waiter->mutex);
        waiter->loop = nullptr;
    }
    QList<QImage> images;
    errors->clear();
    for (qsizetype i = 0; i < globalRects.size(); ++i) {
        const StatePtr& state = states.at(size_t(i));
        if (!state->done.exchange(true, std::memory_order_acq_rel)) {
            // The loop ended with no answer and no timeout (an application quit
            // ends every loop): report a failure rather than nothing.
            qWarning() << "ScreenCaptureBackend: capture interrupted before an answer rect=" << globalRects.at(i);
        }
        QImage image;
        QString code;
        {
            // Taken, not copied: the timeout's single-shot timer holds the states
            // until it fires, and with them would hold the whole frames for 10 s.
            QMutexLocker lock(&waiter->mutex);
            image = std::exchange(state->image, QImage());
            code = state->error;
        }
        if (!image.isNull()) {
            qInfo() << "ScreenCaptureBackend: captured" << image.width() << image.height() << " format="
                    << image.format() << " acceptDarkFrame=1";
            images.append(std::move(image));
            errors->append(QString());
            continue;
        }
        if (code.isEmpty())
            code = QStringLiteral("SCREEN_RECORDING_DENIED");
        qWarning() << "ScreenCaptureBackend: empty image code=" << code;
        images.append(QImage());
        errors->append(code);
    }
    return images;
}
