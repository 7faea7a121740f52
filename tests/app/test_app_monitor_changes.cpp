// Monitors that come and go while the program runs, as when a laptop is
// docked or a projector plugged in: one switched off while a capture waits or
// reads, one switched on after the program started, the left one switched
// off before a capture; and what else of the program may run while a freeze
// holds the server. On a test X server of this test's own (the monitors
// change for every client); each test puts both monitors back. Built three
// times: on the bare server, with a window manager running, and with the
// right monitor at factor 2.

#include "annotate/AnnotateWindow.h"
#include "app/Application.h"
#include "app/TrayController.h"
#include "capture/ICaptureBackend.h"
#include "capture/RegionPicker.h"
#include "capture/ScreenCaptureBackend.h"
#include "capture/XTestWindows.h"
#include "core/LocalStore.h"
#include "platform/linux/X11Connection.h"
#include "ui/SettingsWindow.h"
#include "support/ImageMismatch.h"
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "support/ModalAnswerer.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/randr.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Output
{
    const char* name;
    const char* mode;
    const char* pos;
};
const Output kOutputs[] = {{"DUMMY0", "1920x1200", "0x0"}, {"DUMMY1", "1920x1080", "1920x0"}};

QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// Handles events (also inside a nested loop of a capture) until Qt shows a
// change of the monitors.
bool waitUntilShown(const std::function<bool()>& shown)
{
    QDeadlineTimer deadline(kHangLimitMs);
    while (!shown()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs xrandr and returns once Qt shows the change.
bool changeLayout(const QStringList& args, const std::function<bool()>& shown)
{
    return QProcess::execute(QStringLiteral("xrandr"), args) == 0 && waitUntilShown(shown);
}

// Both monitors where the test server puts them. (Switching the first one
// off moves the second to the left edge.)
bool restoreLayout()
{
    QStringList args;
    QList<QRect> expected;
    for (const Output& o : kOutputs) {
        args << QStringLiteral("--output") << QLatin1String(o.name) << QStringLiteral("--mode") << QLatin1String(o.mode)
             << QStringLiteral("--pos") << QLatin1String(o.pos);
        const QStringList size = QString::fromLatin1(o.mode).split(QLatin1Char('x'));
        const QStringList pos = QString::fromLatin1(o.pos).split(QLatin1Char('x'));
        expected.append(QRect(pos[0].toInt(), pos[1].toInt(), size[0].toInt(), size[1].toInt()));
    }
#ifdef TAV_TEST_SCALED
    XTestDesk server;
#endif
    return changeLayout(args, [&] {
        for (const Output& o : kOutputs) {
            const QScreen* s = screenNamed(QLatin1String(o.name));
            if (!s)
                return false;
#ifndef TAV_TEST_SCALED
            const QString pos = QString::fromLatin1(o.pos);
            if (QStringLiteral("%1x%2").arg(s->geometry().x()).arg(s->geometry().y()) != pos)
                return false;
#endif
        }
#ifdef TAV_TEST_SCALED
        // At mixed factors Qt 6.4 may keep the right screen where a switch-off
        // moved it: the server's layout is what counts.
        return server.monitors() == expected;
#else
        return true;
#endif
    });
}

bool switchOff(const QString& name)
{
    return changeLayout({QStringLiteral("--output"), name, QStringLiteral("--off")},
                        [name] { return !screenNamed(name); });
}

// A third monitor right of the two, as the server shows it and Qt has seen it.
bool switchOnThird()
{
    // The mode may already be the output's from an earlier test.
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--addmode"), QStringLiteral("DUMMY2"),
                                                 QStringLiteral("1920x1080")});
    return changeLayout({QStringLiteral("--output"), QStringLiteral("DUMMY2"), QStringLiteral("--mode"),
                         QStringLiteral("1920x1080"), QStringLiteral("--pos"), QStringLiteral("3840x0")},
                        [] { return screenNamed(QStringLiteral("DUMMY2")) != nullptr; });
}

// Another client holds the server for the time, from now on.
class ServerHolder
{
public:
    explicit ServerHolder(int ms)
        : thread([this, ms] {
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            xcb_grab_server(c);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            grabbed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            xcb_ungrab_server(c);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            released = true;
            xcb_disconnect(c);
        })
    {
        while (!grabbed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ServerHolder() { thread.join(); }

    bool over() const { return released; }

private:
    std::atomic<bool> grabbed{false};
    std::atomic<bool> released{false};
    std::thread thread;
};

// The same through the program's own connection, without waiting for Qt.
// While a freeze holds the server, no other client's request runs: this
// stands for a monitor the server itself loses (unplugged) in the middle of
// the reads. The other monitor stays where it is, and so does the root.
bool switchOffFromWithin(const QString& name)
{
    xcb_connection_t* c = X11::connection();
    if (!c)
        return false;
    xcb_randr_get_screen_resources_current_reply_t* res = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, X11::rootWindow()), nullptr);
    if (!res)
        return false;
    xcb_randr_crtc_t crtc = XCB_NONE;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res) && crtc == XCB_NONE; ++i) {
        xcb_randr_get_output_info_reply_t* info
            = xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr);
        if (info) {
            const QByteArray outputName(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                                        xcb_randr_get_output_info_name_length(info));
            if (outputName == name.toLatin1())
                crtc = info->crtc;
            std::free(info);
        }
    }
    const xcb_timestamp_t config = res->config_timestamp;
    std::free(res);
    if (crtc == XCB_NONE)
        return false;
    xcb_randr_set_crtc_config_reply_t* set = xcb_randr_set_crtc_config_reply(
        c, xcb_randr_set_crtc_config(c, crtc, XCB_CURRENT_TIME, config, 0, 0, XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
        nullptr);
    const bool ok = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(set);
    return ok;
}

// A real capture backend whose first reads begin with a monitor going away.
class LosingMonitorCapture : public ICaptureBackend
{
public:
    explicit LosingMonitorCapture(const QString& output) : output(output) {}
    QImage captureRegion(const QRect& rect, QString* error) override { return real.captureRegion(rect, error); }
    QList<QImage> captureRegions(const QList<QRect>& rects, QStringList* errors) override
    {
        if (!switched) {
            switched = true;
            lost = switchOffFromWithin(output);
        }
        return real.captureRegions(rects, errors);
    }

    ScreenCaptureBackend real;
    const QString output;
    bool switched = false;
    bool lost = false;
};

// The server answers a request of another client within the time.
bool answersWithin(xcb_connection_t* c, int ms)
{
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    const bool answered = X11::waitForReply(c, xcb_get_input_focus(c).sequence, ms, &reply, &error);
    std::free(reply);
    std::free(error);
    return answered;
}

// The window is on the screen (under a window manager, once it has mapped
// the window's frame), as another client sees it.
bool viewableWithin(xcb_connection_t* c, xcb_window_t window, int ms)
{
    QDeadlineTimer deadline(ms);
    do {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

// Black at alpha 90 over the desktop, as the overlay shows it (Qt's blend,
// give or take its rounding).
bool dimmedFrom(QRgb shown, QRgb was)
{
    const auto near = [](int got, int from) { return std::abs(got - from * 165 / 255) <= 1; };
    return near(qRed(shown), qRed(was)) && near(qGreen(shown), qGreen(was)) && near(qBlue(shown), qBlue(was));
}

} // namespace

class TestAppMonitorChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Application> app;
    XTestDesk desk;
    bool buttonDown = false;

    // The server's monitor of an output, in root pixels.
    QRect monitorOf(const QString& name)
    {
        for (const Output& o : kOutputs) {
            if (name == QLatin1String(o.name)) {
                const QStringList size = QString::fromLatin1(o.mode).split(QLatin1Char('x'));
                const QStringList pos = QString::fromLatin1(o.pos).split(QLatin1Char('x'));
                return QRect(pos[0].toInt(), pos[1].toInt(), size[0].toInt(), size[1].toInt());
            }
        }
        return {};
    }

    // Known colours on both monitors and one window across their seam; the
    // desktop as it then shows.
    QImage paintDesk()
    {
        desk.destroyAll();
        desk.solidWindow(QRect(150, 120, 700, 500), QColor(220, 30, 30));
        desk.solidWindow(QRect(1700, 200, 600, 500), QColor(230, 210, 30));
        desk.solidWindow(QRect(2400, 500, 900, 400), QColor(30, 40, 220));
        desk.sync();
        QTest::qWait(100);
        return desk.rootImage();
    }

    struct SwitchState
    {
        bool done = false;
        bool inTheLoopMeant = false;
    };
    using Switch = std::shared_ptr<SwitchState>;

    // Switches an output off from the next event loop to run: the first
    // nested loop of the call made next. `meant` tells from the log whether
    // it is the loop the test means.
    Switch switchOffInNextLoop(const QString& output, std::function<bool()> meant)
    {
        auto state = std::make_shared<SwitchState>();
        QTimer::singleShot(0, this, [state, output, meant] {
            state->inTheLoopMeant = meant();
            state->done = switchOff(output);
        });
        return state;
    }

    // A drag on the picker, as a user makes it.
    void drag(const QPoint& from, const QPoint& to)
    {
        desk.moveTo(from);
        desk.press();
        buttonDown = true;
        desk.moveTo((from + to) / 2);
        desk.moveTo(to);
        desk.release();
        buttonDown = false;
    }

    void closeSettings()
    {
        if (SettingsWindow* settings = app->settingsWindowShown())
            settings->close();
        QTRY_VERIFY(!app->settingsWindowShown());
    }

    void closeEditor()
    {
        if (AnnotateWindow* editor = app->editorWindow())
            editor->close();
        QTRY_VERIFY(!app->editorWindow());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(desk.isOpen());
        // main() started the program with the second monitor off.
        QCOMPARE(QGuiApplication::screens().size(), 1);
        log = std::make_unique<LogCapture>();
        LocalStore::setOnboardingCompleted();
        app = std::make_unique<Application>(new MemoryStore);
        app->start();
        QTRY_VERIFY(log->contains(QStringLiteral("Application: finishLaunch done")));
    }

    // Each test starts from both monitors on and nothing of ours on the screen
    // for longer than a capture waits for the windows beneath to repaint.
    void init()
    {
        QVERIFY(restoreLayout());
#ifdef TAV_TEST_SCALED
        QCOMPARE(screenNamed(QStringLiteral("DUMMY1"))->devicePixelRatio(), 2.0);
#endif
        closeEditor();
        QTest::qWait(300);
        log->clear();
    }

    void cleanup()
    {
        if (buttonDown)
            desk.release();
        buttonDown = false;
        if (app->regionPicker()) {
            desk.tapKeysym(XK_Escape);
            QTRY_VERIFY(!app->regionPicker());
        }
        closeEditor();
        closeSettings();
        desk.destroyAll();
        if (screenNamed(QStringLiteral("DUMMY2")))
            QVERIFY(changeLayout({QStringLiteral("--output"), QStringLiteral("DUMMY2"), QStringLiteral("--off")},
                                 [] { return !screenNamed(QStringLiteral("DUMMY2")); }));
        QVERIFY(restoreLayout());
    }

    // The program started on one monitor (the root window as small as that);
    // init() switched the second on. A full-screen shot of it and a region
    // dragged across both give exactly what was there.
    void monitorSwitchedOnAfterStart()
    {
        const QRect second = monitorOf(QStringLiteral("DUMMY1"));
        const QImage before = paintDesk();
        QCOMPARE(before.size(), QSize(3840, 1200));
        ModalAnswerer modals;

        desk.moveTo(second.center());
        desk.sync();
        QTRY_COMPARE(QGuiApplication::screenAt(QCursor::pos()), screenNamed(QStringLiteral("DUMMY1")));
        app->beginFullScreenCapture();
        QVERIFY2(app->editorWindow(), qPrintable(log->lines().join(QLatin1Char('\n')).right(2000)));
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(second))).isEmpty(),
                 qPrintable(mismatch));
        closeEditor();
        QTest::qWait(300);

        app->beginCapture();
        QVERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        QVERIFY(log->contains(QStringLiteral("frames= 2")));
        const QPoint from(1801, 301);
        const QPoint to(2100, 650);
        drag(from, to);
        QTRY_VERIFY(app->editorWindow());
        QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(QRect(from, to)))).isEmpty(),
                 qPrintable(mismatch));
        QCOMPARE(modals.count(), 0);
    }

    // A full-screen shot waits for a window of ours that has just closed to
    // leave the screen; the monitor under the pointer, or the other one, is
    // switched off meanwhile.
    void monitorSwitchedOffDuringFullScreenWait_data()
    {
        QTest::addColumn<QString>("off");
        QTest::addColumn<bool>("shot");
        QTest::newRow("its monitor: nothing happens") << QStringLiteral("DUMMY1") << false;
        // Its monitor moves to the left edge: the shot shows it where it is.
        QTest::newRow("the other monitor: the shot as usual") << QStringLiteral("DUMMY0") << true;
    }
    void monitorSwitchedOffDuringFullScreenWait()
    {
        QFETCH(QString, off);
        QFETCH(bool, shot);
        const QRect pointerMonitor = monitorOf(QStringLiteral("DUMMY1"));
        const QImage before = paintDesk();
        desk.moveTo(pointerMonitor.center());
        desk.sync();
        QTRY_COMPARE(QGuiApplication::screenAt(QCursor::pos()), screenNamed(QStringLiteral("DUMMY1")));
        ModalAnswerer modals;

        QWidget closing;
        closing.setGeometry(pointerMonitor.left() + 100, 100, 200, 100);
        closing.show();
        QVERIFY(QTest::qWaitForWindowExposed(&closing));
        const Switch change = switchOffInNextLoop(off, [this] {
            return log->contains(QStringLiteral("OwnWindowsOffScreen: wait for the windows beneath"))
                && !log->contains(QStringLiteral("Application: captureRect"));
        });
        closing.hide();
        app->beginFullScreenCapture();
        QVERIFY(change->done);
        QVERIFY(change->inTheLoopMeant);

        QVERIFY(!app->isCapturing());
        QCOMPARE(modals.count(), 0);
        QCOMPARE(app->editorWindow() != nullptr, shot);
        if (shot) {
            // What the server shows on the monitor now. (Qt 6.4 keeps the
            // screen's old position; the shot is read from the monitor itself.)
            const QList<QRect> monitors = desk.monitors();
            QCOMPARE(monitors.size(), 1);
            const QRect now = monitors.at(0);
            QString mismatch;
            QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(now))).isEmpty(),
                     qPrintable(mismatch));
        }
    }

    // Both monitors are read at once, with the server held; one goes away as
    // the reads begin, and the one left is read again where it now lies.
    void monitorLostDuringFreeze_data()
    {
        QTest::addColumn<int>("off"); // index in Qt's screen list
        QTest::newRow("the first monitor") << 0;
        QTest::newRow("the second monitor") << 1;
    }
    void monitorLostDuringFreeze()
    {
        QFETCH(int, off);
        const QImage before = paintDesk();
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        ModalAnswerer modals;
        LosingMonitorCapture capture(screens.at(off)->name());
        app->setCaptureBackend(&capture);
        app->beginCapture();
        app->setCaptureBackend(nullptr);
        QVERIFY(capture.lost);

        // One frame: the monitor left, with what the server shows there now.
        RegionPicker* picker = app->regionPicker();
        QVERIFY(picker && picker->isVisible());
        const QList<QRect> monitors = desk.monitors();
        QCOMPARE(monitors.size(), 1);
        QVERIFY(log->contains(QStringLiteral("Application: freeze again")));
        QVERIFY(log->contains(QStringLiteral("frames= 1")));
        QCOMPARE(picker->overlays().size(), 1);
        QCOMPARE(picker->overlays().at(0)->deviceRect(), monitors.at(0));
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(picker->croppedFreeze(monitors.at(0)), before.copy(monitors.at(0)))).isEmpty(),
                 qPrintable(mismatch));
        QCOMPARE(modals.count(), 0);
        QVERIFY(waitUntilShown([] { return QGuiApplication::screens().size() == 1; }));
    }

    // The left monitor switched off as a user undocks: the server moves the
    // right one to the left edge and shrinks the root, while Qt keeps that
    // screen where it was. The next pick dims the monitor where it now is and
    // crops exactly; a full-screen shot's editor opens on it.
    void leftMonitorSwitchedOff()
    {
        paintDesk();
        QVERIFY(switchOff(QStringLiteral("DUMMY0")));
        const QList<QRect> monitors = desk.monitors();
        QCOMPARE(monitors.size(), 1);
        const QRect monitor = monitors.at(0);
        QCOMPARE(monitor, QRect(0, 0, 1920, 1080));
        desk.sync();
        QTest::qWait(100);
        const QImage before = desk.rootImage();
        QCOMPARE(before.size(), monitor.size());
        ModalAnswerer modals;

        app->beginCapture();
        QVERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        // Dimmed at once, all over the monitor.
        const QImage shown = desk.rootImage();
        int undimmed = 0;
        for (int y = 0; y < monitor.height(); y += 7) {
            for (int x = 0; x < monitor.width(); x += 7)
                undimmed += !dimmedFrom(shown.pixel(x, y), before.pixel(x, y));
        }
        QCOMPARE(undimmed, 0);

        const QPoint from(101, 91);
        const QPoint to(1000, 700);
        drag(from, to);
        QTRY_VERIFY(app->editorWindow());
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(QRect(from, to)))).isEmpty(),
                 qPrintable(mismatch));
        QVERIFY(monitor.contains(desk.rootRect(xcb_window_t(app->editorWindow()->winId()))));
        closeEditor();

        desk.moveTo(monitor.center());
        desk.sync();
        app->beginFullScreenCapture();
        QVERIFY(app->editorWindow());
        QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before)).isEmpty(), qPrintable(mismatch));
        QVERIFY(QTest::qWaitForWindowExposed(app->editorWindow()));
        const QRect editor = desk.rootRect(xcb_window_t(app->editorWindow()->winId()));
        QVERIFY2(monitor.contains(editor), qPrintable(QStringLiteral("editor at %1,%2 %3x%4")
                                                         .arg(editor.x()).arg(editor.y())
                                                         .arg(editor.width()).arg(editor.height())));
        QCOMPARE(modals.count(), 0);
    }

    // After the left monitor is switched off Qt keeps the other where it was:
    // the tray menu opened at the pointer and a box or the settings window
    // the program centres lie where the server shows that monitor now, not
    // beyond the root.
    void windowsOpenOnTheMonitorLeft_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QPoint>("pointer");
        // The tray host at the top left, clicked.
        QTest::newRow("tray menu") << QStringLiteral("menu") << QPoint(12, 16);
        // The host at the bottom right: the menu opens to the left and up.
        QTest::newRow("tray menu near the corner") << QStringLiteral("menu") << QPoint(1880, 1040);
        // What a second start hands over when a user clicks an expired sign-in link.
        QTest::newRow("box") << QStringLiteral("box") << QPoint(12, 16);
        QTest::newRow("settings window") << QStringLiteral("settings") << QPoint(12, 16);
    }
    void windowsOpenOnTheMonitorLeft()
    {
        QFETCH(QString, window);
        QFETCH(QPoint, pointer);
        QVERIFY(switchOff(QStringLiteral("DUMMY0")));
        const QRect monitor = desk.monitors().value(0);
        QCOMPARE(monitor, QRect(0, 0, 1920, 1080));
        desk.moveTo(pointer);
        desk.sync();
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        QRect placed;
        const auto placeOf = [&](QWidget* shown) {
            if (viewableWithin(other, xcb_window_t(shown->winId()), kHangLimitMs))
                placed = desk.rootRect(xcb_window_t(shown->winId()));
        };
        ModalAnswerer modals;
        if (window == QLatin1String("menu")) {
            QMenu* trayMenu = app->trayController()->menu();
            emit app->trayController()->statusItem()->activated(QSystemTrayIcon::Trigger);
            QVERIFY(trayMenu->isVisible());
            placeOf(trayMenu);
            trayMenu->hide();
        } else if (window == QLatin1String("box")) {
            modals.setInspector([&](QDialog* box) { placeOf(box); });
            app->handleOpenUrl(QUrl(QStringLiteral("tavrinel://link")));
            QCOMPARE(modals.count(), 1);
        } else {
            app->openSettings();
            QTRY_VERIFY(app->settingsWindowShown());
            placeOf(app->settingsWindowShown());
            closeSettings();
        }
        xcb_disconnect(other);
        const QString where = QStringLiteral("at %1,%2 %3x%4")
                                  .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height());
        QVERIFY2(!placed.isEmpty() && monitor.contains(placed), qPrintable(where));
        if (window == QLatin1String("menu")) {
            // Its corner nearest the pointer is at the pointer.
            QVERIFY2(nearestCornerDistance(placed, pointer) <= 2, qPrintable(where));
        } else {
            // Centred; a window manager's frame may shift it by its own size.
            QVERIFY2((placed.center() - monitor.center()).manhattanLength() <= 60, qPrintable(where));
        }
    }

    // A box and the settings window open on the right monitor as the left
    // one is switched off: both come onto the monitor left (the box is
    // modal: beyond the root it would leave the program out of reach), also
    // when another client holds the server as Qt tells of the change, for
    // longer than the program waits for an answer.
    void openWindowsFollowTheMonitorLeft_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::newRow("server free") << 0;
        QTest::newRow("server held for a second from Qt's screen signal") << 1000;
    }
    void openWindowsFollowTheMonitorLeft()
    {
        QFETCH(int, heldMs);
        const QRect right = monitorOf(QStringLiteral("DUMMY1"));
        desk.moveTo(right.center());
        desk.sync();
        app->openSettings();
        QTRY_VERIFY(app->settingsWindowShown() && app->settingsWindowShown()->isVisible());
        SettingsWindow* settings = app->settingsWindowShown();
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QVERIFY(right.contains(desk.rootRect(xcb_window_t(settings->winId()))));

        ModalAnswerer modals;
        QRect boxBefore, boxAfter, settingsAfter;
        QList<QRect> monitors;
        bool switched = false;
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        std::unique_ptr<ServerHolder> busy;
        modals.setInspector([&](QDialog* box) {
            viewableWithin(other, xcb_window_t(box->winId()), kHangLimitMs);
            boxBefore = desk.rootRect(xcb_window_t(box->winId()));
            QMetaObject::Connection hold;
            if (heldMs > 0) {
                // Held from just before the program reads the layout (100 ms
                // after Qt's last signal of the change): Qt's own round trips
                // for the change (focus, repaints) are over by then, else Qt
                // would wait out the hold itself, and the program with it.
                hold = connect(qApp, &QGuiApplication::screenRemoved, this, [&] {
                    QTimer::singleShot(90, Qt::PreciseTimer, this, [&] {
                        if (!busy)
                            busy = std::make_unique<ServerHolder>(heldMs);
                    });
                });
            }
            switched = switchOff(QStringLiteral("DUMMY0"));
            disconnect(hold);
            // Qt's events are handled meanwhile, and no request of the test
            // waits on the held server.
            if (heldMs > 0)
                QTRY_VERIFY_WITH_TIMEOUT(busy && busy->over(), heldMs + kHangLimitMs);
            monitors = desk.monitors();
            const auto inside = [&](QWidget* w) {
                return monitors.value(0).contains(desk.rootRect(xcb_window_t(w->winId())));
            };
            // Checked below, where the windows are told.
            (void)QTest::qWaitFor([&] { return inside(box) && inside(settings); }, kHangLimitMs);
            boxAfter = desk.rootRect(xcb_window_t(box->winId()));
            settingsAfter = desk.rootRect(xcb_window_t(settings->winId()));
        });
        app->handleOpenUrl(QUrl(QStringLiteral("tavrinel://link")));
        xcb_disconnect(other);
        QCOMPARE(modals.count(), 1);
        QVERIFY(switched);
        QCOMPARE(busy != nullptr, heldMs > 0);
        busy.reset();
        const auto where = [](const QRect& r) {
            return QStringLiteral("at %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(right.contains(boxBefore), qPrintable(where(boxBefore)));
        QCOMPARE(monitors, QList<QRect>({QRect(0, 0, 1920, 1080)}));
        QVERIFY2(monitors.value(0).contains(boxAfter), qPrintable(where(boxAfter)));
        QVERIFY2(monitors.value(0).contains(settingsAfter), qPrintable(where(settingsAfter)));
    }

    // The settings window left all but a sliver beyond the monitor's edge
    // (as a window manager leaves it after a switch-off; another client
    // moves it there here): asked for again, it comes onto the monitor
    // under the pointer rather than being raised where no one sees it.
    void settingsAskedForAgainComeBack()
    {
        QVERIFY(switchOff(QStringLiteral("DUMMY0")));
        // The switch-off's own follow-up is over before the window opens:
        // only asking for it again may bring it back.
        QTest::qWait(500);
        const QRect monitor = desk.monitors().value(0);
        desk.moveTo(monitor.center());
        desk.sync();
        app->openSettings();
        QTRY_VERIFY(app->settingsWindowShown() && app->settingsWindowShown()->isVisible());
        SettingsWindow* settings = app->settingsWindowShown();
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        // Asked for again as soon as the server shows the move (a window
        // manager carries it out in its own time), with Qt's events left
        // unhandled: Qt has not yet heard of it.
        desk.moveWindow(xcb_window_t(settings->winId()), QPoint(monitor.right() - 40, 300));
        QDeadlineTimer moved(kHangLimitMs);
        while (monitor.contains(desk.rootRect(xcb_window_t(settings->winId()))) && !moved.hasExpired())
            QThread::msleep(10);
        QVERIFY(!monitor.contains(desk.rootRect(xcb_window_t(settings->winId()))));

        app->openSettings();
        QTRY_COMPARE(app->settingsWindowShown(), settings);
        QTRY_VERIFY(monitor.contains(desk.rootRect(xcb_window_t(settings->winId()))));
    }

    // Three monitors, the left one switched off: the server shows the other
    // two at 0,0 and 1920,0, Qt keeps them where they were. The full-screen
    // shot takes the monitor the server shows under the pointer.
    void fullScreenShotAfterThreeMonitorSwitchOff()
    {
        QVERIFY(switchOnThird());
        QVERIFY(switchOff(QStringLiteral("DUMMY0")));
        const QList<QRect> monitors = desk.monitors();
        QCOMPARE(monitors, QList<QRect>({QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}));
        // Each monitor in a colour of its own, and a mark on each.
        desk.destroyAll();
        desk.solidWindow(monitors.at(0), QColor(230, 210, 30));
        desk.solidWindow(monitors.at(1), QColor(30, 40, 220));
        desk.solidWindow(QRect(100, 100, 400, 300), QColor(20, 160, 60));
        desk.solidWindow(QRect(2300, 400, 500, 300), QColor(200, 0, 200));
        desk.moveTo(QPoint(2500, 500));
        desk.sync();
        QTest::qWait(100);
        const QImage before = desk.rootImage();
        ModalAnswerer modals;

        app->beginFullScreenCapture();
        QVERIFY2(app->editorWindow(), qPrintable(log->lines().join(QLatin1Char('\n')).right(2000)));
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(monitors.at(1)))).isEmpty(),
                 qPrintable(mismatch));
        QCOMPARE(modals.count(), 0);
    }

    // Another client holds the server for a second as the capture starts,
    // after the left monitor is switched off: the capture waits for the
    // server's layout within its own limit and picks and crops exactly (Qt's
    // positions would cut the frames beyond the root).
    void captureWhileTheServerIsBusy_data()
    {
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("region") << false;
        QTest::newRow("full screen") << true;
    }
    void captureWhileTheServerIsBusy()
    {
        QFETCH(bool, fullScreen);
        paintDesk();
        QVERIFY(switchOff(QStringLiteral("DUMMY0")));
        const QRect monitor = desk.monitors().value(0);
        QCOMPARE(monitor, QRect(0, 0, 1920, 1080));
        desk.moveTo(monitor.center());
        desk.sync();
        QTest::qWait(100);
        const QImage before = desk.rootImage();
        ModalAnswerer modals;
        std::unique_ptr<ServerHolder> busy;
        if (fullScreen) {
            // Busy from the wait for a window of ours that has just closed,
            // after the pointer's monitor was found.
            QWidget closing;
            closing.setGeometry(100, 100, 200, 100);
            closing.show();
            QVERIFY(QTest::qWaitForWindowExposed(&closing));
            QTimer::singleShot(0, this, [&busy] { busy = std::make_unique<ServerHolder>(1000); });
            closing.hide();
            app->beginFullScreenCapture();
            QVERIFY(busy);
        } else {
            busy = std::make_unique<ServerHolder>(1000);
            app->beginCapture();
        }
        busy.reset();
        QString mismatch;
        if (fullScreen) {
            QVERIFY2(app->editorWindow(), qPrintable(log->lines().join(QLatin1Char('\n')).right(2000)));
            QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before)).isEmpty(),
                     qPrintable(mismatch));
        } else {
            QVERIFY2(app->regionPicker() && app->regionPicker()->isVisible(),
                     qPrintable(log->lines().join(QLatin1Char('\n')).right(2000)));
            const QPoint from(101, 91);
            const QPoint to(1000, 700);
            drag(from, to);
            QTRY_VERIFY(app->editorWindow());
            QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(QRect(from, to))))
                         .isEmpty(),
                     qPrintable(mismatch));
        }
        QCOMPARE(modals.count(), 0);
    }

    // A box the program opens while a freeze holds the server waits until the
    // server is let go: nothing else of the program runs meanwhile. The box
    // then shows (a window manager maps it) and the desktop answers.
    void boxQueuedIntoTheFreeze_data()
    {
        QTest::addColumn<bool>("fromEditor");
        // What a second start hands over when a user clicks an expired sign-in link.
        QTest::newRow("sign-in link") << false;
        QTest::newRow("share error in the editor") << true;
    }
    void boxQueuedIntoTheFreeze()
    {
        QFETCH(bool, fromEditor);
        if (fromEditor) {
            QImage shot(400, 300, QImage::Format_ARGB32_Premultiplied);
            shot.fill(QColor(40, 120, 200));
            app->showAnnotate(shot);
            QVERIFY(app->editorWindow());
        }
        QPointer<AnnotateWindow> editor = app->editorWindow();
        // Connected beforehand: a held server would not take a new client either.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        ModalAnswerer modals;
        int answered = -1;
        bool shows = false;
        modals.setInspector([&](QDialog* box) {
            answered = answersWithin(other, kHangLimitMs) ? 1 : 0;
            shows = viewableWithin(other, xcb_window_t(box->winId()), kHangLimitMs);
        });
        QTimer::singleShot(0, app.get(), [this, editor, fromEditor] {
            if (fromEditor && editor)
                editor->showError(QStringLiteral("UPLOAD_FAILED"));
            else if (!fromEditor)
                app->handleOpenUrl(QUrl(QStringLiteral("tavrinel://link")));
        });
        app->beginCapture();
        QVERIFY(app->regionPicker() && app->regionPicker()->isVisible());
        QCOMPARE(modals.count(), 0);
        QVERIFY(!log->contains(QStringLiteral("Application: handleOpenUrl")));

        QVERIFY(modals.waitForCount(1));
        xcb_disconnect(other);
        QCOMPARE(answered, 1);
        QVERIFY(shows);
    }

    void cleanupTestCase()
    {
        app.reset();
        log.reset();
    }
};

#ifdef TAV_TEST_WINDOW_MANAGER
// Openbox on this test's server, up (it has said so on the root) before the
// program starts. 0 when it did not come up.
pid_t startWindowManager()
{
    pid_t pid = 0;
    char name[] = "openbox";
    char noSession[] = "--sm-disable";
    char* args[] = {name, noSession, nullptr};
    if (posix_spawnp(&pid, name, nullptr, nullptr, args, environ) != 0)
        return 0;
    for (int i = 0; i < 100; ++i) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'") == 0)
            return pid;
        usleep(50 * 1000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
}
#endif

int main(int argc, char** argv)
{
    // The program must start while the server shows one monitor only.
    if (std::system("xrandr --output DUMMY1 --off") != 0)
        return 1;
#ifdef TAV_TEST_WINDOW_MANAGER
    const pid_t windowManager = startWindowManager();
    if (!windowManager)
        return 1;
#endif
#ifdef TAV_TEST_SCALED
    // As KDE Plasma sets it for a high-density monitor right of a plain one.
    qputenv("QT_SCREEN_SCALE_FACTORS", "DUMMY0=1;DUMMY1=2");
#endif
    int result = 0;
    {
        QApplication application(argc, argv);
        TestAppMonitorChanges test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
#ifdef TAV_TEST_WINDOW_MANAGER
    kill(windowManager, SIGTERM);
    waitpid(windowManager, nullptr, 0);
#endif
    return result;
}

#include "test_app_monitor_changes.moc"
