// The modules the program opens on first use: found in the application
// folder's lib/, and a missing or broken one fails with the feature's error.
#include "FakeCamera.h"
#include "imaging/CameraCapture.h"
#include "imaging/CameraModule.h"
#include "imaging/DetectSensitive.h"
#include "imaging/ImagingEngines.h"
#include "core/ModuleLoader.h"
#include "imaging/PersonCutout.h"
#include "imaging/SensitiveFaces.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class TestModules : public QObject {
    Q_OBJECT

    static QImage personPhoto()
    {
        return QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
    }

private slots:
    void initTestCase()
    {
        // This program links the module code too: use only what the loader finds.
        imagingEngines().useLinked(nullptr);
        cameraModule().useLinked(nullptr);
        QVERIFY(!personPhoto().isNull());
    }
    void cleanupTestCase() { ModuleLoader::setDirectory(QString()); }

    void featuresFailWithoutTheirModule_data()
    {
        QTest::addColumn<bool>("brokenFile");
        QTest::newRow("missing") << false;
        QTest::newRow("not a library") << true;
    }
    void featuresFailWithoutTheirModule()
    {
        QFETCH(bool, brokenFile);
        QTemporaryDir dir;
        for (const QString& name : {imagingEngines().moduleFileName(), cameraModule().moduleFileName()}) {
            QFile file(dir.filePath(name));
            if (brokenFile) {
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("not an ELF file");
            }
        }
        ModuleLoader::setDirectory(dir.path());

        QString error;
        QVERIFY(!imagingEngines().get(&error));
        QVERIFY(!error.isEmpty());

        error.clear();
        QVERIFY(detectSensitive(personPhoto(), SensitiveMask::All, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("REDACT_FAILED"));
        error.clear();
        QVERIFY(cutOutPerson(personPhoto(), &error).isNull());
        QCOMPARE(error, QStringLiteral("PHOTO_CUTOUT_FAILED"));
        QVERIFY(findFaces(personPhoto()).isEmpty());

        // The camera: even a camera of the caller's needs the module for its preview.
        FakeCameraBackend fake;
        for (CameraCapture* capture : {new CameraCapture(nullptr), new CameraCapture(&fake, nullptr)}) {
            QWidget host;
            error.clear();
            QVERIFY(!capture->startPreview(&host, &error));
            QCOMPARE(error, QStringLiteral("CAMERA_UNAVAILABLE"));
            QVERIFY(host.children().isEmpty());
            delete capture;
        }
        QCOMPARE(fake.liveSessions, 0);
    }

    void imagingFeaturesUseTheBuiltModule()
    {
        ModuleLoader::setDirectory(QStringLiteral(TAV_BUNDLE_DIR "/lib"));
        QString error;
        QVERIFY2(imagingEngines().get(&error), qPrintable(error));
        QCOMPARE(findFaces(personPhoto()).size(), 1);
        const QImage cutout = cutOutPerson(personPhoto(), &error);
        QVERIFY2(!cutout.isNull(), qPrintable(error));
        QVERIFY(cutout.hasAlphaChannel());
    }

    void cameraUsesTheBuiltModule()
    {
        ModuleLoader::setDirectory(QStringLiteral(TAV_BUNDLE_DIR "/lib"));
        QString error;
        const CameraModuleFactory* camera = cameraModule().get(&error);
        QVERIFY2(camera, qPrintable(error));
        QVERIFY(camera->backend());

        // A frame sent to the preview's sink comes back as its latest image.
        int arrived = 0;
        const std::unique_ptr<ICameraFrames> frames = camera->previewFrames([&arrived] { ++arrived; });
        QVERIFY(frames->latestImage().isNull());
        QImage red(16, 8, QImage::Format_ARGB32);
        red.fill(Qt::red);
        frames->sink()->setVideoFrame(FakeCameraBackend::frameFrom(red));
        QCOMPARE(arrived, 1);
        QCOMPARE(frames->latestImage().size(), red.size());
        QCOMPARE(QColor(frames->latestImage().pixel(3, 3)), QColor(Qt::red));

        // With the module, the camera's own session runs the preview.
        FakeCameraBackend fake;
        fake.frames = {red};
        CameraCapture capture(&fake, nullptr);
        QWidget host;
        QVERIFY2(capture.startPreview(&host, &error), qPrintable(error));
        QVERIFY(capture.isRunning());
        capture.stop();
    }
};

QTEST_MAIN(TestModules)
#include "tst_modules.moc"
