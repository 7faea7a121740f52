/*
 * Checks what RegionPicker paints and how it reacts to mouse and keys, using two made-up frames
 * over the top half of the primary screen. Every frame pixel comes from logicalColour with the
 * frame's own blue tag. frozenAt recomputes the expected colour for any desk point, so each test
 * can compare the picker's grab with dimmed, undimmed or white pixels. Events go straight to the
 * widget through QTest. Spies on regionPicked and cancelled record whether a drag picked a
 * rectangle or cancelled.
 */
#include "capture/RegionPicker.h"
#include "support/TimeLimits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A colour for every logical point, never black, so dimming shows.
QRgb logicalColour(int x, int y, int tag)
{
    // Red and green stay in 40..239, so a frame pixel is never black; x = 250 gives red 40 + 50 =
    // 90.
    return qRgb(40 + x % 200, 40 + y % 200, tag);
}

QImage patternImage(const QSize& size, int tag)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, logicalColour(x, y, tag));
    return image;
}

QRgb dimmed(QRgb c)
{
    // Integer scaling by 165/255, truncated: a channel of 200 becomes 33000 / 255 = 129.
    return qRgb(qRed(c) * 165 / 255, qGreen(c) * 165 / 255, qBlue(c) * 165 / 255);
}

bool near(QRgb a, QRgb b)
{
    // Allows a difference of 1 per channel, so small rounding in the painted dimming still
    // matches.
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1;
}

} // namespace

class TestRegionPickerPaint : public QObject
{
    Q_OBJECT

    QRect desk;
    QRect leftGeo;
    QRect rightGeo;
    QList<CaptureFreezeFrame> frames;

    // What the frozen screens show at a point of the desk, black where no frame is.
    QRgb frozenAt(int x, int y) const
    {
        // patternImage colours from its own (0, 0), so the frame origin is subtracted:
        // leftGeo.left() + 5 reads column 5.
        if (leftGeo.contains(x, y))
            return logicalColour(x - leftGeo.left(), y - leftGeo.top(), 60);
        if (rightGeo.contains(x, y))
            return logicalColour(x - rightGeo.left(), y - rightGeo.top(), 120);
        return qRgb(0, 0, 0);
    }

    static QImage render(RegionPicker& picker)
    {
        // grab draws the widget even when it is not shown; converting to RGB32 makes pixels
        // comparable with qRgb values.
        return picker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase()
    {
        desk = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(desk.width() >= 400 && desk.height() >= 300);
        // Two frames over the top half of the screen; the bottom half has no
        // frame and stays black. Other densities: the X server tests.
        const int half = desk.width() / 2;
        leftGeo = QRect(desk.left(), desk.top(), half, desk.height() / 2);
        // The right frame takes what is left, so an odd width is fully covered: 1025 splits into
        // 512 and 513.
        rightGeo = QRect(desk.left() + half, desk.top(), desk.width() - half, desk.height() / 2);
        frames = {{leftGeo, patternImage(leftGeo.size(), 60)}, {rightGeo, patternImage(rightGeo.size(), 120)}};
    }

    void idleDimsEveryFrame()
    {
        RegionPicker picker(frames);
        // The picker covers the whole screen, including the frameless bottom half.
        QCOMPARE(picker.geometry(), desk);
        const QImage shot = render(picker);
        QCOMPARE(shot.size(), desk.size());
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // The frameless half expects dimmed black, which is still black.
                const QRgb want = dimmed(frozenAt(x + desk.left(), y + desk.top()));
                if (!near(shot.pixel(x, y), want))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 want %4")
                                         .arg(x).arg(y).arg(shot.pixel(x, y), 8, 16).arg(want, 8, 16)));
            }
        }
    }

    void selectionIsUndimmedInsideAWhiteOutline()
    {
        RegionPicker picker(frames);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        // A band across both frames and the frame edge at the bottom.
        const QPoint from(leftGeo.right() - 60, 20);
        // The band starts 60 points inside the left frame, ends 40 into the right one and reaches
        // 10 rows into the black strip below both.
        const QPoint to(rightGeo.left() + 40, leftGeo.bottom() + 10);
        QTest::mousePress(&picker, Qt::LeftButton, {}, from);
        QTest::mouseMove(&picker, to);
        const QImage shot = render(picker);
        const QRect band(from, to);
        // A 2-pixel margin around the band must stay dimmed; the band's border must be white and
        // its inside must show the frames unchanged.
        for (int y = band.top() - 2; y <= band.bottom() + 2; ++y) {
            for (int x = band.left() - 2; x <= band.right() + 2; ++x) {
                const bool inside = band.contains(x, y);
                const bool edge = inside && (x == band.left() || x == band.right() || y == band.top() || y == band.bottom());
                const QRgb frozen = frozenAt(x + desk.left(), y + desk.top());
                const QRgb want = edge ? qRgb(255, 255, 255) : inside ? frozen : dimmed(frozen);
                if (!near(shot.pixel(x, y), want))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 (edge %5): %3 want %4")
                                         .arg(x).arg(y).arg(shot.pixel(x, y), 8, 16).arg(want, 8, 16).arg(edge)));
            }
        }
        QSignalSpy picked(&picker, &RegionPicker::regionPicked);
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, to);
        QCOMPARE(picked.size(), 1);
        // The signal carries the band in desk coordinates: widget points plus the desk's top-left.
        QCOMPARE(picked.at(0).at(0).toRect(), band.translated(desk.topLeft()));
        QVERIFY(!picker.isVisible());
    }

    void dragRules_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("picked");  // null: cancelled

        QTest::newRow("click") << QPoint(100, 100) << QPoint(100, 100) << QRect();
        // 100..103 is 4 pixels wide and is picked, while 3 pixels in either direction cancels.
        QTest::newRow("4 wide") << QPoint(100, 100) << QPoint(103, 150) << QRect(100, 100, 4, 51);
        QTest::newRow("3 wide") << QPoint(100, 100) << QPoint(102, 150) << QRect();
        QTest::newRow("3 high") << QPoint(100, 100) << QPoint(150, 102) << QRect();
        QTest::newRow("reverse") << QPoint(103, 150) << QPoint(100, 100) << QRect(100, 100, 4, 51);
        // A drag up and to the right is normalised to top-left (10, 20), 4 x 4.
        QTest::newRow("up right") << QPoint(10, 23) << QPoint(13, 20) << QRect(10, 20, 4, 4);
    }

    void dragRules()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, picked);

        RegionPicker picker(frames);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QSignalSpy pickedSpy(&picker, &RegionPicker::regionPicked);
        QSignalSpy cancelledSpy(&picker, &RegionPicker::cancelled);
        bool visibleAtSignal = true;
        // Visibility is recorded inside the slot, so the picker must already be hidden when it
        // emits.
        auto seen = [&] { visibleAtSignal = picker.isVisible(); };
        connect(&picker, &RegionPicker::regionPicked, this, seen);
        connect(&picker, &RegionPicker::cancelled, this, seen);
        const QPoint origin = desk.topLeft();

        // The data rows are in desk coordinates; events need widget-local points.
        QTest::mousePress(&picker, Qt::LeftButton, {}, from - origin);
        QTest::mouseMove(&picker, to - origin);
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, to - origin);

        QCOMPARE(pickedSpy.size() + cancelledSpy.size(), 1);
        QVERIFY(!visibleAtSignal);
        if (picked.isNull()) {
            QCOMPARE(cancelledSpy.size(), 1);
        } else {
            QCOMPARE(pickedSpy.size(), 1);
            QCOMPARE(pickedSpy.at(0).at(0).toRect(), picked);
        }
        // A release without a press (the drag is over) changes nothing.
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, to - origin);
        QCOMPARE(pickedSpy.size() + cancelledSpy.size(), 1);
    }

    void moveWithoutButtonDrawsNothing()
    {
        RegionPicker picker(frames);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        const QImage before = render(picker);
        QTest::mouseMove(&picker, QPoint(30, 30));
        QTest::mouseMove(&picker, QPoint(90, 90));
        // Without a pressed button, moves must leave the grab exactly as before.
        QCOMPARE(render(picker), before);
    }

    void escapeKeyCancels()
    {
        RegionPicker picker(frames);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QSignalSpy cancelledSpy(&picker, &RegionPicker::cancelled);
        // A key other than Escape must leave the picker open without a signal.
        QTest::keyClick(&picker, Qt::Key_A);
        QCOMPARE(cancelledSpy.size(), 0);
        QVERIFY(picker.isVisible());
        // The capture Escape handler may take the key before the widget does
        // and run a moment later; either way one cancel comes out.
        QTest::keyClick(&picker, Qt::Key_Escape);
        QTRY_COMPARE(cancelledSpy.size(), 1);
        QVERIFY(!picker.isVisible());
        // The pause lets a late Escape handler run; the count must still be 1.
        QTest::qWait(50);
        QCOMPARE(cancelledSpy.size(), 1);
    }

    void windowMovesAreReverted()
    {
        RegionPicker picker(frames);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        picker.move(desk.topLeft() + QPoint(30, 40));
        // The picker must end up covering the desk again; QTRY_COMPARE allows time for the move to
        // be undone.
        QTRY_COMPARE(picker.geometry(), desk);
    }

    void unusableFramesLeaveBlack()
    {
        QList<CaptureFreezeFrame> withBroken = frames;
        // An empty image over the top-left corner and an image with null geometry; both must be
        // skipped, so (10, 10) still shows the left frame, dimmed.
        withBroken.prepend({QRect(desk.left(), desk.top(), 50, 50), QImage()});
        withBroken.append({QRect(), patternImage(QSize(10, 10), 1)});
        RegionPicker picker(withBroken);
        const QImage shot = render(picker);
        QVERIFY(near(shot.pixel(10, 10), dimmed(frozenAt(desk.left() + 10, desk.top() + 10))));
        // The bottom half has no frame and stays black.
        QCOMPARE(shot.pixel(10, desk.height() - 10), qRgb(0, 0, 0));
    }
};

QTEST_MAIN(TestRegionPickerPaint)
#include "test_region_picker_paint.moc"
