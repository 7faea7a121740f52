// Monitors that come and go while the program runs, as when a laptop is
// docked or a projector plugged in: one switched off while a capture waits in
// its nested event loops, one switched on after the program started. On a
// test X server of this test's own (the monitors change for every client);
// each test puts both monitors back.

#include "annotate/AnnotateWindow.h"
#include "app/Application.h"
#include "capture/RegionPicker.h"
#include "capture/XTestWindows.h"
#include "core/LocalStore.h"
#include "platform/linux/X11Connection.h"
#include "support/ImageMismatch.h"
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "support/ModalAnswerer.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/randr.h>

#include <cstdlib>
#include <functional>
#include <memory>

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
    QDeadlineTimer deadline(10000);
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
    for (const Output& o : kOutputs)
        args << QStringLiteral("--output") << QLatin1String(o.name) << QStringLiteral("--mode") << QLatin1String(o.mode)
             << QStringLiteral("--pos") << QLatin1String(o.pos);
    return changeLayout(args, [] {
        for (const Output& o : kOutputs) {
            const QScreen* s = screenNamed(QLatin1String(o.name));
            const QString pos = QString::fromLatin1(o.pos);
            if (!s || QStringLiteral("%1x%2").arg(s->geometry().x()).arg(s->geometry().y()) != pos)
                return false;
        }
        return true;
    });
}

bool switchOff(const QString& name)
{
    return changeLayout({QStringLiteral("--output"), name, QStringLiteral("--off")},
                        [name] { return !screenNamed(name); });
}

// The same through the program's own connection. While a freeze holds the
// server, no other client's request runs: this stands for a monitor the
// server itself loses (unplugged) in the middle of the reads.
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
    return ok && waitUntilShown([name] { return !screenNamed(name); });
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
    Switch switchOffInNextLoop(const QString& output, std::function<bool()> meant, bool fromWithin = false)
    {
        auto state = std::make_shared<SwitchState>();
        QTimer::singleShot(0, this, [state, output, meant, fromWithin] {
            state->inTheLoopMeant = meant();
            state->done = fromWithin ? switchOffFromWithin(output) : switchOff(output);
        });
        return state;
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
        desk.destroyAll();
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
        desk.moveTo(from);
        desk.press();
        buttonDown = true;
        desk.moveTo((from + to) / 2);
        desk.moveTo(to);
        desk.release();
        buttonDown = false;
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

    // Both screens are frozen within one nested loop, with the server held; a
    // monitor goes away during it, and the one left is read again where it
    // now lies.
    void monitorSwitchedOffDuringFreeze_data()
    {
        QTest::addColumn<int>("off"); // index in Qt's screen list
        QTest::newRow("the monitor being read") << 0;
        QTest::newRow("the monitor read next") << 1;
    }
    void monitorSwitchedOffDuringFreeze()
    {
        QFETCH(int, off);
        const QImage before = paintDesk();
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        const QString gone = screens.at(off)->name();
        const QString left = screens.at(1 - off)->name();
        ModalAnswerer modals;

        const Switch change = switchOffInNextLoop(gone, [this] {
            return log->contains(QStringLiteral("Application: freeze capture screens= 2"))
                && !log->contains(QStringLiteral("Application: freeze screen name="));
        }, true);
        app->beginCapture();
        QVERIFY(change->done);
        QVERIFY(change->inTheLoopMeant);

        // One frame: the monitor left, with what the server shows there now
        // (it may have moved; Qt may keep its old position).
        RegionPicker* picker = app->regionPicker();
        QVERIFY(picker && picker->isVisible());
        const QRect geo = screenNamed(left)->geometry();
        const QList<QRect> monitors = desk.monitors();
        QCOMPARE(monitors.size(), 1);
        QVERIFY(log->contains(QStringLiteral("Application: picker shown")));
        QVERIFY(log->contains(QStringLiteral("frames= 1")));
        QVERIFY(log->contains(QStringLiteral("RegionPicker: freeze frame 0 geo= QRect(%1,%2 %3x%4)")
                                  .arg(geo.x()).arg(geo.y()).arg(geo.width()).arg(geo.height())));
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(picker->croppedFreeze(geo), before.copy(monitors.at(0)))).isEmpty(),
                 qPrintable(mismatch));
        QCOMPARE(modals.count(), 0);
    }

    void cleanupTestCase()
    {
        app.reset();
        log.reset();
    }
};

int main(int argc, char** argv)
{
    // The program must start while the server shows one monitor only.
    if (std::system("xrandr --output DUMMY1 --off") != 0)
        return 1;
    QApplication application(argc, argv);
    TestAppMonitorChanges test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_monitor_changes.moc"
