// The camera photo cycle of the editor, driven through its buttons and keys
// with a fake camera: preview, countdown, flash, still, cut-out and the one
// end signal per cycle that an install waits for.
#include "AnnotateWindowTestAccess.h"

#include "annotate/EditorLayoutMath.h"
#include "annotate/EditorDocument.h"
#include "annotate/PhotoOverlay.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ItemColor.h"
#include "core/ErrorCatalog.h"
#include "imaging/CameraCapture.h"
#include "imaging/FakeCamera.h"
#include "imaging/engines/IPersonSegmenter.h"
#include "platform/mac/MacPermissions.h"
#include "support/ModalAnswerer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStatusBar>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoStack>

#include <sys/stat.h>
#include <unistd.h>

using A = AnnotateWindowTestAccess;
using Phase = PhotoOverlay::PhotoPhase;

// The photo overlay's own state, as the user would see it through the widgets.
struct PhotoOverlayTestAccess {
    // Each accessor below reads a private member of PhotoOverlay directly, so tests can check
    // state without going through the widgets.
    static Phase phase(PhotoOverlay* p) { return p->m_phase; }
    static bool cycle(PhotoOverlay* p) { return p->m_cycle; }
    static CameraCapture* camera(PhotoOverlay* p) { return p->m_camera; }
    static QWidget* pip(PhotoOverlay* p) { return p->m_pip; }
    static QWidget* flash(PhotoOverlay* p) { return p->m_flash; }
    static QWidget* choice(PhotoOverlay* p) { return p->m_choice; }
    static QLabel* countdown(PhotoOverlay* p) { return p->m_choiceCountdown; }
    static void setSegmenter(PhotoOverlay* p, IPersonSegmenter* s) { p->m_segmenter = s; }
    // Calls the still handlers directly, without the camera, so a still or a failure can be
    // delivered in any phase.
    static void stillFailed(PhotoOverlay* p, const QString& code) { p->onStillFailed(code); }
    static void stillReady(PhotoOverlay* p, const QImage& image) { p->onStillReady(image); }
};
using P = PhotoOverlayTestAccess;

namespace {

// Encodes the image as JPEG at quality 95 in memory; the fake camera hands out these bytes as its
// still.
QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// The fixture path is built from TAV_SOURCE_DIR, so the test does not depend on the directory it
// runs in.
QImage personPhoto()
{
    return QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
}

QImage plain(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Holds every cut-out until released, so a test can act while one runs.
class GatedSegmenter final : public IPersonSegmenter {
public:
    // segment() releases entered as soon as it starts, so a test can wait until available() is 1
    // and know that a cut-out is running.
    QSemaphore entered;
    // segment() blocks on gate until the test releases it; because the test thread keeps working
    // meanwhile, segment() must be running on another thread.
    QSemaphore gate;
    bool segment(const QImage& photo, QImage* mask, QString*) override
    {
        entered.release();
        gate.acquire();
        *mask = QImage(photo.size(), QImage::Format_Grayscale8);
        // A mask of 255 everywhere keeps the whole photo, and true reports success.
        mask->fill(255);
        return true;
    }
};

} // namespace

class TestAnnotatePhoto : public QObject {
    Q_OBJECT

private:
    // A temporary directory that serves as the video device directory, empty unless a test adds a
    // device file to it.
    QTemporaryDir devDir;
    // Created in init() and handed to the window as its camera backend; cleanup() deletes it only
    // after the window is gone.
    FakeCameraBackend* fake = nullptr;
    std::unique_ptr<AnnotateWindow> window;
    // Created after the window in init() and reset before it in cleanup(), because the spy is
    // connected to the window.
    std::unique_ptr<QSignalSpy> ended;
    std::unique_ptr<ModalAnswerer> modals;

    PhotoOverlay* photo() { return A::photo(window.get()); }
    QAbstractButton* photoButton() { return window->findChild<QToolButton*>(QStringLiteral("Photo")); }
    // Returns nullptr when no choice button has that text, and callers click the result directly.
    QPushButton* choiceButton(const QString& text)
    {
        for (QPushButton* b : P::choice(photo())->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QList<AnnotatePhotoItem*> photos()
    {
        QList<AnnotatePhotoItem*> out;
        // Photo items are picked out by their type id from every item in the scene.
        for (QGraphicsItem* item : A::scene(window.get())->items())
            if (item->type() == AnnotatePhotoItem::Type)
                out << static_cast<AnnotatePhotoItem*>(item);
        return out;
    }
    void escape() { QTest::keyClick(A::view(window.get()), Qt::Key_Escape); }
    QWidget* viewport() { return A::view(window.get())->viewport(); }
    QPoint vp(const QPointF& scenePoint) { return A::view(window.get())->mapFromScene(scenePoint); }
    // Press, four quarter-step moves and release, each mapped through the view's current
    // transform, so the view sees the pointer travel rather than jump.
    void drag(const QPointF& from, const QPointF& to)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, vp(from));
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(viewport(), vp(from + (to - from) * i / 4));
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, vp(to));
    }

    // The preview starts asynchronously after the click, so the camera and the choice panel are
    // polled for; the photo button must then be checked and the window busy.
    void openPreview()
    {
        photoButton()->click();
        QTRY_VERIFY(P::camera(photo())->isRunning());
        QTRY_VERIFY(P::choice(photo())->isVisible());
        QVERIFY(P::pip(photo())->isVisible());
        QVERIFY(photoButton()->isChecked());
        QVERIFY(window->isPhotoCaptureBusy());
    }

    // A picture whose cut-out waits at the segmenter's gate.
    void startHeldCutOut(GatedSegmenter* segmenter)
    {
        // The segmenter must be set before the cycle starts, so the Picture press reaches the
        // gated one.
        P::setSegmenter(photo(), segmenter);
        openPreview();
        choiceButton(QStringLiteral("Picture"))->click();
        // Returns only once segment() has entered and is blocked on the gate.
        QTRY_COMPARE(segmenter->entered.available(), 1);
    }

    // Off: nothing of the cycle is left on screen or marked as running.
    void verifyOff()
    {
        QVERIFY(!window->isPhotoCaptureBusy());
        QVERIFY(!P::cycle(photo()));
        QCOMPARE(P::phase(photo()), Phase::Idle);
        QVERIFY(!P::camera(photo())->isRunning());
        QVERIFY(!P::pip(photo())->isVisible());
        QVERIFY(!P::flash(photo())->isVisible());
        QVERIFY(!P::choice(photo())->isVisible());
        QVERIFY(!photoButton()->isChecked());
        // liveSessions at 0 means the fake has no camera session left open.
        QCOMPARE(fake->liveSessions, 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(devDir.isValid());
        // No video device: access is granted, and the camera is the fake.
        MacPermissions::setVideoDeviceDir(devDir.path());
    }

    void init()
    {
        fake = new FakeCameraBackend;
        // One dark-green 64 × 48 frame serves as the preview picture.
        fake->frames = {plain(QSize(64, 48), Qt::darkGreen)};
        fake->stillData = jpeg(personPhoto());
        // An 800 × 450 shot, in a window resized to 1000 × 700, fixes the shot rect used by the
        // placement checks.
        window = std::make_unique<AnnotateWindow>(plain(QSize(800, 450), QColor(200, 200, 200)), nullptr, nullptr);
        window->setCameraBackend(fake);
        ended = std::make_unique<QSignalSpy>(window.get(), &AnnotateWindow::photoCycleEnded);
        modals = std::make_unique<ModalAnswerer>();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Every test needs the photo button, found by its object name and enabled.
        QVERIFY(photoButton() && photoButton()->isEnabled());
    }

    void cleanup()
    {
        // The modal answerer and the spy go first, then the window, then the camera the window was
        // using.
        modals.reset();
        ended.reset();
        window.reset();
        delete fake;
        fake = nullptr;
    }

    void pictureAddsOneCutOutPhotoAsOneUndoStep()
    {
        openPreview();
        QCOMPARE(ended->count(), 0);
        choiceButton(QStringLiteral("Picture"))->click();
        // FlashPre is entered straight after the click, with the flash widget visible.
        QTRY_COMPARE(P::phase(photo()), Phase::FlashPre);
        QVERIFY(P::flash(photo())->isVisible());
        // One end signal, one still request and no error dialog show that the cycle ended
        // normally.
        QTRY_COMPARE(ended->count(), 1);
        QCOMPARE(fake->stillsRequested, 1);
        QCOMPARE(modals->count(), 0);
        verifyOff();

        const QList<AnnotatePhotoItem*> placed = photos();
        QCOMPARE(placed.size(), 1);
        QCOMPARE(A::undoStack(window.get())->count(), 1);
        // The shorter side is 30 % of the shot's, centred on the shot.
        const QRectF box = placed.first()->sceneBox();
        // The shot is 800 × 450, so the photo's shorter side is 0.3 × 450 = 135 and its centre is
        // (400, 225).
        QCOMPARE(qRound(std::min(box.width(), box.height())), qRound(0.3 * 450));
        QVERIFY(qAbs(box.center().x() - 400) < 1 && qAbs(box.center().y() - 225) < 1);
        QVERIFY(!placed.first()->isSelected());
        // The cut-out is transparent somewhere and keeps the person somewhere.
        const QImage pixels = placed.first()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // Counting alpha 0 and alpha 255 pixels shows that the mask cut part of the photo away and
        // kept part of it.
        int clear = 0;
        int solid = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x) {
                const int alpha = qAlpha(pixels.pixel(x, y));
                clear += alpha == 0;
                solid += alpha == 255;
            }
        QVERIFY(clear > 0 && solid > 0);

        // The wait gives a second end signal time to arrive; none may.
        QTest::qWait(300);
        QCOMPARE(ended->count(), 1);
        // Undoing the single step removes the photo again.
        A::undoStack(window.get())->undo();
        QVERIFY(photos().isEmpty());
    }

    void cutOutRunsOffTheMainThread()
    {
        GatedSegmenter segmenter;
        startHeldCutOut(&segmenter);

        // The window keeps running while the cut-out works, the photo toggle
        // waits for it, and an install still counts the editor as busy.
        int ticks = 0;
        // The timer ticks only if the event loop keeps running while segment() waits at the gate.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(window->isPhotoCaptureBusy());
        QCOMPARE(ended->count(), 0);
        // Pressing the photo button during the cut-out unchecks it and clears the cycle flag, but
        // ends nothing yet.
        photoButton()->click();
        QVERIFY(!photoButton()->isChecked());
        QVERIFY(!P::cycle(photo()));

        // Once released, the held cut-out still lands as a photo, and only then is the one end
        // signal sent.
        segmenter.gate.release();
        QTRY_COMPARE(ended->count(), 1);
        QCOMPARE(photos().size(), 1);
        QVERIFY(!window->isPhotoCaptureBusy());
    }

    void closingDuringCutOutDropsItsResult()
    {
        GatedSegmenter segmenter;
        startHeldCutOut(&segmenter);
        // The window is closed but not destroyed, since WA_DeleteOnClose is not set, so its scene
        // and undo stack can still be read.
        window->close();
        // The close itself sends the end signal, before the cut-out has finished.
        QCOMPARE(ended->count(), 1);
        QVERIFY(!window->isPhotoCaptureBusy());
        // The result that arrives after the close must not add a photo, an undo step or a second
        // end signal.
        segmenter.gate.release();
        QTest::qWait(300);
        QCOMPARE(ended->count(), 1);
        QVERIFY(photos().isEmpty());
        QCOMPARE(A::undoStack(window.get())->count(), 0);
    }

    void timerCountsDownFiveToOneThenCaptures()
    {
        // holdStills keeps the still request pending, so the cycle stays in its capture phase
        // until released.
        fake->holdStills = true;
        openPreview();
        QElapsedTimer clock;
        clock.start();
        choiceButton(QStringLiteral("5s timer"))->click();
        QStringList shown;
        // Each moment is seen at a poll: it lies after the poll before
        // (which a slow, e.g. sanitized, event loop puts well before it).
        qint64 flashAt = -1, flashAfter = -1, pollBefore = 0;
        // Polls every 20 ms until a still is requested, giving up after the countdown plus
        // kHangLimitMs.
        while (clock.elapsed() < 5000 + kHangLimitMs && fake->stillsRequested == 0) {
            const QString text = P::countdown(photo())->isVisible() ? P::countdown(photo())->text() : QString();
            // Each countdown text is recorded once, when it first differs from the last one seen.
            if (!text.isEmpty() && (shown.isEmpty() || shown.last() != text))
                shown << text;
            if (flashAt < 0 && P::flash(photo())->isVisible()) {
                flashAt = clock.elapsed();
                // The flash began after the previous poll (flashAfter) and at or before this one
                // (flashAt).
                flashAfter = pollBefore;
            }
            pollBefore = clock.elapsed();
            QTest::qWait(20);
        }
        // The still request likewise lies between stillAfter and stillAt.
        const qint64 stillAt = clock.elapsed();
        const qint64 stillAfter = pollBefore;
        QCOMPARE(shown, (QStringList{"5", "4", "3", "2", "1"}));
        // Five seconds, then half a second of flash; the upper ends leave a
        // busy machine's late timers room.
        QVERIFY2(flashAt >= 4800 && flashAfter <= 6500, qPrintable(QString::number(flashAt)));
        // stillAt − flashAfter is the longest possible flash-to-still gap and must reach 450 ms;
        // stillAfter − flashAt is the shortest and must stay within 1500 ms.
        QVERIFY2(stillAt - flashAfter >= 450 && stillAfter - flashAt <= 1500,
                 qPrintable(QStringLiteral("%1-%2 after %3-%4").arg(stillAfter).arg(stillAt).arg(flashAfter).arg(flashAt)));
        QVERIFY(!P::choice(photo())->isVisible());
        QCOMPARE(P::phase(photo()), Phase::Capture);

        // Escape in the capture phase; the still that arrives afterwards is dropped.
        escape();
        QCOMPARE(ended->count(), 1);
        verifyOff();
        // Releasing the held still after Escape must neither add a photo nor send another end
        // signal.
        fake->releaseStills();
        QTest::qWait(300);
        QCOMPARE(ended->count(), 1);
        QVERIFY(photos().isEmpty());
        QCOMPARE(modals->count(), 0);
    }

    void escapeEndsTheCycleInEachPhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("asking") << "asking";
        QTest::newRow("preview") << "preview";
        QTest::newRow("countdown") << "countdown";
        QTest::newRow("flash before the still") << "flashPre";
        QTest::newRow("capture") << "capture";
        QTest::newRow("flash after the still") << "flashPost";
    }

    // Each row brings the cycle to one phase, presses Escape, then checks that the cycle ended
    // once and that nothing fires later.
    void escapeEndsTheCycleInEachPhase()
    {
        QFETCH(QString, phase);
        // Stills are held only in the capture row, so that phase lasts until Escape.
        fake->holdStills = phase == "capture";
        if (phase == "asking") {
            // The permission is granted at once; the preview step is still queued.
            photoButton()->click();
            QVERIFY(P::cycle(photo()));
            // Right after the click the cycle flag is set while the camera has not started yet.
            QVERIFY(!P::camera(photo())->isRunning());
        } else {
            openPreview();
            if (phase == "countdown") {
                choiceButton(QStringLiteral("5s timer"))->click();
                // Waiting for "4" shows the countdown is running, past its first step.
                QTRY_COMPARE(P::countdown(photo())->text(), QStringLiteral("4"));
            } else if (phase == "flashPre") {
                choiceButton(QStringLiteral("Picture"))->click();
                QTRY_COMPARE(P::phase(photo()), Phase::FlashPre);
            } else if (phase == "capture") {
                choiceButton(QStringLiteral("Picture"))->click();
                QTRY_COMPARE(fake->stillsRequested, 1);
                QCOMPARE(P::phase(photo()), Phase::Capture);
            } else if (phase == "flashPost") {
                // The spy on stillReady returns once the still has arrived, and the phase is then
                // FlashPost.
                QSignalSpy still(P::camera(photo()), &CameraCapture::stillReady);
                choiceButton(QStringLiteral("Picture"))->click();
                QVERIFY(still.wait(kHangLimitMs));
                QCOMPARE(P::phase(photo()), Phase::FlashPost);
            }
        }
        escape();
        QCOMPARE(ended->count(), 1);
        verifyOff();
        // The held still is released after Escape, to show that the late arrival is dropped.
        if (phase == "capture")
            fake->releaseStills();
        // Every step scheduled before the Escape finds its cycle gone.
        QTest::qWait(1300);
        QCOMPARE(ended->count(), 1);
        QVERIFY(photos().isEmpty());
        QCOMPARE(modals->count(), 0);
        verifyOff();
    }

    void photoButtonTwiceEndsTheCycleOnce()
    {
        openPreview();
        // A second press of the photo button ends the running preview with exactly one end signal.
        photoButton()->click();
        QCOMPARE(ended->count(), 1);
        verifyOff();
        // A new cycle starts at the default corner again.
        openPreview();
        // The fake's event log must hold "open 2" exactly once after the second preview.
        QCOMPARE(fake->events.count(QStringLiteral("open 2")), 1);
    }

    void lateFailureOfAnAbortedCycleIsIgnored()
    {
        // The first cycle's still is held and will fail; the second cycle's succeeds.
        fake->holdStills = true;
        fake->stillError = QStringLiteral("device lost");
        openPreview();
        choiceButton(QStringLiteral("Picture"))->click();
        QTRY_COMPARE(fake->stillsRequested, 1);
        escape();
        QCOMPARE(ended->count(), 1);

        // Clearing the error lets the second cycle's still succeed.
        fake->stillError.clear();
        openPreview();
        choiceButton(QStringLiteral("Picture"))->click();
        QTRY_COMPARE(fake->stillsRequested, 2);
        QCOMPARE(P::phase(photo()), Phase::Capture);
        // Releasing two stills delivers the aborted cycle's late still as well as the live one;
        // only one end signal, no dialog and one photo follow.
        fake->releaseStills(2);
        QTRY_COMPARE(ended->count(), 2);
        QCOMPARE(modals->count(), 0);
        QCOMPARE(photos().size(), 1);

        // Outside the capture phase a still or a failure changes nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("still failed outside capture phase"));
        P::stillFailed(photo(), QStringLiteral("PHOTO_CAPTURE_FAILED"));
        QTest::ignoreMessage(QtWarningMsg, "AnnotateWindow: still ready outside capture phase");
        P::stillReady(photo(), personPhoto());
        QTest::qWait(300);
        QCOMPARE(ended->count(), 2);
        QCOMPARE(modals->count(), 0);
        QCOMPARE(photos().size(), 1);
    }

    void failuresShowTheirSentenceAndEndTheCycle_data()
    {
        // refuse holds an ICameraBackend::OpenFailure as an int so it fits a data column.
        QTest::addColumn<int>("refuse");
        QTest::addColumn<bool>("personless");
        QTest::addColumn<QString>("stillError");
        QTest::addColumn<QString>("code");
        QTest::newRow("no camera") << int(ICameraBackend::OpenFailure::NoDevice) << false << QString()
                                   << "CAMERA_UNAVAILABLE";
        QTest::newRow("photo output refused") << int(ICameraBackend::OpenFailure::CannotAddOutput) << false
                                              << QString() << "PHOTO_CAPTURE_FAILED";
        QTest::newRow("still fails") << int(ICameraBackend::OpenFailure::None) << false << "device lost"
                                     << "PHOTO_CAPTURE_FAILED";
        QTest::newRow("no person") << int(ICameraBackend::OpenFailure::None) << true << QString()
                                   << "PHOTO_NO_PERSON";
    }

    void failuresShowTheirSentenceAndEndTheCycle()
    {
        QFETCH(int, refuse);
        QFETCH(bool, personless);
        QFETCH(QString, stillError);
        QFETCH(QString, code);
        fake->refuse = ICameraBackend::OpenFailure(refuse);
        fake->stillError = stillError;
        // A plain colour still has no person in it, which is what the "no person" row needs.
        if (personless)
            fake->stillData = jpeg(plain(QSize(320, 240), QColor(90, 120, 160)));
        // When opening is refused, the preview never appears, so openPreview() would wait in vain;
        // only the button is clicked.
        if (fake->refuse != ICameraBackend::OpenFailure::None) {
            photoButton()->click();
        } else {
            openPreview();
            choiceButton(QStringLiteral("Picture"))->click();
        }
        // Each failure shows one modal, titled "Tavrinel", whose text comes from ErrorCatalog for
        // the row's code.
        QVERIFY(modals->waitForCount(1));
        QCOMPARE(modals->last().title, QStringLiteral("Tavrinel"));
        QCOMPARE(modals->last().text, ErrorCatalog::message(code));
        QTRY_COMPARE(ended->count(), 1);
        verifyOff();
        QVERIFY(photos().isEmpty());
        QCOMPARE(A::undoStack(window.get())->count(), 0);
        // The wait gives a second end signal time to arrive; none may.
        QTest::qWait(200);
        QCOMPARE(ended->count(), 1);
    }

    void deniedCameraEndsTheCycle()
    {
        // As root, this test reruns itself in a child process under the id 65534, whose access can
        // be refused.
        if (::geteuid() == 0) {
            // Root opens every device: the refusal needs an ordinary user.
            QTemporaryDir home(QStringLiteral("/tmp/tavrinel-photo-XXXXXX"));
            QVERIFY(home.isValid());
            // The child's home directory is handed over to the id 65534, so the child can write
            // its settings and cache there.
            QVERIFY(::chown(QFile::encodeName(home.path()).constData(), 65534, 65534) == 0);
            QTemporaryDir dev(QStringLiteral("/tmp/tavrinel-camera-XXXXXX"));
            QVERIFY(::chmod(QFile::encodeName(dev.path()).constData(), 0755) == 0);
            // The device file belongs to root with owner-only permissions, so the child cannot
            // open it.
            QFile device(dev.filePath(QStringLiteral("video0")));
            QVERIFY(device.open(QIODevice::WriteOnly));
            device.close();
            QVERIFY(device.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            // Home, temp and XDG paths all point at the temporary home, away from root's own
            // directories.
            for (const char* name :
                 {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
                env.insert(QString::fromLatin1(name), home.path());
            env.insert(QStringLiteral("TAVRINEL_TEST_CAMERA_DIR"), dev.path());
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // setpriv switches the real and effective user and group ids and drops supplementary
            // groups, then runs only this test function.
            child.start(QStringLiteral("setpriv"),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                         "deniedCameraEndsTheCycle"});
            QVERIFY(child.waitForFinished(hangLimitMs(60000)));
            const QByteArray out = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
            // A zero exit code alone is not enough; the PASS line shows that this test really ran
            // in the child.
            QVERIFY2(out.contains("PASS   : TestAnnotatePhoto::deniedCameraEndsTheCycle"), out.constData());
            return;
        }
        QTemporaryDir ownDev;
        // The child receives its device directory through TAV_TEST_CAMERA_DIR; when that variable
        // is empty, a device file with no permissions is made here.
        QString dir = qEnvironmentVariable("TAVRINEL_TEST_CAMERA_DIR");
        if (dir.isEmpty()) {
            dir = ownDev.path();
            QFile device(ownDev.filePath(QStringLiteral("video0")));
            QVERIFY(device.open(QIODevice::WriteOnly));
            device.close();
            QVERIFY(device.setPermissions(QFileDevice::Permissions()));
        }
        MacPermissions::setVideoDeviceDir(dir);
        // The permission answer arrives later, so the cycle is running right after the click.
        photoButton()->click();
        // The answer comes later; the cycle then ends with its one signal.
        QVERIFY(P::cycle(photo()));
        QTRY_COMPARE(ended->count(), 1);
        // A denial is reported in the status bar rather than in a modal, and the fake camera is
        // never touched.
        QCOMPARE(window->statusBar()->currentMessage(), ErrorCatalog::message(QStringLiteral("CAMERA_DENIED")));
        verifyOff();
        QVERIFY(fake->events.isEmpty());
        QCOMPARE(modals->count(), 0);
        // Restores the empty device directory for the tests that follow.
        MacPermissions::setVideoDeviceDir(devDir.path());
    }

    void pipSizeAndPlace_data()
    {
        QTest::addColumn<QRect>("shot");
        QTest::addColumn<QRect>("viewport");
        QTest::addColumn<QRect>("pip");
        // 36 % of 1000 = 360; 3:4; 8 px inside the bottom-right corner.
        QTest::newRow("wide shot") << QRect(0, 0, 1000, 600) << QRect(0, 0, 1200, 800)
                                   << QRect(999 - 360 - 8, 599 - 270 - 8, 360, 270);
        // 36 % of 1600 is 576, which is capped at 360; 3:4 gives 270 high.
        QTest::newRow("capped at 360") << QRect(10, 20, 1600, 900) << QRect(0, 0, 1800, 1000)
                                       << QRect(10 + 1599 - 360 - 8, 20 + 899 - 270 - 8, 360, 270);
        // 36 % of 300 is 108, raised to the minimum of 180; 3:4 gives 135.
        QTest::newRow("at least 180") << QRect(50, 50, 300, 400) << QRect(0, 0, 800, 600)
                                      << QRect(50 + 299 - 180 - 8, 50 + 399 - 135 - 8, 180, 135);
        // The corner lies outside the viewport: the pip is pulled back to its edge.
        QTest::newRow("narrow viewport decides") << QRect(-100, 0, 1200, 500) << QRect(0, 0, 700, 600)
                                                 << QRect(700 - 252, 499 - 189 - 8, 252, 189);
        // 0.36 x 506 = 182.16 -> 182 wide; 182 x 3 / 4 = 136.5 -> 137 high.
        QTest::newRow("height halves round up") << QRect(0, 0, 506, 500) << QRect(0, 0, 800, 800)
                                                << QRect(505 - 182 - 8, 499 - 137 - 8, 182, 137);
        // A 100 × 80 shot cannot hold the 180 × 135 minimum, so the pip sits at the shot's
        // top-left corner.
        QTest::newRow("shot smaller than the pip") << QRect(30, 40, 100, 80) << QRect(0, 0, 800, 600)
                                                   << QRect(30, 40, 180, 135);
    }

    void pipSizeAndPlace()
    {
        QFETCH(QRect, shot);
        QFETCH(QRect, viewport);
        QFETCH(QRect, pip);
        // The third argument is nullptr for every row.
        QCOMPARE(EditorLayout::photoPipRect(shot, viewport, nullptr), pip);
    }

    // The cut-out finishes while the user types a new text: the text becomes
    // its own step first, so each Undo takes back one of them, photo first.
    void cutOutLandingDuringATextEditCommitsTheTextFirst()
    {
        GatedSegmenter segmenter;
        startHeldCutOut(&segmenter);

        // A click with the Text tool starts a new text edit, and typing fills it while the cut-out
        // is still held.
        QVERIFY(A::trigger(window.get(), QStringLiteral("Text")));
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(60, 60)));
        AnnotateTextItem* text = A::text(window.get())->editingText();
        QVERIFY(text);
        QTest::keyClicks(viewport(), QStringLiteral("abc"));
        QCOMPARE(text->toPlainText(), QStringLiteral("abc"));

        segmenter.gate.release();
        QTRY_COMPARE(ended->count(), 1);
        QUndoStack* undo = A::undoStack(window.get());
        // The landing cut-out ends the text edit and leaves two steps: index 0 is the text, index
        // 1 is the photo.
        QVERIFY(!A::text(window.get())->editingText());
        QCOMPARE(undo->count(), 2);
        QCOMPARE(undo->text(0), QStringLiteral("Add annotation"));
        QCOMPARE(undo->text(1), QStringLiteral("Add annotation"));

        // The first undo removes the photo only; the text stays in the scene with its typed
        // content.
        undo->undo();
        QVERIFY(photos().isEmpty());
        QCOMPARE(text->scene(), A::scene(window.get()));
        QCOMPARE(text->toPlainText(), QStringLiteral("abc"));
        undo->undo();
        QVERIFY(!text->scene());
    }

    // A press finds a photo only where it is the topmost annotation: a box
    // lying over it hides it, so the Square tool draws there instead.
    void photoIsFoundOnlyWhereItLiesOnTop_data()
    {
        // Items with equal z-values stack in insertion order in a QGraphicsScene, so the later
        // name lies on top.
        QTest::addColumn<QString>("stack"); // bottom to top
        QTest::addColumn<bool>("found");
        QTest::newRow("photo alone") << "photo" << true;
        QTest::newRow("highlight over photo") << "photo,highlight" << false;
        QTest::newRow("photo over highlight") << "highlight,photo" << true;
    }

    void photoIsFoundOnlyWhereItLiesOnTop()
    {
        QFETCH(QString, stack);
        QFETCH(bool, found);
        QGraphicsScene* scene = A::scene(window.get());
        auto* still = new AnnotatePhotoItem(QPixmap::fromImage(plain(QSize(200, 160), Qt::darkBlue)));
        still->setPos(250, 120);
        for (const QString& name : stack.split(QLatin1Char(','))) {
            if (name == QLatin1String("photo")) {
                scene->addItem(still);
                continue;
            }
            // The box spans 200–500 by 80–320 and the photo spans 250–450 by 120–280, so the
            // centre (350, 200) lies inside both.
            auto* box = new QGraphicsRectItem(QRectF(200, 80, 300, 240));
            setAnnotateKind(box, AnnotateKind::Highlight);
            setHighlightStyle(box, HighlightStyle::Square);
            applyItemColor(box, QColor(255, 59, 48));
            scene->addItem(box);
        }
        const QPointF centre(350, 200);
        // photoItemAt returns the photo only when nothing lies above it at that point.
        QCOMPARE(A::doc(window.get())->photoItemAt(centre), found ? still : nullptr);

        QVERIFY(A::trigger(window.get(), QStringLiteral("Square")));
        drag(centre, centre + QPointF(60, 40));
        QUndoStack* undo = A::undoStack(window.get());
        QCOMPARE(undo->count(), 1);
        // A found photo is moved by the drag; otherwise the Square tool adds a new box.
        QCOMPARE(undo->text(0), found ? QStringLiteral("Move annotation") : QStringLiteral("Add annotation"));
        // Moved with the pointer, as far as view pixels reach scene units.
        const QPointF expected = found ? QPointF(310, 160) : QPointF(250, 120);
        QVERIFY2((still->pos() - expected).manhattanLength() < 2, qPrintable(QStringLiteral("%1,%2").arg(still->pos().x()).arg(still->pos().y())));
    }

    void pipSitsInTheShotCornerAndKeepsItsDraggedSpot()
    {
        openPreview();
        QGraphicsView* view = A::view(window.get());
        // The shot's rect is mapped into viewport coordinates, the same input the placement helper
        // takes.
        const QRect shotVp = view->mapFromScene(A::doc(window.get())->shotRect()).boundingRect();
        const QRect expected = EditorLayout::photoPipRect(shotVp, view->viewport()->rect(), nullptr);
        QWidget* pip = P::pip(photo());
        // The pip's geometry is in global coordinates, so the helper's viewport rect is mapped to
        // global before comparing.
        QCOMPARE(pip->geometry(), QRect(view->viewport()->mapToGlobal(expected.topLeft()), expected.size()));
        QCOMPARE(pip->height(), qRound(pip->width() * 0.75));

        // Dragged far up-left: it stops at the shot's visible top-left corner.
        const QPoint press(20, 20);
        QTest::mousePress(pip, Qt::LeftButton, Qt::NoModifier, press);
        // The move event is built by hand so that it carries a held left button and a global
        // position 5000 px up and to the left.
        QMouseEvent move(QEvent::MouseMove, QPointF(press), QPointF(pip->mapToGlobal(press) - QPoint(5000, 5000)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(pip, &move);
        QTest::mouseRelease(pip, Qt::LeftButton, Qt::NoModifier, pip->mapFromGlobal(move.globalPosition().toPoint()));
        // The drag is clamped to the part of the shot that is visible in the viewport, so the pip
        // stops at that part's top-left corner.
        const QRect clamp = shotVp.intersected(view->viewport()->rect());
        QCOMPARE(pip->pos(), view->viewport()->mapToGlobal(clamp.topLeft()));

        // A resize keeps it on the same spot of the shot.
        const auto spotOnShot = [&] { return view->mapToScene(view->viewport()->mapFromGlobal(pip->pos())); };
        const QPointF spot = spotOnShot();
        const double before = view->transform().m11();
        window->resize(window->width() - 120, window->height() - 90);
        // The resize changes the view's scale, so the pip has to be moved to keep the same spot; 3
        // units allow for rounding.
        QTRY_VERIFY(view->transform().m11() != before);
        QVERIFY2((spotOnShot() - spot).manhattanLength() < 3, qPrintable(QStringLiteral("%1,%2").arg(spotOnShot().x()).arg(spotOnShot().y())));

        // The next cycle starts at the corner again.
        escape();
        // A new cycle ignores the dragged spot and places the pip by the helper again.
        openPreview();
        const QRect shotVp2 = view->mapFromScene(A::doc(window.get())->shotRect()).boundingRect();
        const QRect again = EditorLayout::photoPipRect(shotVp2, view->viewport()->rect(), nullptr);
        QCOMPARE(pip->geometry(), QRect(view->viewport()->mapToGlobal(again.topLeft()), again.size()));
    }
};

// QTEST_MAIN creates the application object and runs every test slot of this class.
QTEST_MAIN(TestAnnotatePhoto)
#include "test_annotate_photo.moc"
