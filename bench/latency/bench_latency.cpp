// Hot key to frozen overlay, as the user sees it: the idle program on the
// two-monitor test X server gets the region hot key through XTEST about once
// a second, and each time the clock runs from the key to the moment a pixel
// read back from the server shows the dimmed overlay on both monitors.
// Printed beside a bare capture of both screens (xcb_get_image) measured in
// the same run, into fresh pages (cold, as after the program's idle release)
// and into pages already mapped (warm), and with the program's resident
// memory idle and 2 s after the last hot key.
// Target: median at most 80 ms; idle at most 28 MB, 2 s later within 5 MB of idle.
// TAV_BENCH_PROGRAM names another build's program to measure (a baseline).
#include "BenchProgram.h"
#include "XTestKeys.h"
#include "XTestWindows.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <X11/keysym.h>
#include <malloc.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "bench_latency: %s\n", what);
    return 1;
}

// Reads single pixels and whole monitors back from the root window on a
// connection of its own.
class RootReader
{
public:
    RootReader()
        : conn(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(conn))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~RootReader() { xcb_disconnect(conn); }
    bool isOpen() const { return root != 0; }

    // The pixels at every point, asked for together (0xRRGGBB; ~0u when unreadable).
    std::vector<quint32> pixels(const std::vector<QPoint>& points)
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const QPoint& p : points)
            cookies.push_back(xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(p.x()), qint16(p.y()), 1, 1, ~0u));
        std::vector<quint32> out;
        for (const xcb_get_image_cookie_t& cookie : cookies) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(conn, cookie, nullptr);
            quint32 px = ~0u;
            if (reply && xcb_get_image_data_length(reply) >= 4)
                px = *reinterpret_cast<const quint32*>(xcb_get_image_data(reply)) & 0xffffffu;
            std::free(reply);
            out.push_back(px);
        }
        return out;
    }

    // Every monitor's pixels, asked for together; false when one fails.
    bool capture(const QList<QRect>& rects)
    {
        std::vector<xcb_get_image_cookie_t> cookies;
        for (const QRect& r : rects)
            cookies.push_back(xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, root, qint16(r.x()), qint16(r.y()),
                                            quint16(r.width()), quint16(r.height()), ~0u));
        bool ok = true;
        for (const xcb_get_image_cookie_t& cookie : cookies) {
            xcb_get_image_reply_t* reply = xcb_get_image_reply(conn, cookie, nullptr);
            if (reply) {
                // Touch every page, as a program using the image would.
                volatile quint8 sink = 0;
                const quint8* data = xcb_get_image_data(reply);
                for (int i = 0; i < xcb_get_image_data_length(reply); i += 4096)
                    sink = sink + data[i];
            }
            ok = ok && reply;
            std::free(reply);
        }
        return ok;
    }

private:
    xcb_connection_t* conn;
    xcb_window_t root = 0;
};

// The overlay dims the frozen screens with black at alpha 90.
bool dimmedFrom(quint32 px, QRgb original)
{
    const auto near = [](int got, int from) { return std::abs(got - from * 165 / 255) <= 3; };
    return px != ~0u && near(int(px >> 16 & 0xff), qRed(original)) && near(int(px >> 8 & 0xff), qGreen(original))
        && near(int(px & 0xff), qBlue(original));
}

struct Spread
{
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(const std::vector<double>& v)
{
    if (v.empty())
        return {};
    return {*std::min_element(v.begin(), v.end()), benchMedian(v), *std::max_element(v.begin(), v.end())};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchSetUp();
    const int hotKeys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    constexpr int kSettleMs = 3000;
    constexpr int kSpacingMs = 1000;
    constexpr int kBareRounds = 10;

    XTestKeys keys;
    XTestDesk desk;
    RootReader reader;
    if (!keys.isOpen() || !desk.isOpen() || !reader.isOpen())
        return fail("needs an X display with XTEST");
    const QList<QRect> monitors = desk.monitors();
    if (monitors.size() < 2)
        return fail("needs two monitors (scripts/with-test-env)");

    // A window of a known colour in the middle of every monitor: the probe
    // pixel at its centre turns dim when the overlay covers it.
    const QColor probeColour(200, 180, 160);
    std::vector<QPoint> probes;
    for (const QRect& m : monitors) {
        desk.solidWindow(QRect(m.center() - QPoint(100, 100), QSize(200, 200)), probeColour);
        probes.push_back(m.center());
    }

    BenchProgram program(BenchProgram::chosenPath(QStringLiteral(TAV_PROGRAM)));
    if (!program.waitUntilIdle(kSettleMs))
        return fail("the program did not finish starting");
    const qint64 idle = program.residentKiB();

    // The bare capture: every reply into fresh pages (each a mapping of its
    // own, given back when freed), then into the same pages again.
    std::vector<double> cold;
    std::vector<double> warm;
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    for (int i = 0; i < kBareRounds; ++i) {
        QElapsedTimer t;
        t.start();
        if (!reader.capture(monitors))
            return fail("bare xcb_get_image failed");
        cold.push_back(double(t.nsecsElapsed()) / 1e6);
        benchPause(100);
    }
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    for (int i = 0; i <= kBareRounds; ++i) {
        QElapsedTimer t;
        t.start();
        if (!reader.capture(monitors))
            return fail("bare xcb_get_image failed");
        if (i > 0)
            warm.push_back(double(t.nsecsElapsed()) / 1e6);
        benchPause(100);
    }

    std::vector<double> both;
    std::vector<std::vector<double>> perMonitor(probes.size());
    for (int i = 0; i < hotKeys; ++i) {
        benchPause(kSpacingMs);
        keys.movePointer(monitors.first().center().x(), monitors.first().center().y() + 150);
        const qsizetype shown = program.count("Application: picker shown");
        std::vector<double> seen(probes.size(), -1);
        QElapsedTimer t;
        t.start();
        if (!keys.chord({XK_Control_L, XK_Shift_L, XK_2}))
            return fail("no key for the hot key");
        size_t left = probes.size();
        while (left > 0) {
            const std::vector<quint32> px = reader.pixels(probes);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            for (size_t k = 0; k < probes.size(); ++k) {
                if (seen[k] < 0 && dimmedFrom(px[k], probeColour.rgb())) {
                    seen[k] = ms;
                    --left;
                }
            }
            if (ms > 10000) {
                benchPause(200);
                std::fprintf(stderr, "%s\n", program.logTail(30).constData());
                return fail("the overlay did not show within 10 s");
            }
            // Keeps the program's log flowing (a full pipe would hold it),
            // and leaves the server to the program between two readings.
            QCoreApplication::processEvents();
            QThread::usleep(500);
        }
        if (!program.waitForMore("Application: picker shown", shown))
            return fail("the region picker did not open");
        both.push_back(*std::max_element(seen.begin(), seen.end()));
        for (size_t k = 0; k < probes.size(); ++k)
            perMonitor[k].push_back(seen[k]);

        const qsizetype cancelled = program.count("Application: capture cancelled");
        desk.tapKeysym(XK_Escape);
        if (!program.waitForMore("Application: capture cancelled", cancelled))
            return fail("Escape did not cancel the capture");
        if (!benchWaitUntil([&] {
                const std::vector<quint32> px = reader.pixels(probes);
                return std::all_of(px.begin(), px.end(), [&](quint32 p) { return p == (probeColour.rgb() & 0xffffffu); });
            }, 5000))
            return fail("the overlay did not go away");
    }
    benchPause(2000);
    const qint64 later = program.residentKiB();
    if (!program.running())
        return fail("the program ended during the run");

    const Spread all = spread(both);
    const Spread coldSpread = spread(cold);
    const Spread warmSpread = spread(warm);
    std::printf("hot key to overlay on both monitors, %d keys %d ms apart (ms):\n", hotKeys, kSpacingMs);
    std::printf("  min %7.1f   median %7.1f   max %7.1f\n", all.min, all.median, all.max);
    for (size_t k = 0; k < perMonitor.size(); ++k) {
        const Spread m = spread(perMonitor[k]);
        std::printf("  monitor %zu %dx%d: median %7.1f (min %.1f, max %.1f)\n", k, monitors.at(int(k)).width(),
                    monitors.at(int(k)).height(), m.median, m.min, m.max);
    }
    std::printf("bare capture of both screens (xcb_get_image), %d each (ms):\n", kBareRounds);
    std::printf("  cold (fresh pages)   min %7.1f   median %7.1f   max %7.1f\n", coldSpread.min, coldSpread.median,
                coldSpread.max);
    std::printf("  warm (mapped pages)  min %7.1f   median %7.1f   max %7.1f\n", warmSpread.min, warmSpread.median,
                warmSpread.max);
    std::printf("target: median <= 80.0 (bare cold + one frame: %.1f): %s\n", coldSpread.median + 16.0,
                all.median <= 80.0 ? "met" : "NOT met");
    std::printf("resident memory (MB): idle %.1f, 2 s after the last hot key %.1f (%+.1f); "
                "targets idle <= 28.0, within 5.0 of idle\n",
                benchMiB(idle), benchMiB(later), benchMiB(later - idle));
    return 0;
}
