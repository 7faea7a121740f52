#include "capture/ScreenCaptureBackend.h"
#include "support/TimeLimits.h"

#include "XTestWindows.h"
#include "support/LogCapture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QThreadPool>
#include <QtTest>

class TestCaptureBackend : public QObject
{
    Q_OBJECT

    XTestDesk desk;
    QRect geo0;
    QRect geo1;

    static QRgb rgb(const QColor& c) { return c.rgb() | 0xff000000u; }

    static QThreadPool* capturePool()
    {
        return qApp->findChild<QThreadPool*>(QStringLiteral("ScreenCaptureBackend"));
    }

    static QImage capture(const QRect& rect, QString* error = nullptr, int timeoutMs = 5000)
    {
        ScreenCaptureBackend backend(timeoutMs);
        return backend.captureRegion(rect, error);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(desk.isOpen(), "no X server");
        const QList<QScreen*> screens = QGuiApplication::screens();
        QVERIFY2(screens.size() >= 2, "the test X server has two monitors");
        geo0 = screens.at(0)->geometry();
        geo1 = screens.at(1)->geometry();
        QVERIFY(!geo0.intersects(geo1));
    }

    void cleanup() { desk.destroyAll(); }

    void eachScreenShowsItsWindows()
    {
        const QRect red(geo0.topLeft() + QPoint(100, 100), QSize(200, 150));
        const QRect blue(geo1.topLeft() + QPoint(80, 200), QSize(300, 100));
        desk.solidWindow(red, Qt::red);
        desk.solidWindow(blue, Qt::blue);

        for (const QRect& geo : {geo0, geo1}) {
            QString error;
            const QImage img = capture(geo, &error);
            QVERIFY2(!img.isNull(), qPrintable(error));
            QVERIFY(error.isEmpty());
            QCOMPARE(img.size(), geo.size());
            QCOMPARE(img.format(), QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(img.devicePixelRatio(), 1.0);
            for (const QRect& win : {red, blue}) {
                if (!geo.contains(win))
                    continue;
                const QRect local = win.translated(-geo.topLeft());
                const QColor want = win == red ? Qt::red : Qt::blue;
                // Both corners, both included, and the pixels just outside.
                QCOMPARE(img.pixel(local.topLeft()), rgb(want));
                QCOMPARE(img.pixel(local.bottomRight()), rgb(want));
                QVERIFY(img.pixel(local.topLeft() - QPoint(1, 1)) != rgb(want));
                QVERIFY(img.pixel(local.bottomRight() + QPoint(1, 1)) != rgb(want));
            }
            // Alpha is forced opaque even where the server leaves the padding byte at 0.
            QCOMPARE(qAlpha(img.pixel(0, 0)), 255);
            QCOMPARE(qAlpha(img.pixel(img.width() - 1, img.height() - 1)), 255);
        }
    }

    void subRectangleIsClippedToItsDisplay()
    {
        // A window across the boundary; the request's centre is on the second
        // monitor, so only the second monitor's part comes back.
        const QRect green(QPoint(geo1.left() - 120, 600), QSize(300, 100));
        desk.solidWindow(green, Qt::green);
        const QRect request(geo1.left() - 120, 550, 400, 200);
        const QImage img = capture(request);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), QSize(request.right() - geo1.left() + 1, 200));
        QCOMPARE(img.pixel(0, 50), rgb(Qt::green));
        QCOMPARE(img.pixel(179, 149), rgb(Qt::green));
        QVERIFY(img.pixel(180, 149) != rgb(Qt::green));
        QVERIFY(img.pixel(0, 49) != rgb(Qt::green));
    }

    void centreOnNoDisplayTakesTheFirstOne()
    {
        // The second monitor is lower than the first: below it lies no monitor.
        QVERIFY(geo1.height() < geo0.height());
        const QRect request(geo1.left() - 120, geo1.bottom() - 80, 300, 200);
        QVERIFY(!geo0.contains(request.center()) && !geo1.contains(request.center()));
        desk.solidWindow(QRect(geo1.left() - 120, geo1.bottom() - 80, 120, 20), Qt::yellow);
        desk.solidWindow(QRect(geo1.left(), geo1.bottom() - 80, 180, 20), Qt::cyan);

        const QList<QRect> monitors = desk.monitors();
        QVERIFY(!monitors.isEmpty());
        const QRect expected = request.intersected(monitors.first());
        const QImage img = capture(request);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), expected.size());
        const QColor want = monitors.first() == geo0 ? QColor(Qt::yellow) : QColor(Qt::cyan);
        QCOMPARE(img.pixel(0, 0), rgb(want));
    }

    void agreesWithQtScreenGrab()
    {
        desk.solidWindow(QRect(geo0.topLeft() + QPoint(10, 20), QSize(60, 40)), QColor(12, 34, 56));
        desk.solidWindow(QRect(geo1.topLeft() + QPoint(300, 400), QSize(50, 70)), QColor(200, 100, 50));
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect geo = screen->geometry();
            const QRect part(50, 60, 400, 500);
            const QImage qt = screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
            const QImage ours = capture(part.translated(geo.topLeft())).convertToFormat(QImage::Format_RGB32);
            QCOMPARE(ours.size(), qt.size());
            QVERIFY(ours == qt);
            const QImage whole = capture(geo).convertToFormat(QImage::Format_RGB32);
            QVERIFY(whole == screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32));
        }
    }

    void everyPixelOfALargeCaptureIsOpaque()
    {
        // Large captures are made opaque in bands on several threads; a width
        // off the vector block length leaves a tail on every row.
        desk.solidWindow(QRect(geo0.topLeft() + QPoint(1890, geo0.height() / 2 - 40), QSize(30, 80)),
                         QColor(1, 2, 3));
        for (const QRect& rect : {geo0, geo0.adjusted(0, 0, -3, 0), geo1}) {
            const QImage img = capture(rect);
            QVERIFY(!img.isNull());
            QCOMPARE(img.size(), rect.size());
            for (int y = 0; y < img.height(); ++y) {
                const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    if (qAlpha(px[x]) != 255)
                        QFAIL(qPrintable(QStringLiteral("alpha %1 at %2,%3").arg(qAlpha(px[x])).arg(x).arg(y)));
                }
            }
            const QImage qt = QGuiApplication::screenAt(rect.center())
                                  ->grabWindow(0, 0, 0, rect.width(), rect.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
            QVERIFY(img.convertToFormat(QImage::Format_RGB32) == qt);
        }
    }

    // The server writes into shared memory where it can; without that (no
    // MIT-SHM, a refused segment) the plain request must give the same pixels.
    void everyTransferGivesTheExactPixels_data()
    {
        QTest::addColumn<ScreenCaptureBackend::Transfer>("transfer");
        QTest::addColumn<QString>("used");
        QTest::newRow("shared memory") << ScreenCaptureBackend::Transfer::SharedMemory << QStringLiteral("shm");
        QTest::newRow("socket only") << ScreenCaptureBackend::Transfer::Socket << QStringLiteral("socket");
    }

    void everyTransferGivesTheExactPixels()
    {
        QFETCH(ScreenCaptureBackend::Transfer, transfer);
        QFETCH(QString, used);
        desk.solidWindow(QRect(geo0.topLeft() + QPoint(7, 9), QSize(61, 43)), QColor(12, 34, 56));
        desk.solidWindow(QRect(geo1.topLeft() + QPoint(1000, 700), QSize(33, 71)), QColor(250, 100, 5));
        LogCapture log;
        QList<QRect> rects;
        QList<QImage> each;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect geo = screen->geometry();
            // The whole screen, and a part whose width is off every alignment.
            for (const QRect& part : {QRect(QPoint(0, 0), geo.size()), QRect(3, 5, 1001, 699)}) {
                log.clear();
                ScreenCaptureBackend backend(5000, transfer);
                QString error;
                const QImage img = backend.captureRegion(part.translated(geo.topLeft()), &error);
                QVERIFY2(!img.isNull(), qPrintable(error));
                QCOMPARE(img.size(), part.size());
                QCOMPARE(img.format(), QImage::Format_ARGB32_Premultiplied);
                QCOMPARE(log.count(QStringLiteral("ScreenCaptureBackend: transfer= %1").arg(used)), 1);
                const QImage qt = screen->grabWindow(0, part.x(), part.y(), part.width(), part.height())
                                      .toImage()
                                      .convertToFormat(QImage::Format_RGB32);
                QVERIFY(img.convertToFormat(QImage::Format_RGB32) == qt);
                for (int y = 0; y < img.height(); y += 97) {
                    const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
                    for (int x = 0; x < img.width(); ++x)
                        QCOMPARE(qAlpha(px[x]), 255);
                }
                rects.append(part.translated(geo.topLeft()));
                each.append(img);
            }
        }

        // All of them at once, read side by side: the same pixels, in the order asked.
        log.clear();
        QStringList errors;
        const QList<QImage> together = ScreenCaptureBackend(5000, transfer).captureRegions(rects, &errors);
        QCOMPARE(together.size(), rects.size());
        QCOMPARE(errors, QStringList(QList<QString>(rects.size())));
        QCOMPARE(log.count(QStringLiteral("ScreenCaptureBackend: transfer= %1").arg(used)), rects.size());
        // The preflight is one round trip for the call, not one per reader.
        QCOMPARE(log.count(QStringLiteral("MacPermissions: CGPreflightScreenCaptureAccess=")), 1);
        for (qsizetype i = 0; i < rects.size(); ++i)
            QVERIFY2(together.at(i) == each.at(i), qPrintable(QString::number(i)));
    }

    void silentServerTimesOutAndLateAnswerIsDropped()
    {
        desk.grabServer();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScreenCaptureBackend: capture timed out after 10s"));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("ScreenCaptureBackend: empty image code= \"SCREEN_RECORDING_DENIED\""));
        QString error;
        QElapsedTimer timer;
        timer.start();
        const QImage img = capture(geo0, &error, 300);
        const qint64 waited = timer.elapsed();
        // The worker gives up as well, the server still held.
        QVERIFY(capturePool() && capturePool()->waitForDone(kHangLimitMs));
        desk.ungrabServer();
        QVERIFY(img.isNull());
        QCOMPARE(error, QStringLiteral("SCREEN_RECORDING_DENIED"));
        QVERIFY2(waited >= 250, qPrintable(QString::number(waited)));

        // The worker's answer arrives after the call has returned: it must
        // neither disturb nor feed the next capture.
        desk.solidWindow(QRect(geo0.topLeft() + QPoint(5, 5), QSize(10, 10)), Qt::magenta);
        QString again;
        const QImage next = capture(geo0, &again);
        QVERIFY2(!next.isNull(), qPrintable(again));
        QCOMPARE(next.pixel(5, 5), rgb(Qt::magenta));
    }

    // Last: it ends every event loop of the application, as a quit does.
    void quitDuringCaptureReportsFailure()
    {
        desk.grabServer();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScreenCaptureBackend: capture interrupted"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ScreenCaptureBackend: empty image code="));
        QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(0); });
        QString error;
        const QImage img = capture(geo0, &error, 5000);
        // A quit joins the capture workers (their pool belongs to the
        // application object): they must not wait for the grab to end.
        QVERIFY(capturePool() && capturePool()->waitForDone(kHangLimitMs));
        desk.ungrabServer();
        QVERIFY(img.isNull());
        QCOMPARE(error, QStringLiteral("SCREEN_RECORDING_DENIED"));

        // Let the worker answer into the finished call, then make event loops
        // usable again (exec() clears the quit request).
        QTest::qWait(200);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QString again;
        QVERIFY2(!capture(geo1, &again).isNull(), qPrintable(again));
    }
};

QTEST_MAIN(TestCaptureBackend)
#include "test_capture_backend.moc"
