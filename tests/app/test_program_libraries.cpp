// What the idle program loads: the libraries that only a later feature needs
// belong to a module or helper program in the application folder, never to
// the executable's own dependencies.
#include "support/TimeLimits.h"

#include <QProcess>
#include <QTest>

namespace {

QString dependencies(const QString& file)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TAV_BUNDLE_DIR "/") + file});
    if (!ldd.waitForFinished(kHangLimitMs) || ldd.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(ldd.readAllStandardOutput());
}

} // namespace

class TestProgramLibraries : public QObject
{
    Q_OBJECT

private slots:
    void onlyItsOwnerLoadsTheLibrary_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("owner");
        const QString keyring = QStringLiteral("lib/tavrinel-keyring");
        const QString update = QStringLiteral("lib/update-engine.so");
        QTest::newRow("libsecret") << QStringLiteral("libsecret-1.so") << keyring;
        QTest::newRow("GIO") << QStringLiteral("libgio-2.0.so") << keyring;
        QTest::newRow("GObject") << QStringLiteral("libgobject-2.0.so") << keyring;
        QTest::newRow("libsodium") << QStringLiteral("libsodium.so") << update;
        QTest::newRow("libarchive") << QStringLiteral("libarchive.so") << update;
        QTest::newRow("libxml2") << QStringLiteral("libxml2.so") << update;
        QTest::newRow("nettle") << QStringLiteral("libnettle.so") << update;
        QTest::newRow("OpenCV") << QStringLiteral("libopencv_core.so") << QStringLiteral("lib/imaging-engines.so");
        QTest::newRow("Tesseract") << QStringLiteral("libtesseract.so") << QStringLiteral("lib/imaging-engines.so");
        QTest::newRow("Qt Multimedia") << QStringLiteral("libQt6Multimedia.so") << QStringLiteral("lib/camera.so");
        QTest::newRow("libcurl") << QStringLiteral("libcurl.so") << QStringLiteral("lib/network.so");
    }
    void onlyItsOwnerLoadsTheLibrary()
    {
        QFETCH(QString, library);
        QFETCH(QString, owner);
        const QString program = dependencies(QStringLiteral("bin/tavrinel"));
        QVERIFY(!program.isEmpty());
        QVERIFY2(!program.contains(library), qPrintable(library));
        QVERIFY2(dependencies(owner).contains(library), qPrintable(owner));
    }
};

QTEST_GUILESS_MAIN(TestProgramLibraries)
#include "test_program_libraries.moc"
