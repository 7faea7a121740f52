// The capture path on the two-monitor test server at every kind of scaling an
// X11 desktop sets: one factor for both monitors (Xft.dpi), a factor per
// monitor (QT_SCREEN_SCALE_FACTORS, as KDE Plasma sets it) and a fractional
// one. Qt reads the factors once at start, so each case is a child process of
// this one; the parent sets the X resource of the Xft.dpi case and puts it
// back afterwards, whatever the child does.
//
// Every check reads what the X server shows: after the hot key both monitors
// show the frozen screens dimmed, the band follows the pointer across them,
// and the editor gets exactly the pixels that were under the band.

#include "annotate/AnnotateWindow.h"
#include "app/Application.h"
#include "app/TrayController.h"
#include "capture/RegionPicker.h"
#include "capture/XTestWindows.h"
#include "core/LocalStore.h"
#include "support/ImageMismatch.h"
#include "support/LogCapture.h"
#include "support/MemoryStore.h"
#include "support/ModalAnswerer.h"
#include "XTestKeys.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct ScaleCase
{
    const char* name;
    const char* screenFactors; // QT_SCREEN_SCALE_FACTORS, or null
    const char* xftDpi;        // Xft.dpi, or null
    const char* expect;        // the factor Qt must give each monitor
};

const ScaleCase kCases[] = {
    {"1,1", nullptr, nullptr, "1,1"},
    {"2,2 Xft.dpi", nullptr, "192", "2,2"},
    {"2,1", "DUMMY0=2;DUMMY1=1", nullptr, "2,1"},
    {"1,2", "DUMMY0=1;DUMMY1=2", nullptr, "1,2"},
    {"1.5,1", "DUMMY0=1.5;DUMMY1=1", nullptr, "1.5,1"},
};

QRgb dimmed(QRgb c)
{
    return qRgb(qRed(c) * 165 / 255, qGreen(c) * 165 / 255, qBlue(c) * 165 / 255);
}

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1;
}

QString hex(QRgb c)
{
    return QString::number(c & 0xffffff, 16);
}

} // namespace

class TestAppCaptureScales : public QObject
{
    Q_OBJECT

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<Application> app;
    XTestDesk desk;
    XTestKeys keys;
    QList<QRect> monitors;
    QImage before; // the desktop before any capture, root pixels
    bool buttonDown = false;

    static constexpr QRgb kRed = 0xffdc1e1e;
    static constexpr QRgb kYellow = 0xffe6d21e;
    static constexpr QRgb kBlue = 0xff1e28dc;
    static constexpr QRgb kGreen = 0xff14c828;

    bool pressPath() { return keys.chord({XK_Control_L, XK_Shift_L, XK_2}); }
    bool pressFullScreen() { return keys.chord({XK_Control_L, XK_Shift_L, XK_6}); }

    // Root pixels on no monitor show nothing anyone sees: left out.
    bool onMonitor(int x, int y) const
    {
        for (const QRect& m : monitors)
            if (m.contains(x, y))
                return true;
        return false;
    }

    // Empty when every monitor pixel matches: the frozen screens dimmed,
    // inside the band (if any) undimmed, its outermost ring white.
    QString overlayMismatch(const QRect& band)
    {
        const QImage shown = desk.rootImage();
        if (shown.size() != before.size())
            return QStringLiteral("root image %1x%2").arg(shown.width()).arg(shown.height());
        const QRect inner = band.adjusted(2, 2, -2, -2);
        int bad = 0;
        QString first;
        for (int y = 0; y < shown.height(); ++y) {
            const auto* got = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
            const auto* was = reinterpret_cast<const QRgb*>(before.constScanLine(y));
            for (int x = 0; x < shown.width(); ++x) {
                if (!onMonitor(x, y))
                    continue;
                bool ok = true;
                if (band.isNull() || !band.contains(x, y))
                    ok = near(got[x], dimmed(was[x]));
                else if (inner.contains(x, y))
                    ok = (got[x] | 0xff000000u) == (was[x] | 0xff000000u);
                if (!ok && bad++ == 0)
                    first = QStringLiteral("%1,%2 shows %3, frozen %4").arg(x).arg(y).arg(hex(got[x]), hex(was[x]));
            }
        }
        if (!band.isNull()) {
            for (const QPoint& corner : {band.topLeft(), band.bottomRight()}) {
                if ((shown.pixel(corner) & 0xffffff) != 0xffffff && bad++ == 0)
                    first = QStringLiteral("band corner %1,%2 is %3").arg(corner.x()).arg(corner.y()).arg(hex(shown.pixel(corner)));
            }
        }
        return bad ? QStringLiteral("%1 pixels wrong, first %2").arg(bad).arg(first) : QString();
    }

    // The overlays are painted and flushed a moment after they change.
    bool overlaysShow(const QRect& band, QString* mismatch)
    {
        QTest::qWait(100);
        QDeadlineTimer deadline(kHangLimitMs);
        while ((*mismatch = overlayMismatch(band)).size() && !deadline.hasExpired())
            QTest::qWait(100);
        return mismatch->isEmpty();
    }

    bool pickerUp() const
    {
        RegionPicker* p = app->regionPicker();
        if (!p || !p->isVisible())
            return false;
        for (ScreenOverlay* o : p->overlays())
            if (!o->isVisible())
                return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(desk.isOpen());
        QVERIFY(keys.isOpen());
        monitors = desk.monitors();
        QCOMPARE(monitors.size(), 2);
        const QStringList expect = qEnvironmentVariable("TAV_SCALE_EXPECT").split(QLatin1Char(','));
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(screens.at(i)->devicePixelRatio(), expect.value(i).toDouble());
            // Qt keeps a screen's device origin as its logical origin.
            QCOMPARE(screens.at(i)->geometry().topLeft(), monitors.at(i).topLeft());
        }

        // Known colours on both monitors, one window across the seam.
        const QRect m0 = monitors.at(0);
        const QRect m1 = monitors.at(1);
        desk.solidWindow(QRect(m0.topLeft() + QPoint(200, 100), QSize(900, 700)), kRed);
        desk.solidWindow(QRect(m0.left() + 1400, 150, 1000, 750), kYellow);
        desk.solidWindow(QRect(m1.topLeft() + QPoint(280, 600), QSize(1200, 400)), kBlue);
        desk.solidWindow(QRect(m1.topLeft() + QPoint(1000, 40), QSize(700, 300)), kGreen);
        before = desk.rootImage();
        QVERIFY(!before.isNull());
        QCOMPARE(before.pixel(m0.left() + 1919, 500) | 0xff000000u, kYellow);
        QCOMPARE(before.pixel(m1.left(), 500) | 0xff000000u, kYellow);

        log = std::make_unique<LogCapture>();
        LocalStore::setOnboardingCompleted();
        app = std::make_unique<Application>(new MemoryStore);
        app->start();
        QTRY_VERIFY(log->contains(QStringLiteral("Application: finishLaunch done")));
    }

    // Own windows are in the frozen screens on X11: each capture starts from
    // the desktop as it was, without the last shot's editor (the checks of
    // the dimmed screens would see it).
    void init()
    {
        if (AnnotateWindow* editor = app->editorWindow())
            editor->close();
        QTRY_VERIFY(!app->editorWindow());
        QTest::qWait(50);
    }

    // A failed row leaves no drag and no picker behind.
    void cleanup()
    {
        if (buttonDown)
            desk.release();
        buttonDown = false;
        if (app->regionPicker()) {
            desk.tapKeysym(XK_Escape);
            QTRY_VERIFY(!app->regionPicker());
        }
    }

    // Drags in root pixels, as the pointer moves on the desktop.
    void dragGivesThePixelsUnderIt_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        const QPoint o0 = monitors.value(0).topLeft();
        const QPoint o1 = monitors.value(1).topLeft();
        QTest::newRow("first monitor") << o0 + QPoint(301, 151) << o0 + QPoint(1100, 700);
        QTest::newRow("second monitor, up and left") << o1 + QPoint(1601, 901) << o1 + QPoint(500, 251);
        QTest::newRow("across") << o0 + QPoint(1501, 201) << o1 + QPoint(400, 801);
        QTest::newRow("across, up and left") << o1 + QPoint(301, 1000) << o0 + QPoint(1700, 899);
    }

    void dragGivesThePixelsUnderIt()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QPointer<AnnotateWindow> previous = app->editorWindow();

        QVERIFY(pressPath());
        QTRY_VERIFY(pickerUp());
        // Every pixel of both monitors shows the frozen screens, dimmed.
        QString mismatch;
        QVERIFY2(overlaysShow(QRect(), &mismatch), qPrintable(mismatch));

        // The band follows the pointer onto the other monitor.
        const QRect band(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                         QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y())));
        desk.moveTo(from);
        desk.press();
        buttonDown = true;
        desk.moveTo((from + to) / 2);
        desk.moveTo(to);
        QVERIFY2(overlaysShow(band, &mismatch), qPrintable(mismatch));

        desk.release();
        buttonDown = false;
        QTRY_VERIFY(app->editorWindow() && app->editorWindow() != previous.data());
        QVERIFY(!app->isCapturing());
        const QImage shot = app->editorWindow()->shotImage();
        QVERIFY2((mismatch = imageMismatch(shot, before.copy(band))).isEmpty(), qPrintable(mismatch));
    }

    // The smallest pick is four points of the monitor where the drag begins:
    // one pixel less on either side cancels.
    void dragUnderFourPointsCancels()
    {
        const double factor = QGuiApplication::screens().at(0)->devicePixelRatio();
        const int least = int(std::ceil(4 * factor));
        const QPoint from = monitors.at(0).topLeft() + QPoint(401, 301);
        log->clear();
        QVERIFY(pressPath());
        QTRY_VERIFY(pickerUp());
        desk.moveTo(from);
        desk.press();
        buttonDown = true;
        desk.moveTo(from + QPoint(least - 2, least + 40));
        desk.release();
        buttonDown = false;
        QTRY_VERIFY(log->contains(QStringLiteral("Application: capture cancelled")));
        QVERIFY(log->contains(QStringLiteral("RegionPicker: cancelled tiny global= QRect(%1,%2 %3x%4)")
                                  .arg(from.x()).arg(from.y()).arg(least - 1).arg(least + 41)));
        QVERIFY(!app->isCapturing());
        QVERIFY(!app->editorWindow());
    }

    void escapeCancels()
    {
        QPointer<AnnotateWindow> editor = app->editorWindow();
        log->clear();
        QVERIFY(pressPath());
        QTRY_VERIFY(pickerUp());
        desk.moveTo(monitors.at(1).center());
        desk.tapKeysym(XK_Escape);
        QTRY_VERIFY(log->contains(QStringLiteral("Application: capture cancelled")));
        QVERIFY(!app->isCapturing());
        QTRY_VERIFY(!app->regionPicker());
        QCOMPARE(app->editorWindow(), editor.data());
    }

    // A full-screen shot keeps the monitor's own pixels; the editor takes
    // the designed share of its monitor.
    void fullScreenKeepsNativePixels_data()
    {
        QTest::addColumn<int>("monitor");
        QTest::newRow("first monitor") << 0;
        QTest::newRow("second monitor") << 1;
    }

    void fullScreenKeepsNativePixels()
    {
        QFETCH(int, monitor);
        QPointer<AnnotateWindow> previous = app->editorWindow();
        desk.moveTo(monitors.at(monitor).center());
        QVERIFY(pressFullScreen());
        QTRY_VERIFY(app->editorWindow() && app->editorWindow() != previous.data());
        AnnotateWindow* editor = app->editorWindow();
        QString mismatch;
        QVERIFY2((mismatch = imageMismatch(editor->shotImage(), before.copy(monitors.at(monitor)))).isEmpty(),
                 qPrintable(mismatch));

        QTRY_VERIFY(editor->isVisible());
        QRect home;
        for (const QRect& m : monitors)
            if (m.topLeft() == editor->screen()->geometry().topLeft())
                home = m;
        QVERIFY(!home.isNull());
        const QRect shown = desk.rootRect(xcb_window_t(editor->winId()));
        const QRect want(home.left() + home.width() / 10, home.top() + home.height() / 10,
                         home.width() * 8 / 10, home.height() * 8 / 10);
        QVERIFY2(qAbs(shown.left() - want.left()) <= 2 && qAbs(shown.top() - want.top()) <= 2
                     && qAbs(shown.width() - want.width()) <= 2 && qAbs(shown.height() - want.height()) <= 2,
                 qPrintable(QStringLiteral("editor at %1,%2 %3x%4 on monitor %5,%6 %7x%8")
                                .arg(shown.left()).arg(shown.top()).arg(shown.width()).arg(shown.height())
                                .arg(home.left()).arg(home.top()).arg(home.width()).arg(home.height())));
    }

    // The pointer on the second monitor's last row or column, where one
    // pushed against a bottom or right panel sits: the full-screen shot, a
    // box and the tray menu all take that monitor (at factors of 1.75 and 2
    // its rounded logical position lay past the monitor).
    void lastRowAndColumnKeepTheirMonitor_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QPoint>("pointer");
        const QRect m1 = monitors.value(1);
        for (const char* what : {"full-screen shot", "box", "tray menu"}) {
            QTest::addRow("%s, last row", what) << QString::fromLatin1(what) << QPoint(m1.left() + 580, m1.bottom());
            QTest::addRow("%s, last column", what) << QString::fromLatin1(what) << QPoint(m1.right(), m1.top() + 500);
        }
    }
    void lastRowAndColumnKeepTheirMonitor()
    {
        QFETCH(QString, what);
        QFETCH(QPoint, pointer);
        const QRect m1 = monitors.at(1);
        desk.moveTo(pointer);
        desk.sync();
        QRect shown;
        if (what == QLatin1String("full-screen shot")) {
            QVERIFY(pressFullScreen());
            QTRY_VERIFY(app->editorWindow());
            QString mismatch;
            QVERIFY2((mismatch = imageMismatch(app->editorWindow()->shotImage(), before.copy(m1))).isEmpty(),
                     qPrintable(mismatch));
            return;
        }
        if (what == QLatin1String("box")) {
            // What a second start hands over when a user clicks an expired sign-in link.
            ModalAnswerer modals;
            modals.setInspector([&](QDialog* box) { shown = desk.rootRect(xcb_window_t(box->winId())); });
            app->handleOpenUrl(QUrl(QStringLiteral("tavrinel://link")));
            QCOMPARE(modals.count(), 1);
        } else {
            QMenu* menu = app->trayController()->menu();
            emit app->trayController()->statusItem()->activated(QSystemTrayIcon::Trigger);
            QTRY_VERIFY(menu->isVisible());
            shown = desk.rootRect(xcb_window_t(menu->winId()));
            menu->hide();
        }
        const QString where = QStringLiteral("at %1,%2 %3x%4 on monitor %5,%6 %7x%8")
                                  .arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())
                                  .arg(m1.x()).arg(m1.y()).arg(m1.width()).arg(m1.height());
        QVERIFY2(!shown.isEmpty() && m1.contains(shown), qPrintable(where));
        if (what == QLatin1String("tray menu")) {
            // Opened to the left of or above the pointer, at the pointer.
            QVERIFY2(nearestCornerDistance(shown, pointer) <= 3, qPrintable(where));
        }
    }

    // As the capture returns, before the program has painted anything, both
    // monitors already show the frozen frames dimmed, and nothing else: a
    // client that draws as fast as the server lets it, across the seam, is
    // one colour in the frames and the same one on the overlay.
    void overlayShowsTheFramesBeforeAnyPaint()
    {
        const QRect across(monitors.at(0).right() - 299, 950, 600, 200);
        const QColor colours[] = {QColor(40, 90, 200), QColor(230, 120, 20)};
        std::atomic<bool> stop{false};
        std::atomic<int> drawn{0};
        std::thread flicker([&] {
            XTestDesk own;
            const xcb_window_t w = own.solidWindow(across, colours[0]);
            for (int i = 1; !stop; ++i) {
                own.setColour(w, colours[i % 2]);
                ++drawn;
            }
            own.destroyAll();
        });
        QTRY_VERIFY(drawn > 20);
        app->beginCapture();
        const QImage shown = desk.rootImage();
        stop = true;
        flicker.join();

        RegionPicker* picker = app->regionPicker();
        QVERIFY(picker && picker->isVisible());
        QCOMPARE(shown.size(), before.size());
        const QRgb inFrames = picker->croppedFreeze(QRect(across.topLeft(), QSize(1, 1))).pixel(0, 0);
        QVERIFY2((inFrames | 0xff000000u) == colours[0].rgb() || (inFrames | 0xff000000u) == colours[1].rgb(),
                 qPrintable(hex(inFrames)));
        for (const QRect& m : monitors) {
            const QImage frame = picker->croppedFreeze(m);
            QCOMPARE(frame.size(), m.size());
            int bad = 0;
            QString first;
            for (int y = 0; y < m.height(); ++y) {
                for (int x = 0; x < m.width(); ++x) {
                    const QPoint at = m.topLeft() + QPoint(x, y);
                    const QRgb was = frame.pixel(x, y);
                    const QRgb got = shown.pixel(at);
                    const bool ok = near(got, dimmed(was))
                        && (!across.contains(at) || (was | 0xff000000u) == (inFrames | 0xff000000u));
                    if (!ok && bad++ == 0)
                        first = QStringLiteral("%1,%2 shows %3, frozen %4").arg(at.x()).arg(at.y()).arg(hex(got), hex(was));
                }
            }
            QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 pixels wrong, first %2").arg(bad).arg(first)));
        }
    }

    void cleanupTestCase()
    {
        app.reset();
        log.reset();
    }
};

namespace {

// The X resource database of the test server, set for one case and put back.
class XResources
{
public:
    XResources()
    {
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        auto* reply = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20), nullptr);
        if (reply && reply->type == XCB_ATOM_STRING) {
            had = true;
            saved = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        }
        std::free(reply);
    }
    ~XResources()
    {
        restore();
        xcb_disconnect(conn);
    }

    void merge(const QByteArray& line)
    {
        QByteArray text = saved;
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += '\n';
        text += line + '\n';
        write(text);
    }

    void restore()
    {
        if (had)
            write(saved);
        else
            xcb_delete_property(conn, root, XCB_ATOM_RESOURCE_MANAGER);
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }

private:
    void write(const QByteArray& text)
    {
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                            quint32(text.size()), text.constData());
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    }

    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    bool had = false;
    QByteArray saved;
};

// Tells a hung case from a slow one. The test's limit in
// tests/app/CMakeLists.txt holds five of these; both grow alike for
// instrumented code.
constexpr int kCaseLimitMs = hangLimitMs(90000);

int runCases(int argc, char** argv)
{
    QCoreApplication core(argc, argv);
    const QStringList passOn = core.arguments().mid(1);
    int failed = 0;
    for (const ScaleCase& c : kCases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                                 "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("TAV_SCALE_CASE"), QString::fromLatin1(c.name));
        env.insert(QStringLiteral("TAV_SCALE_EXPECT"), QString::fromLatin1(c.expect));
        if (c.screenFactors)
            env.insert(QStringLiteral("QT_SCREEN_SCALE_FACTORS"), QString::fromLatin1(c.screenFactors));
        XResources resources;
        if (c.xftDpi)
            resources.merge(QByteArray("Xft.dpi:\t") + c.xftDpi);

        std::printf("*** scale case %s\n", c.name);
        std::fflush(stdout);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), passOn);
        const bool finished = child.waitForFinished(kCaseLimitMs);
        if (!finished) {
            child.kill();
            child.waitForFinished();
        }
        resources.restore();
        const bool ok = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        std::printf("*** scale case %s: %s\n", c.name, ok ? "passed" : "FAILED");
        failed += ok ? 0 : 1;
    }
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("TAV_SCALE_CASE"))
        return runCases(argc, argv);
    QApplication app(argc, argv);
    TestAppCaptureScales test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_capture_scales.moc"
