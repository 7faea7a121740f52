/*
 * Runs RegionPicker end to end on a two-monitor X server, with XTEST pointer and key input. init
 * paints a red window on the first screen and a blue one on the second. Each test then freezes
 * every screen through ScreenCaptureBackend, shows the picker over those frames and drives it.
 * Spies on regionPicked and cancelled record the outcome. croppedFreeze must return the frozen
 * pixels, not the live ones. cleanup deletes the picker, removes the windows and parks the
 * pointer, so each test starts from the same desk.
 */
#include "capture/RegionPicker.h"
#include "capture/ScreenCaptureBackend.h"
#include "platform/mac/MacPermissions.h"
#include "support/TimeLimits.h"

#include "XTestWindows.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The X keysym value for Escape, since tapKeysym takes keysyms.
constexpr quint32 XK_Escape = 0xff1b;
}

// The picker on the real two-monitor X server, driven by XTEST input as a
// user's mouse and keyboard would drive it.
class TestRegionPicker : public QObject
{
    Q_OBJECT

    XTestDesk desk;
    QRect geo0;
    QRect geo1;
    // Both 300 x 200 at offset (100, 100): red on the first screen, blue on the second.
    QRect red;
    QRect blue;
    // A QPointer, so cleanup's delete does nothing when a test made no picker and the pointer
    // turns null if the widget goes away first.
    QPointer<RegionPicker> picker;

    static QRgb rgb(const QColor& c) { return c.rgb() | 0xff000000u; }

    // Every screen frozen, as the capture flow does it.
    QList<CaptureFreezeFrame> freeze()
    {
        QList<CaptureFreezeFrame> frames;
        ScreenCaptureBackend backend(5000);
        for (QScreen* screen : QGuiApplication::screens()) {
            QString error;
            const QImage image = backend.captureRegion(screen->geometry(), &error);
            // A screen whose capture fails is left out with a warning, so the picker can get fewer
            // frames than there are screens.
            if (image.isNull())
                qWarning() << "freeze failed" << error;
            else
                frames.append({screen->geometry(), image});
        }
        return frames;
    }

    bool showPicker(const QList<CaptureFreezeFrame>& frames)
    {
        picker = new RegionPicker(frames);
        // winId makes Qt create the native window, so pinCaptureOverlay acts once before the
        // window is shown and once after.
        picker->winId();
        MacPermissions::pinCaptureOverlay(picker);
        picker->show();
        MacPermissions::pinCaptureOverlay(picker);
        return QTest::qWaitForWindowExposed(picker);
    }

    void drag(const QPoint& from, const QPoint& to)
    {
        desk.moveTo(from);
        desk.press();
        // The midpoint step gives the picker a motion event between press and release, as a real
        // drag would.
        desk.moveTo((from + to) / 2);
        desk.moveTo(to);
        desk.release();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(desk.isOpen(), "no X server");
        const QList<QScreen*> screens = QGuiApplication::screens();
        QVERIFY2(screens.size() >= 2, "the test X server has two monitors");
        geo0 = screens.at(0)->geometry();
        geo1 = screens.at(1)->geometry();
        red = QRect(geo0.topLeft() + QPoint(100, 100), QSize(300, 200));
        blue = QRect(geo1.topLeft() + QPoint(100, 100), QSize(300, 200));
    }

    void init()
    {
        desk.solidWindow(red, Qt::red);
        desk.solidWindow(blue, Qt::blue);
    }

    void cleanup()
    {
        delete picker;
        desk.destroyAll();
        // Park the pointer where no test drags.
        desk.moveTo(geo0.bottomLeft() + QPoint(5, -5));
    }

    void dragPicksTheRectangle_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("forward") << QPoint(150, 150) << QPoint(349, 249);
        QTest::newRow("reverse") << QPoint(349, 249) << QPoint(150, 150);
    }

    void dragPicksTheRectangle()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QVERIFY(showPicker(freeze()));
        QSignalSpy picked(picker.data(), &RegionPicker::regionPicked);
        QSignalSpy cancelled(picker.data(), &RegionPicker::cancelled);

        drag(geo0.topLeft() + from, geo0.topLeft() + to);
        QVERIFY(picked.wait(kHangLimitMs));
        const QRect rect = picked.at(0).at(0).toRect();
        // Both rows expect the same rectangle: the corners are inclusive, so 150..349 is 200 wide
        // and 150..249 is 100 high in either drag direction.
        QCOMPARE(rect, QRect(geo0.topLeft() + QPoint(150, 150), QSize(200, 100)));
        QCOMPARE(cancelled.size(), 0);
        QVERIFY(!picker->isVisible());
        // After emitting, the picker must be hidden and must hold no mouse grab.
        QVERIFY(!QWidget::mouseGrabber());

        const QImage shot = picker->croppedFreeze(rect);
        QCOMPARE(shot.size(), rect.size());
        QCOMPARE(shot.pixel(0, 0), rgb(Qt::red));
        QCOMPARE(shot.pixel(199, 99), rgb(Qt::red));
    }

    void tinyDragCancels()
    {
        QVERIFY(showPicker(freeze()));
        QSignalSpy picked(picker.data(), &RegionPicker::regionPicked);
        QSignalSpy cancelled(picker.data(), &RegionPicker::cancelled);
        // The drag is 61 pixels tall but only 3 across (500..502), so the picker cancels instead
        // of picking.
        drag(geo0.topLeft() + QPoint(500, 500), geo0.topLeft() + QPoint(502, 560));
        QVERIFY(cancelled.wait(kHangLimitMs));
        QCOMPARE(picked.size(), 0);
        QVERIFY(!picker->isVisible());
    }

    void dragAcrossBothScreens()
    {
        QVERIFY(showPicker(freeze()));
        QSignalSpy picked(picker.data(), &RegionPicker::regionPicked);
        const QPoint from(red.right() - 20, red.top() + 10);
        const QPoint to(blue.left() + 20, blue.top() + 50);
        drag(from, to);
        QVERIFY(picked.wait(kHangLimitMs));
        const QRect rect = picked.at(0).at(0).toRect();
        // One corner lies inside red and the other inside blue, so the crop's first and last
        // pixels come from different frozen screens.
        QCOMPARE(rect, QRect(from, to));
        const QImage shot = picker->croppedFreeze(rect);
        QCOMPARE(shot.size(), rect.size());
        QCOMPARE(shot.pixel(0, 0), rgb(Qt::red));
        QCOMPARE(shot.pixel(shot.width() - 1, shot.height() - 1), rgb(Qt::blue));
    }

    void screensStayFrozen()
    {
        // Kept by handle so its colour can change after the freeze; the picker's frames were taken
        // while it was red.
        const xcb_window_t window = desk.solidWindow(red, Qt::red);
        QVERIFY(showPicker(freeze()));
        // The desktop changes under the picker after the freeze.
        desk.setColour(window, Qt::green);
        QSignalSpy picked(picker.data(), &RegionPicker::regionPicked);
        drag(red.topLeft() + QPoint(60, 60), red.topLeft() + QPoint(100, 100));
        QVERIFY(picked.wait(kHangLimitMs));
        const QRect rect = picked.at(0).at(0).toRect();
        QCOMPARE(picker->croppedFreeze(rect).pixel(10, 10), rgb(Qt::red));
        // The live screen really did change.
        ScreenCaptureBackend backend(5000);
        QCOMPARE(backend.captureRegion(rect, nullptr).pixel(10, 10), rgb(Qt::green));
    }

    void escapeCancels()
    {
        QVERIFY(showPicker(freeze()));
        QSignalSpy cancelled(picker.data(), &RegionPicker::cancelled);
        desk.tapKeysym(XK_Escape);
        QVERIFY(cancelled.wait(kHangLimitMs));
        QVERIFY(!picker->isVisible());
    }

    void escapeGoesToAMessageBoxOverThePicker()
    {
        QVERIFY(showPicker(freeze()));
        QSignalSpy cancelled(picker.data(), &RegionPicker::cancelled);
        {
            // As the application's event filter does for a box over the picker.
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Tavrinel"), QStringLiteral("over the picker"),
                            QMessageBox::Ok);
            // Input goes to the box while the picker stays on screen; with only an Ok button,
            // Escape closes the box and the picker must not cancel.
            picker->yieldInput();
            box.show();
            MacPermissions::pinAlertAboveCapture(&box);
            QTRY_VERIFY(box.isActiveWindow());
            desk.tapKeysym(XK_Escape);
            QTRY_VERIFY(!box.isVisible());
        }
        // The pause gives any queued cancel time to arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(cancelled.size(), 0);
        QVERIFY(picker->isVisible());

        // Once input is handed back, the same Escape cancels the picker.
        picker->resumeInput();
        desk.tapKeysym(XK_Escape);
        QVERIFY(cancelled.wait(kHangLimitMs));
        QCOMPARE(cancelled.size(), 1);
    }
};

QTEST_MAIN(TestRegionPicker)
#include "test_region_picker.moc"
