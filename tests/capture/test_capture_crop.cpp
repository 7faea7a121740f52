#include "capture/CaptureFreezeFrame.h"
#include "capture/RoundAway.h"
#include "capture/ScreenCaptureBackend.h"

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
    // Rectangles are in the desktop's device pixels, where X11 lays the
    // screens out: a 2x screen of 1920 x 1200 pixels is 960 x 600 points at
    // (0, 0), the 1x screen beside it starts at device (and logical) x 1920.
    void singleScreenKeepsNativeDensity()
    {
        const CaptureFreezeFrame hidpi = patternFrame(QRect(0, 0, 960, 600), 2, 7);
        QCOMPARE(hidpi.deviceRect(), QRect(0, 0, 1920, 1200));
        const QImage out = cropFreezeFrames({hidpi}, QRect(101, 51, 400, 200));
        QCOMPARE(out, hidpi.image.copy(101, 51, 400, 200));
    }

    void acrossDensitiesKeepsEveryPixel()
    {
        const CaptureFreezeFrame hidpi = patternFrame(QRect(0, 0, 960, 600), 2, 1);
        const CaptureFreezeFrame plain = patternFrame(QRect(1920, 0, 1920, 1080), 1, 2);
        const QImage out = cropFreezeFrames({hidpi, plain}, QRect(1900, 5, 40, 10));
        QCOMPARE(out.size(), QSize(40, 10));
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QRgb want = x < 20 ? hidpi.image.pixel(1900 + x, 5 + y) : plain.image.pixel(x - 20, 5 + y);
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

    void fractionalScreenIsCutPixelForPixel()
    {
        // 1.5 pixels per point: 1920 x 1200 pixels are 1280 x 800 points.
        CaptureFreezeFrame screen = patternFrame(QRect(0, 0, 1280, 800), 1, 4);
        screen.image = patternFrame(QRect(0, 0, 1920, 1200), 1, 4).image;
        QCOMPARE(cropFreezeFrames({screen}, QRect(301, 3, 7, 5)), screen.image.copy(301, 3, 7, 5));
        // A part off the screen is cut back to what the frame has.
        QCOMPARE(cropFreezeFrames({screen}, QRect(1915, 1190, 20, 20)), screen.image.copy(1915, 1190, 5, 10));
    }

    // A drag up and to the left gives negative scaled corners: they must
    // round as far from zero as positive ones, or the cut shifts by a pixel.
    void halvesRoundAwayFromZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("rounded");
        QTest::newRow("-1.5") << -1.5 << -2;
        QTest::newRow("-1.2") << -1.2 << -1;
        QTest::newRow("-2.5") << -2.5 << -3;
        QTest::newRow("-0.5") << -0.5 << -1;
        QTest::newRow("1.5") << 1.5 << 2;
        QTest::newRow("1.2") << 1.2 << 1;
        QTest::newRow("2.5") << 2.5 << 3;
        QTest::newRow("0.4") << 0.4 << 0;
    }
    void halvesRoundAwayFromZero()
    {
        QFETCH(double, value);
        QFETCH(int, rounded);
        QCOMPARE(Capture::roundAway(value), rounded);
    }

    // This test runs in a plain QCoreApplication: a host without a display
    // gets the capture's error, not a read of a GUI application it lacks.
    void captureWithoutGuiApplicationFails()
    {
        QString error;
        QVERIFY(ScreenCaptureBackend(2000).captureRegion(QRect(0, 0, 10, 10), &error).isNull());
        QCOMPARE(error, QStringLiteral("SCREEN_RECORDING_DENIED"));
    }
};

QTEST_GUILESS_MAIN(TestCaptureCrop)
#include "test_capture_crop.moc"
