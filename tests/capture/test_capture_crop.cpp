#include "capture/CaptureFreezeFrame.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Every pixel tells where it came from: x and y in red and green, the frame in blue.
CaptureFreezeFrame patternFrame(const QRect& geometry, int scale, int tag)
{
    QImage image(geometry.size() * scale, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 251, y % 251, tag));
    return {geometry, image};
}

} // namespace

class TestCaptureCrop : public QObject
{
    Q_OBJECT

private slots:
    void singleScreenKeepsNativeDensity()
    {
        const CaptureFreezeFrame retina = patternFrame(QRect(0, 0, 1512, 982), 2, 7);
        const QImage out = cropFreezeFrames({retina}, QRect(100, 50, 200, 100));
        QCOMPARE(out.size(), QSize(400, 200));
        QCOMPARE(out, retina.image.copy(200, 100, 400, 200));
    }

    void acrossDensitiesStitchesAtHighest()
    {
        const CaptureFreezeFrame retina = patternFrame(QRect(0, 0, 1512, 982), 2, 1);
        const CaptureFreezeFrame plain = patternFrame(QRect(1512, 0, 1920, 1080), 1, 2);
        const QImage out = cropFreezeFrames({retina, plain}, QRect(1500, 0, 40, 10));
        QCOMPARE(out.size(), QSize(80, 20));
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 80; ++x) {
                // The 2x piece (24 x 20 pixels) sits unscaled at (0, 0); the 1x
                // piece (28 x 10) is doubled by nearest pixel from (24, 0).
                const QRgb want = x < 24 ? retina.image.pixel(3000 + x, y) : plain.image.pixel((x - 24) / 2, y / 2);
                if (out.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 want %4")
                                         .arg(x).arg(y).arg(out.pixel(x, y), 8, 16).arg(want, 8, 16)));
            }
        }
    }

    void uncoveredPartStaysTransparent()
    {
        const CaptureFreezeFrame left = patternFrame(QRect(0, 0, 100, 100), 1, 1);
        const CaptureFreezeFrame right = patternFrame(QRect(100, 0, 100, 50), 1, 2);
        const QImage out = cropFreezeFrames({left, right}, QRect(90, 40, 20, 20));
        // Only 1x screens: the canvas has the rectangle's logical size.
        QCOMPARE(out.size(), QSize(20, 20));
        QCOMPARE(out.pixel(0, 0), left.image.pixel(90, 40));
        QCOMPARE(out.pixel(15, 5), right.image.pixel(5, 45));
        QCOMPARE(qAlpha(out.pixel(15, 15)), 0);
        QCOMPARE(qAlpha(out.pixel(19, 19)), 0);
        QCOMPARE(out.pixel(5, 15), left.image.pixel(95, 55));
    }

    void nothingUsableGivesNull()
    {
        const CaptureFreezeFrame screen = patternFrame(QRect(0, 0, 100, 100), 1, 1);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RegionPicker: croppedFreeze no pieces global="));
        QVERIFY(cropFreezeFrames({screen}, QRect(500, 500, 20, 20)).isNull());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RegionPicker: croppedFreeze empty rect"));
        QVERIFY(cropFreezeFrames({screen}, QRect(10, 10, 0, 5)).isNull());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RegionPicker: croppedFreeze no pieces global="));
        QVERIFY(cropFreezeFrames({}, QRect(10, 10, 5, 5)).isNull());
    }

    void unusableFrameIsSkipped()
    {
        const CaptureFreezeFrame broken{QRect(0, 0, 100, 100), QImage()};
        const CaptureFreezeFrame noGeometry{QRect(), QImage(10, 10, QImage::Format_ARGB32_Premultiplied)};
        const CaptureFreezeFrame good = patternFrame(QRect(100, 0, 100, 100), 1, 3);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RegionPicker: croppedFreeze skip frame 0"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RegionPicker: croppedFreeze skip frame 1"));
        const QImage out = cropFreezeFrames({broken, noGeometry, good}, QRect(50, 10, 100, 20));
        // Only the good frame contributes, so its piece comes back as it is.
        QCOMPARE(out, good.image.copy(0, 10, 50, 20));
    }

    void roundedSourceIsClippedToTheImage()
    {
        // 1.5 pixels per point: the rounded source (2, 2, 2, 2) overhangs the
        // 3 x 3 image and is cut back to what the frame has.
        CaptureFreezeFrame odd = patternFrame(QRect(0, 0, 2, 2), 2, 4);
        odd.image = odd.image.copy(0, 0, 3, 3);
        const QImage out = cropFreezeFrames({odd}, QRect(1, 1, 5, 5));
        QCOMPARE(out, odd.image.copy(2, 2, 1, 1));
    }
};

QTEST_GUILESS_MAIN(TestCaptureCrop)
#include "test_capture_crop.moc"
