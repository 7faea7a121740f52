// The modules the program opens on first use: found in the application
// folder's lib/, and a missing or broken one fails with the feature's error.
#include "imaging/DetectSensitive.h"
#include "imaging/ImagingEngines.h"
#include "imaging/ModuleLoader.h"
#include "imaging/PersonCutout.h"
#include "imaging/SensitiveFaces.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestModules : public QObject {
    Q_OBJECT

    static QImage personPhoto()
    {
        return QImage(QStringLiteral(TAV_SOURCE_DIR "/tests/imaging/fixtures/person.png"));
    }

private slots:
    void initTestCase()
    {
        // This program links the engines too: use only what the loader finds.
        ImagingEngines::useLinked(nullptr);
        QVERIFY(!personPhoto().isNull());
    }
    void cleanupTestCase() { ModuleLoader::setDirectory(QString()); }

    void imagingFeaturesFailWithoutTheirModule_data()
    {
        QTest::addColumn<bool>("brokenFile");
        QTest::newRow("missing") << false;
        QTest::newRow("not a library") << true;
    }
    void imagingFeaturesFailWithoutTheirModule()
    {
        QFETCH(bool, brokenFile);
        QTemporaryDir dir;
        if (brokenFile) {
            QFile file(dir.filePath(ImagingEngines::moduleFileName()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an ELF file");
        }
        ModuleLoader::setDirectory(dir.path());

        QString error;
        QVERIFY(!ImagingEngines::get(&error));
        QVERIFY(!error.isEmpty());

        error.clear();
        QVERIFY(detectSensitive(personPhoto(), SensitiveMask::All, &error).isEmpty());
        QCOMPARE(error, QStringLiteral("REDACT_FAILED"));
        error.clear();
        QVERIFY(cutOutPerson(personPhoto(), &error).isNull());
        QCOMPARE(error, QStringLiteral("PHOTO_CUTOUT_FAILED"));
        QVERIFY(findFaces(personPhoto()).isEmpty());
    }

    void imagingFeaturesUseTheBuiltModule()
    {
        ModuleLoader::setDirectory(QStringLiteral(TAV_BUNDLE_DIR "/lib"));
        QString error;
        QVERIFY2(ImagingEngines::get(&error), qPrintable(error));
        QCOMPARE(findFaces(personPhoto()).size(), 1);
        const QImage cutout = cutOutPerson(personPhoto(), &error);
        QVERIFY2(!cutout.isNull(), qPrintable(error));
        QVERIFY(cutout.hasAlphaChannel());
    }
};

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
