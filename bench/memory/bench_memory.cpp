// Resident memory of the program on the test X server: idle, right after N
// region captures played through XTEST (most cancelled with Escape, every
// fifth dragged into an editor that is then closed as a window manager
// would), and 2 s later, with the growth split by mapping; beside a bare Qt
// Widgets tray program's idle figure measured in the same run. Then, each
// after a second of idle (so the idle release has run), a few captures timed
// from the hot key to the shown picker and from the drag's end to the shown
// editor: what giving memory back costs the next capture. Targets: idle at or
// below 28 MB; 2 s after the captures within 5 MB of idle.
// Optionally keeps the memory maps of both readings in a folder.
// TAV_BENCH_PROGRAM names another build's program to measure (a baseline).
#include "BenchProgram.h"
#include "XTestKeys.h"
#include "XTestWindows.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Resident KiB per mapping name in an smaps text (anonymous ones as "[anon]").
std::map<QByteArray, qint64> residentByMapping(const QByteArray& smaps)
{
    std::map<QByteArray, qint64> out;
    QByteArray name;
    for (const QByteArray& line : smaps.split('\n')) {
        const int colon = int(line.indexOf(':'));
        const int space = int(line.indexOf(' '));
        if (colon > 0 && (space < 0 || colon < space)) {
            if (line.startsWith("Rss:"))
                out[name] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
            continue;
        }
        const QList<QByteArray> parts = line.simplified().split(' ');
        name = parts.size() > 5 ? parts.mid(5).join(' ') : QByteArray("[anon]");
        if (name.contains('/'))
            name = name.mid(name.lastIndexOf('/') + 1);
    }
    return out;
}

// The mappings that grew or shrank most between two readings.
void printGrowthByMapping(const QByteArray& before, const QByteArray& after)
{
    const std::map<QByteArray, qint64> a = residentByMapping(before);
    const std::map<QByteArray, qint64> b = residentByMapping(after);
    std::vector<std::pair<qint64, QByteArray>> diffs;
    for (const auto& [name, kib] : b) {
        const auto it = a.find(name);
        diffs.emplace_back(kib - (it == a.end() ? 0 : it->second), name);
    }
    for (const auto& [name, kib] : a) {
        if (!b.count(name))
            diffs.emplace_back(-kib, name);
    }
    std::sort(diffs.begin(), diffs.end(), [](const auto& x, const auto& y) { return std::abs(x.first) > std::abs(y.first); });
    qint64 shown = 0;
    qint64 total = 0;
    int lines = 0;
    for (const auto& [kib, name] : diffs) {
        total += kib;
        if (lines < 12 && std::abs(kib) >= 64) {
            std::printf("    %+7.2f  %s\n", benchMiB(kib), name.constData());
            shown += kib;
            ++lines;
        }
    }
    std::printf("    %+7.2f  the rest\n", benchMiB(total - shown));
}

// Asks a top-level window to close through WM_DELETE_WINDOW, as a window
// manager's close button does.
class WindowCloser
{
public:
    WindowCloser() : conn(xcb_connect(nullptr, nullptr))
    {
        protocols = atom("WM_PROTOCOLS");
        deleteWindow = atom("WM_DELETE_WINDOW");
    }
    ~WindowCloser() { xcb_disconnect(conn); }
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(conn);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    xcb_connection_t* conn;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

int fail(const char* what)
{
    std::fprintf(stderr, "bench_memory: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchSetUp();
    const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    // A folder for the program's memory maps at each reading, to see where it goes.
    const QString smapsDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    constexpr int kSettleMs = 3000;

    XTestKeys keys;
    XTestDesk desk;
    WindowCloser closer;
    if (!keys.isOpen() || !desk.isOpen())
        return fail("needs an X display with XTEST");

    qint64 baseline = -1;
    {
        BenchProgram bare(QStringLiteral(TAV_BASELINE));
        benchPause(kSettleMs);
        baseline = bare.residentKiB();
    }

    BenchProgram program(BenchProgram::chosenPath(QStringLiteral(TAV_PROGRAM)));
    if (!program.waitUntilIdle(kSettleMs))
        return fail("the program did not finish starting");
    const qint64 idle = program.residentKiB();
    const QByteArray idleParts = program.breakdown();
    const QByteArray idleSmaps = program.smaps(smapsDir, QStringLiteral("idle.smaps"));

    const QPoint centre(960, 600);
    qint64 peak = 0;
    int editors = 0;
    for (int i = 0; i < captures; ++i) {
        keys.movePointer(centre.x(), centre.y());
        const qsizetype shown = program.count("Application: picker shown");
        if (!keys.chord({XK_Control_L, XK_Shift_L, XK_2}) || !program.waitForMore("Application: picker shown", shown))
            return fail("the region picker did not open");
        if (i % 5 == 4) {
            const qsizetype opened = program.count("Application: annotate window shown");
            const qsizetype closed = program.count("Application: annotate window destroyed");
            desk.moveTo(QPoint(300, 250));
            desk.press();
            desk.moveTo(QPoint(600, 450));
            desk.moveTo(QPoint(1100, 750));
            desk.release();
            if (!program.waitForMore("Application: annotate window shown", opened))
                return fail("no editor opened");
            keys.movePointer(centre.x(), centre.y());
            xcb_window_t editor = XCB_WINDOW_NONE;
            if (!benchWaitUntil([&] { return (editor = keys.windowUnderPointer()) != XCB_WINDOW_NONE; }, 10000))
                return fail("the editor is not on screen");
            peak = std::max(peak, program.residentKiB());
            closer.close(editor);
            if (!program.waitForMore("Application: annotate window destroyed", closed))
                return fail("the editor did not close");
            ++editors;
        } else {
            const qsizetype cancelled = program.count("Application: capture cancelled");
            desk.tapKeysym(XK_Escape);
            if (!program.waitForMore("Application: capture cancelled", cancelled))
                return fail("Escape did not cancel the capture");
        }
        peak = std::max(peak, program.residentKiB());
    }
    const qint64 after = program.residentKiB();
    const QByteArray afterParts = program.breakdown();
    benchPause(2000);
    const qint64 later = program.residentKiB();
    const QByteArray laterParts = program.breakdown();
    const QByteArray laterSmaps = program.smaps(smapsDir, QStringLiteral("later.smaps"));
    const QByteArray release = program.lastLine("MemoryRelease: file pages");
    if (!program.running())
        return fail("the program ended during the run");

    // Each after a second of idle, so the idle release has run before it.
    constexpr int kTimedRounds = 6;
    std::vector<double> toPicker;
    std::vector<double> toEditor;
    std::vector<double> faultsToPicker;
    for (int i = 0; i < kTimedRounds; ++i) {
        benchPause(1000);
        keys.movePointer(centre.x(), centre.y());
        const qsizetype shown = program.count("Application: picker shown");
        const qint64 faults = program.minorFaults();
        QElapsedTimer t;
        t.start();
        if (!keys.chord({XK_Control_L, XK_Shift_L, XK_2}) || !program.waitForMoreExactly("Application: picker shown", shown))
            return fail("the region picker did not open");
        toPicker.push_back(double(t.nsecsElapsed()) / 1e6);
        faultsToPicker.push_back(double(program.minorFaults() - faults));
        const qsizetype opened = program.count("Application: annotate window shown");
        const qsizetype closed = program.count("Application: annotate window destroyed");
        desk.moveTo(QPoint(300, 250));
        desk.press();
        desk.moveTo(QPoint(1100, 750));
        t.restart();
        desk.release();
        if (!program.waitForMoreExactly("Application: annotate window shown", opened))
            return fail("no editor opened");
        toEditor.push_back(double(t.nsecsElapsed()) / 1e6);
        keys.movePointer(centre.x(), centre.y());
        xcb_window_t editor = XCB_WINDOW_NONE;
        if (!benchWaitUntil([&] { return (editor = keys.windowUnderPointer()) != XCB_WINDOW_NONE; }, 10000))
            return fail("the editor is not on screen");
        closer.close(editor);
        if (!program.waitForMore("Application: annotate window destroyed", closed))
            return fail("the editor did not close");
    }

    std::printf("resident memory (MB)                         program   baseline\n");
    std::printf("idle                                        %8.1f   %8.1f  (bare Qt Widgets tray program)\n",
                benchMiB(idle), benchMiB(baseline));
    std::printf("  %s\n", idleParts.constData());
    std::printf("peak during %2d captures (%d closed editors)  %8.1f\n", captures, editors, benchMiB(peak));
    std::printf("right after the last capture                %8.1f\n", benchMiB(after));
    std::printf("  %s\n", afterParts.constData());
    std::printf("2 s later                                   %8.1f   (%+.1f over idle)\n", benchMiB(later),
                benchMiB(later - idle));
    std::printf("  %s\n", laterParts.constData());
    std::printf("  growth by mapping, 2 s later against idle (MB):\n");
    printGrowthByMapping(idleSmaps, laterSmaps);
    std::printf("  last release: %s\n", release.isEmpty() ? "(none logged)" : release.constData());
    std::printf("targets: idle <= 28.0; 2 s later within 5.0 of idle\n");
    std::printf("after 1 s idle, median of %d (ms): hot key to picker shown %.1f (max %.1f, %.0f minor faults); "
                "drag's end to editor shown %.1f (max %.1f)\n",
                kTimedRounds, benchMedian(toPicker), *std::max_element(toPicker.begin(), toPicker.end()),
                benchMedian(faultsToPicker), benchMedian(toEditor), *std::max_element(toEditor.begin(), toEditor.end()));
    return 0;
}
