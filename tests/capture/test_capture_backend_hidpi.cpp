/*
 * Checks ScreenCaptureBackend at two device pixels per point on the X server. For each Qt screen
 * it puts a red window on the matching X monitor, then captures the whole screen and a small
 * logical part, and expects native-sized images at ratio 1 that hold the window's pixels.
 */
#include "capture/ScreenCaptureBackend.h"

#include "XTestWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

// Two device pixels per logical point: shots come back at the screens'
// native density, and logical rectangles map onto the right pixels.
class TestCaptureBackendHiDpi : public QObject
{
    Q_OBJECT

    XTestDesk desk;

    static QRgb rgb(const QColor& c) { return c.rgb() | 0xff000000u; }

private slots:
    void initTestCase()
    {
        QVERIFY2(desk.isOpen(), "no X server");
        QVERIFY(QGuiApplication::screens().size() >= 2);
        for (QScreen* s : QGuiApplication::screens())
            QCOMPARE(s->devicePixelRatio(), 2.0);
    }

    void nativeDensityOnEveryScreen()
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        const QList<QRect> monitors = desk.monitors();
        for (QScreen* screen : screens) {
            const QRect geo = screen->geometry();
            QRect native;
            // A Qt screen is paired with the X monitor that shares its top-left; if none matches,
            // native stays null and the check below fails.
            for (const QRect& m : monitors)
                if (m.topLeft() == geo.topLeft())
                    native = m;
            QVERIFY(!native.isNull());
            // A window at native pixel (100, 60) of this monitor, 40 x 20 pixels.
            desk.solidWindow(QRect(native.topLeft() + QPoint(100, 60), QSize(40, 20)), Qt::red);

            ScreenCaptureBackend backend(5000);
            QString error;
            const QImage whole = backend.captureRegion(geo, &error);
            QVERIFY2(!whole.isNull(), qPrintable(error));
            // The shot is in native pixels, so a 960 x 600 point screen gives 1920 x 1200.
            QCOMPARE(whole.size(), native.size());
            QCOMPARE(whole.devicePixelRatio(), 1.0);
            QCOMPARE(whole.pixel(100, 60), rgb(Qt::red));
            // (139, 79) is the window's last pixel, 100 + 40 - 1 and 60 + 20 - 1, and the next
            // pixel diagonally must lie outside it.
            QCOMPARE(whole.pixel(139, 79), rgb(Qt::red));
            QVERIFY(whole.pixel(140, 80) != rgb(Qt::red));

            // Logical (50, 30) is native (100, 60): the window fills this part.
            const QImage part = backend.captureRegion(QRect(geo.topLeft() + QPoint(50, 30), QSize(20, 10)), &error);
            QCOMPARE(part.size(), QSize(40, 20));
            QCOMPARE(part.pixel(0, 0), rgb(Qt::red));
            QCOMPARE(part.pixel(39, 19), rgb(Qt::red));
            desk.destroyAll();
        }
    }
};

int main(int argc, char** argv)
{
    // Set before the application exists so every screen reports a device pixel ratio of 2, which
    // initTestCase then requires.
    qputenv("QT_SCALE_FACTOR", "2");
    QGuiApplication app(argc, argv);
    TestCaptureBackendHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_capture_backend_hidpi.moc"
