// Captures a whole screen N times through ScreenCaptureBackend and, in the
// same run, through a bare xcb_get_image of the same area, and reports both
// medians. Target: the backend within 1.3 times the bare call.
#include "capture/ScreenCaptureBackend.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Sorts its copy and, for an even count, averages the two middle values: {3, 1, 4, 2} sorts to 1 2
// 3 4 and gives (2 + 3) / 2 = 2.5. Both callers pass `iterations` entries, at least one, because
// the first round is never kept.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Drops info and debug messages so the backend's own logging does not mix into the printed
// figures.
void quietInfo(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtInfoMsg && type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietInfo);
    QGuiApplication app(argc, argv);
    // A missing argument gives 30 rounds; a non-number parses to 0 and is clamped up to 1.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    // The native interface is null off X11, so the bare xcb_get_image half could not run.
    auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !QGuiApplication::primaryScreen()) {
        std::fprintf(stderr, "bench_capture: needs an X11 display\n");
        return 1;
    }
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geo = screen->geometry();
    // The bare request asks for device pixels: a 1920x1080 screen at ratio 2 becomes 3840x2160.
    const QSize native = geo.size() * screen->devicePixelRatio();
    std::printf("screen %s %dx%d at %d,%d (dpr %.2f), %d iterations\n", qPrintable(screen->name()), geo.width(),
                geo.height(), geo.x(), geo.y(), screen->devicePixelRatio(), iterations);

    ScreenCaptureBackend backend;
    std::vector<double> ours;
    std::vector<double> bare;
    // Interleaved, one warm-up each, so both see the same server state.
    for (int i = 0; i <= iterations; ++i) {
        QElapsedTimer t;
        t.start();
        QString error;
        const QImage img = backend.captureRegion(geo, &error);
        const double oursMs = t.nsecsElapsed() / 1e6;
        if (img.isNull()) {
            std::fprintf(stderr, "bench_capture: capture failed: %s\n", qPrintable(error));
            return 1;
        }

        t.restart();
        // The request and its wait for the reply are timed together, one full round trip; the
        // plane mask ~0u takes all planes.
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(geo.x()), qint16(geo.y()),
                          quint16(native.width()), quint16(native.height()), ~0u),
            nullptr);
        const double bareMs = t.nsecsElapsed() / 1e6;
        if (!reply) {
            std::fprintf(stderr, "bench_capture: bare xcb_get_image failed\n");
            return 1;
        }
        std::free(reply);
        // Round 0 is the warm-up for both paths and is left out of the medians.
        if (i > 0) {
            ours.push_back(oursMs);
            bare.push_back(bareMs);
        }
    }

    const double mOurs = median(ours);
    const double mBare = median(bare);
    // Above 1 means the backend is slower: 13 ms against 10 ms gives 1.3, just within the target.
    const double ratio = mOurs / mBare;
    std::printf("ScreenCaptureBackend::captureRegion median %.2f ms\n", mOurs);
    std::printf("bare xcb_get_image          median %.2f ms\n", mBare);
    std::printf("ratio %.3f (target <= 1.30): %s\n", ratio, ratio <= 1.3 ? "met" : "NOT met");
    return 0;
}
