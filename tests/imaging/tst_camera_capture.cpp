/*
 * Tests CameraCapture with a FakeCameraBackend, and once with the system camera path. The tests
 * drive startPreview, stop, captureStill and setPreviewSelected, then check what each call leaves
 * behind: the error code, the logged warnings, isRunning, the CameraPreviewView children of the
 * host, and the backend's liveSessions, events and stillsRequested. Each test declares its backend
 * before the camera, so the backend is destroyed after it. Helpers paint a two-colour frame whose
 * sides swap when mirrored, encode images into bytes for the fake still, count preview views and
 * compare pixels within a tolerance. Still results arrive through the stillReady and stillFailed
 * signals, and held stills let a test stop or delete the camera before the result lands.
 */
#include "imaging/CameraCapture.h"
#include "imaging/CameraPreviewView.h"
#include "FakeCamera.h"
#include "support/TimeLimits.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>

// Registers the enums as metatypes so QTest columns and QFETCH can carry them.
Q_DECLARE_METATYPE(ICameraBackend::OpenFailure)
Q_DECLARE_METATYPE(FakeCameraBackend::Start)

namespace {

// Left half red, right half blue: mirroring swaps the sides.
QImage halves(QSize size)
{
    // A new ARGB32 QImage starts with undefined pixels; the two fills together cover every column.
    // For an odd width such as 401, the left fill spans 200 columns and the right fill spans 201
    // from x = 200.
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, size.width() / 2, size.height(), Qt::red);
    p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// findChildren searches recursively, so a preview placed on a nested child of the host is counted
// too.
int previewsIn(const QWidget& host)
{
    return host.findChildren<CameraPreviewView*>().size();
}

// Compares only the red, green and blue channels, each within the tolerance, and ignores alpha.
// The default of 12 absorbs smoothing from scaling and antialiasing.
bool near(QRgb actual, QColor expected, int tolerance = 12)
{
    return qAbs(qRed(actual) - expected.red()) <= tolerance && qAbs(qGreen(actual) - expected.green()) <= tolerance
           && qAbs(qBlue(actual) - expected.blue()) <= tolerance;
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the test of the same
// name.
class TestCameraCapture : public QObject {
    Q_OBJECT
private slots:
    void realCameraAbsentIsUnavailable();
    void failedStartLeavesNothing_data();
    void failedStartLeavesNothing();
    void cancelledWhileStarting_data();
    void cancelledWhileStarting();
    void secondStartReplacesFirst();
    void previewIsMirroredFilledAndFramed();
    void stillIsMirroredArgb32OnMainThread();
    void stillFailures_data();
    void stillFailures();
    void stillWithoutOutputFailsAtOnce();
    void destroyedWhileStillPending();
    void stillOfStoppedSessionDropped_data();
    void stillOfStoppedSessionDropped();
};

void TestCameraCapture::realCameraAbsentIsUnavailable()
{
    // The test machine has no video device: the system camera path reports it.
    CameraCapture camera;
    QWidget host;
    host.resize(160, 120);
    QString error;
    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: no default video device");
    // The default-constructed camera uses the system path, so this only passes on a machine with
    // no video device.
    QVERIFY(!camera.startPreview(&host, &error));
    QCOMPARE(error, QStringLiteral("CAMERA_UNAVAILABLE"));
    QVERIFY(!camera.isRunning());
    QCOMPARE(previewsIn(host), 0);
}

void TestCameraCapture::failedStartLeavesNothing_data()
{
    QTest::addColumn<bool>("nullHost");
    QTest::addColumn<bool>("childHost");
    QTest::addColumn<ICameraBackend::OpenFailure>("refuse");
    QTest::addColumn<FakeCameraBackend::Start>("start");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("code");

    using F = ICameraBackend::OpenFailure;
    using S = FakeCameraBackend::Start;
    // Columns: nullHost passes nullptr as the host, childHost passes a widget that has a parent,
    // refuse makes the backend fail at that open step, and start decides whether the camera ever
    // reports started.
    QTest::newRow("null host") << true << false << F::None << S::AtOnce << "startPreview null host"
                               << "CAMERA_UNAVAILABLE";
    QTest::newRow("no device") << false << false << F::NoDevice << S::AtOnce << "no default video device"
                               << "CAMERA_UNAVAILABLE";
    QTest::newRow("input failed") << false << false << F::InputFailed << S::AtOnce << "input failed \"device busy\""
                                  << "CAMERA_UNAVAILABLE";
    QTest::newRow("input refused") << false << false << F::CannotAddInput << S::AtOnce << "cannot add input"
                                   << "CAMERA_UNAVAILABLE";
    // Only a refused photo output maps to PHOTO_CAPTURE_FAILED; every other row expects
    // CAMERA_UNAVAILABLE.
    QTest::newRow("photo output refused") << false << false << F::CannotAddOutput << S::AtOnce
                                          << "cannot add photo output" << "PHOTO_CAPTURE_FAILED";
    QTest::newRow("child host") << false << true << F::None << S::AtOnce
                                << "startPreview host is not a top-level window" << "CAMERA_UNAVAILABLE";
    QTest::newRow("camera fails to start") << false << false << F::None << S::Fails
                                           << "camera did not start \"device lost\"" << "CAMERA_UNAVAILABLE";
    // With Start::Never the wait ends at the 50 ms timeout set in the test, which is logged as
    // "timed out".
    QTest::newRow("camera never starts") << false << false << F::None << S::Never
                                         << "camera did not start \"timed out\"" << "CAMERA_UNAVAILABLE";
}

void TestCameraCapture::failedStartLeavesNothing()
{
    QFETCH(bool, nullHost);
    QFETCH(bool, childHost);
    QFETCH(ICameraBackend::OpenFailure, refuse);
    QFETCH(FakeCameraBackend::Start, start);
    QFETCH(QString, warning);
    QFETCH(QString, code);

    FakeCameraBackend backend;
    CameraCapture camera(&backend, nullptr);
    camera.setStartTimeout(50);

    // A running preview first: whatever the failure, it must not survive.
    QWidget first;
    first.resize(160, 120);
    QVERIFY(camera.startPreview(&first, nullptr));
    QCOMPARE(previewsIn(first), 1);

    backend.refuse = refuse;
    backend.start = start;
    QWidget second;
    second.resize(160, 120);
    QWidget child(&second);
    QWidget* host = nullHost ? nullptr : childHost ? &child : &second;

    // Every warning carries the "CameraCapture: " prefix, so only the distinct tail is kept in the
    // data.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("CameraCapture: " + warning));
    QString error;
    QVERIFY(!camera.startPreview(host, &error));
    QCOMPARE(error, code);
    QVERIFY(!camera.isRunning());
    QCOMPARE(previewsIn(first), 0);
    QCOMPARE(previewsIn(second), 0);
    // No backend session may remain open after any failure.
    QCOMPARE(backend.liveSessions, 0);

    // The error out-parameter is optional.
    QTest::ignoreMessage(QtWarningMsg, qPrintable("CameraCapture: " + warning));
    QVERIFY(!camera.startPreview(host, nullptr));
}

void TestCameraCapture::cancelledWhileStarting_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("stopped") << false;
    QTest::newRow("destroyed") << true;
}

void TestCameraCapture::cancelledWhileStarting()
{
    // Another event stops or deletes the camera while startPreview waits for it.
    QFETCH(bool, destroy);
    FakeCameraBackend backend;
    backend.start = FakeCameraBackend::Start::Never;
    // Allocated on the heap so the timer lambda can delete it in the "destroyed" row.
    auto* camera = new CameraCapture(&backend, nullptr);
    camera->setStartTimeout(5000);
    QWidget host;
    host.resize(160, 120);
    // The timer can only fire while startPreview spins an event loop during its wait. The 5000 ms
    // timeout is far above 10 ms, so the cancellation, not the timeout, ends the wait.
    QTimer::singleShot(10, camera, [camera, destroy] {
        if (destroy)
            delete camera;
        else
            camera->stop();
    });
    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: startPreview cancelled while starting");
    QString error;
    QVERIFY(!camera->startPreview(&host, &error));
    QCOMPARE(error, QStringLiteral("CAMERA_UNAVAILABLE"));
    QCOMPARE(previewsIn(host), 0);
    QCOMPARE(backend.liveSessions, 0);
    // In the "destroyed" row the pointer dangles after startPreview returns, so only the stopped
    // row touches it again.
    if (!destroy) {
        QVERIFY(!camera->isRunning());
        delete camera;
    }
}

void TestCameraCapture::secondStartReplacesFirst()
{
    FakeCameraBackend backend;
    backend.start = FakeCameraBackend::Start::Later;
    CameraCapture camera(&backend, nullptr);
    QWidget host;
    host.resize(160, 120);
    QVERIFY(camera.startPreview(&host, nullptr));
    QVERIFY(camera.isRunning());
    QVERIFY(camera.startPreview(&host, nullptr));
    QVERIFY(camera.isRunning());
    QCOMPARE(previewsIn(host), 1);
    // The first session is stopped and gone before the second opens; each starts once.
    QCOMPARE(backend.events,
             QStringList({"open 1", "start 1", "stop 1", "release 1", "open 2", "start 2"}));
    QCOMPARE(backend.liveSessions, 1);
    camera.stop();
    QCOMPARE(previewsIn(host), 0);
    QCOMPARE(backend.liveSessions, 0);
    // A second stop on an already stopped camera is exercised; the test only requires that it
    // returns.
    camera.stop();
}

void TestCameraCapture::previewIsMirroredFilledAndFramed()
{
    FakeCameraBackend backend;
    // The 400x100 frame is 4:1 and the host is 4:3. Filling scales the frame by 120/100 = 1.2 to
    // 480x120 and crops the sides. Letterboxing would scale it by 160/400 = 0.4 to 160x40, leaving
    // bands above and below.
    backend.frames = {halves(QSize(400, 100))};
    CameraCapture camera(&backend, nullptr);
    QWidget host;
    host.resize(160, 120);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // Selected while idle: the next preview starts with the selected border.
    camera.setPreviewSelected(true);
    QVERIFY(camera.startPreview(&host, nullptr));
    auto* view = host.findChild<CameraPreviewView*>();
    QVERIFY(view);
    QCOMPARE(view->geometry(), host.rect());
    // A selected preview uses a 3-pixel border and a corner radius of 8.
    QCOMPARE(view->borderWidth(), 3);
    QCOMPARE(view->cornerRadius(), 8.0);

    QImage shown = view->grab().toImage();
    // Mirrored: the frame's right (blue) half shows on the left.
    QVERIFY(near(shown.pixel(40, 60), Qt::blue));
    QVERIFY(near(shown.pixel(120, 60), Qt::red));
    // Filled, not letterboxed: the wide frame reaches the top and bottom rows.
    QVERIFY(near(shown.pixel(40, 4), Qt::blue));
    QVERIFY(near(shown.pixel(40, 115), Qt::blue));
    // A 3-wide opaque white border.
    for (int x : {0, 1, 2})
        QVERIFY2(near(shown.pixel(x, 60), Qt::white), qPrintable(QString::number(x)));

    camera.setPreviewSelected(false);
    QCOMPARE(view->borderWidth(), 1);
    shown = view->grab().toImage();
    // One pixel of white at 75 % over the blue picture.
    QVERIFY(near(shown.pixel(0, 60), QColor(191, 191, 255)));
    QVERIFY(near(shown.pixel(1, 60), Qt::blue));

    // The preview keeps filling its host when the host changes size.
    host.resize(200, 150);
    // Checked straight after resize with no event processing, so the view must follow the host at
    // once.
    QCOMPARE(view->geometry(), QRect(0, 0, 200, 150));
}

void TestCameraCapture::stillIsMirroredArgb32OnMainThread()
{
    QImage original = halves(QSize(40, 20));
    // halves is the same on every row, so the green corner also proves rows are not flipped: it
    // must appear at (39, 0), not at (39, 19).
    original.setPixel(0, 0, qRgb(0, 255, 0));
    FakeCameraBackend backend;
    backend.stillData = encoded(original, "PNG");
    CameraCapture camera(&backend, nullptr);
    QWidget host;
    QVERIFY(camera.startPreview(&host, nullptr));

    QImage still;
    bool onMainThread = false;
    connect(&camera, &CameraCapture::stillReady, this, [&](const QImage& image) {
        still = image;
        // Records whether the signal arrived on the GUI thread, whichever thread produced the
        // still.
        onMainThread = QThread::currentThread() == qApp->thread();
    });
    camera.captureStill();
    // QTRY_VERIFY runs the event loop until the still arrives or its default timeout passes.
    QTRY_VERIFY(!still.isNull());
    QVERIFY(onMainThread);
    QCOMPARE(still.format(), QImage::Format_ARGB32);
    QCOMPARE(still.size(), original.size());
    for (int y : {0, 19})
        for (int x : {0, 5, 39})
            QCOMPARE(still.pixel(x, y), original.pixel(39 - x, y));
    QCOMPARE(backend.stillsRequested, 1);
    QVERIFY(camera.isRunning());
}

void TestCameraCapture::stillFailures_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("warning");
    // An empty stillError with no data fails silently. The explicit length 9 keeps every byte,
    // matching the "bytes= 9" in the expected warning.
    QTest::newRow("capture error") << QByteArray() << "sensor timeout" << "photo error \"sensor timeout\"";
    QTest::newRow("no data") << QByteArray() << QString() << QString();
    QTest::newRow("undecodable") << QByteArray("\xff\xd8garbage", 9) << QString() << "JPEG load failed bytes= 9";
}

void TestCameraCapture::stillFailures()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    QFETCH(QString, warning);
    FakeCameraBackend backend;
    backend.stillData = data;
    backend.stillError = error;
    CameraCapture camera(&backend, nullptr);
    QWidget host;
    QVERIFY(camera.startPreview(&host, nullptr));
    QSignalSpy ready(&camera, &CameraCapture::stillReady);
    QSignalSpy failed(&camera, &CameraCapture::stillFailed);
    // Rows with an empty warning expect nothing to be logged.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable("CameraCapture: " + warning));
    camera.captureStill();
    // wait runs the event loop, up to the shared hang limit, until stillFailed is emitted.
    QVERIFY(failed.wait(kHangLimitMs));
    // The first emission's first argument is the error code.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("PHOTO_CAPTURE_FAILED"));
    QCOMPARE(ready.count(), 0);
    // A failed still leaves the preview running.
    QVERIFY(camera.isRunning());
    QCOMPARE(previewsIn(host), 1);
}

void TestCameraCapture::stillWithoutOutputFailsAtOnce()
{
    FakeCameraBackend backend;
    CameraCapture camera(&backend, nullptr);
    QSignalSpy failed(&camera, &CameraCapture::stillFailed);

    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: captureStill without output");
    // Without a running session the failure is emitted synchronously: the count is checked with no
    // event processing.
    camera.captureStill();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).first().toString(), QStringLiteral("PHOTO_CAPTURE_FAILED"));

    QWidget host;
    QVERIFY(camera.startPreview(&host, nullptr));
    camera.stop();
    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: captureStill without output");
    camera.captureStill();
    QCOMPARE(failed.count(), 2);
    // Neither call reached the backend.
    QCOMPARE(backend.stillsRequested, 0);
}

void TestCameraCapture::destroyedWhileStillPending()
{
    FakeCameraBackend backend;
    backend.stillData = encoded(halves(QSize(8, 8)), "PNG");
    // With holdStills set, the backend keeps the result back until releaseStills is called.
    backend.holdStills = true;
    auto* camera = new CameraCapture(&backend, nullptr);
    QWidget host;
    QVERIFY(camera->startPreview(&host, nullptr));
    QSignalSpy ready(camera, &CameraCapture::stillReady);
    QSignalSpy failed(camera, &CameraCapture::stillFailed);
    camera->captureStill();
    // The still is deleted while still pending; the spies keep their counts after the camera is
    // gone.
    delete camera;

    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: still callback after destroy");
    backend.releaseStills();
    backend.joinStills();
    // Flushes any queued signal, so a late emission would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(ready.count(), 0);
    QCOMPARE(failed.count(), 0);
}

void TestCameraCapture::stillOfStoppedSessionDropped_data()
{
    QTest::addColumn<QString>("error");
    QTest::newRow("still") << QString();
    QTest::newRow("failure") << QStringLiteral("device lost");
}

void TestCameraCapture::stillOfStoppedSessionDropped()
{
    // A result asked for before stop() never reaches the next session's user.
    QFETCH(QString, error);
    FakeCameraBackend backend;
    backend.stillData = encoded(halves(QSize(8, 8)), "PNG");
    // With an error, the held result is a failure rather than a still; either kind from the
    // stopped session must be dropped.
    backend.stillError = error;
    backend.holdStills = true;
    CameraCapture camera(&backend, nullptr);
    QWidget host;
    QVERIFY(camera.startPreview(&host, nullptr));
    QSignalSpy ready(&camera, &CameraCapture::stillReady);
    QSignalSpy failed(&camera, &CameraCapture::stillFailed);
    camera.captureStill();
    camera.stop();
    QVERIFY(camera.startPreview(&host, nullptr));

    QTest::ignoreMessage(QtWarningMsg, "CameraCapture: still of a stopped session dropped");
    backend.releaseStills();
    backend.joinStills();
    QCoreApplication::processEvents();
    QCOMPARE(ready.count(), 0);
    QCOMPARE(failed.count(), 0);

    // The running session's own still still arrives.
    backend.stillError.clear();
    backend.holdStills = false;
    camera.captureStill();
    QTRY_COMPARE(ready.count(), 1);
}

// QTEST_MAIN provides main() with an application object; the moc include builds the Q_OBJECT class
// defined in this source file.
QTEST_MAIN(TestCameraCapture)
#include "tst_camera_capture.moc"
