/*
 * Checks the three icon helpers against a temporary copy of the application's Resources folder,
 * which Bundle's path override points to. Toolbar symbols are rasterized at 22 points times the
 * device pixel ratio and tinted with one colour. Resource icons are fitted to a square by aspect
 * and centred, with no tint. The bundle icon is drawn at a requested point size. Tests inspect
 * pixels and the helpers' debug log lines, and the failure cases expect null results with a
 * specific warning. The suite runs at the native ratio and again at a forced ratio of 2, so pixel
 * sizes are computed from dpr.
 */
#include "platform/mac/MacIcons.h"

#include "platform/linux/Bundle.h"
#include "support/LogCapture.h"

#include <QtTest>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include <cmath>

// Runs once at the screen's own pixel ratio and once more with
// QT_SCALE_FACTOR=2 (see CMakeLists.txt).
class TestIcons : public QObject {
    Q_OBJECT
private:
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir bundle;
    // Read from the primary screen in initTestCase; expected pixel sizes scale by it.
    qreal dpr = 1;

    QString resources() const { return bundle.filePath(QStringLiteral("Resources")); }

    void writeFile(const QString& name, const QByteArray& data)
    {
        QFile f(QDir(resources()).filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

private slots:
    void initTestCase()
    {
        // With QT_SCALE_FACTOR=2 Qt reports the scaled ratio, so the forced run must see exactly
        // 2.
        dpr = QGuiApplication::primaryScreen()->devicePixelRatio();
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
            QCOMPARE(dpr, 2.0);
        QVERIFY(bundle.isValid());
        QVERIFY(QDir().mkpath(resources()));
        // The application folder's real Resources, as CMake lays them out.
        const QDir shipped(QStringLiteral(TAV_BUNDLE_DIR "/Resources"));
        // Copied so that the broken and test-only files below sit beside the real ones without
        // touching the shipped folder.
        for (const char* name : {"Tavrinel.svg", "Tavrinel.png", "claude.svg", "codex.svg", "cursor.svg", "opencode.svg"})
            QVERIFY(QFile::copy(shipped.filePath(QLatin1String(name)), QDir(resources()).filePath(QLatin1String(name))));
        // A 40 x 20 solid bar: aspect fit puts it 22 x 11 points, centred.
        writeFile(QStringLiteral("bar.svg"),
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\" viewBox=\"0 0 40 20\">"
                  "<rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>");
        // 10 x 30, taller than wide, saved as PNG under a name with no extension.
        QImage tall(10, 30, QImage::Format_ARGB32);
        tall.fill(Qt::blue);
        QVERIFY(tall.save(QDir(resources()).filePath(QStringLiteral("tall")), "PNG"));
        // Neither file can be decoded: the SVG is not XML, and the PNG has only a valid signature
        // followed by garbage.
        writeFile(QStringLiteral("broken.svg"), "<svg this is not xml");
        writeFile(QStringLiteral("broken.png"), "\x89PNG\r\n\x1a\n garbage");
        // From here on the helpers find resources in the temporary bundle; cleanupTestCase clears
        // the override.
        Bundle::setPathOverride(bundle.path());
    }

    void cleanupTestCase() { Bundle::setPathOverride(QString()); }

    void everySymbolTheProgramUses_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"eye", "cursorarrow", "rectangle", "list.number", "arrow.up.right", "line.diagonal",
                                 "textformat", "circle.lefthalf.filled", "camera", "arrow.uturn.backward",
                                 "arrow.uturn.forward"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everySymbolTheProgramUses()
    {
        QFETCH(QString, name);
        LogCapture log;
        const QIcon icon = macToolbarIcon(name, QColor(0xF5, 0xF5, 0xF7));
        QVERIFY(!icon.isNull());
        // lround handles fractional ratios: at 1.5 the pixmap is 33 px, and at 2 it is 44 px.
        const int px = int(std::lround(22 * dpr));
        // The size is given in points; the pixmap comes back at points times the ratio.
        const QPixmap pm = icon.pixmap(QSize(22, 22));
        QCOMPARE(pm.size(), QSize(px, px));
        QCOMPARE(pm.devicePixelRatio(), dpr);
        QVERIFY(log.contains(QStringLiteral("macToolbarIcon: rasterize \"%1\" px= %2").arg(name).arg(px)));
        QVERIFY(log.contains(QStringLiteral("macToolbarIcon: loaded \"%1\" size= QSize(%2, %2)").arg(name).arg(px)));
        // Something is drawn, and only in the tint.
        const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        int covered = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Any pixel that is not fully transparent counts as covered, including antialiased
                // edges.
                if (c.alpha() > 0)
                    ++covered;
                // Only fully opaque pixels are checked for colour, because blended edge pixels
                // would not match.
                if (c.alpha() == 255)
                    QCOMPARE(c.rgb() & 0xFFFFFF, 0xF5F5F7u);
            }
        // More covered pixels than one row's width rules out an almost empty raster.
        QVERIFY2(covered > px, qPrintable(QString::number(covered)));
    }

    void tint()
    {
        // White comes out white; an invalid colour takes the label colour.
        for (const QColor& tint : {QColor(Qt::white), QColor()}) {
            // An invalid colour falls back to the palette's WindowText colour.
            const QColor expected = tint.isValid() ? tint : QGuiApplication::palette().color(QPalette::WindowText);
            const QImage img = macToolbarIcon(QStringLiteral("circle.lefthalf.filled"), tint)
                                   .pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
            // The filled left half at the middle row.
            const QColor c = img.pixelColor(img.width() / 3, img.height() / 2);
            QCOMPARE(c.alpha(), 255);
            QCOMPARE(c.rgb(), expected.rgb());
        }
        // A translucent tint keeps the coverage and scales it.
        const QImage half = macToolbarIcon(QStringLiteral("circle.lefthalf.filled"), QColor(0, 0, 0, 128))
                                .pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
        // Alpha 128 times full coverage, with 1 allowed for rounding.
        QVERIFY(qAbs(half.pixelColor(half.width() / 3, half.height() / 2).alpha() - 128) <= 1);
    }

    void aspectFitCentresAlongTheShorterSide()
    {
        LogCapture log;
        // bar.svg is 40 x 20, so fitting it into 22 x 22 gives 22 x 11 points with 5.5 points of
        // blank space above and below.
        const QIcon icon = macResourceIcon(QStringLiteral("bar.svg"));
        QVERIFY(!icon.isNull());
        const int px = int(std::lround(22 * dpr));
        const QImage img = icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(px, px));
        // Drawn height is px / 2, starting at px / 4, across the full width.
        const qreal top = px / 4.0, bottom = top + px / 2.0;
        for (int y = 0; y < px; ++y) {
            const int alpha = img.pixelColor(px / 2, y).alpha();
            if (y + 1 <= top || y >= bottom)
                QVERIFY2(alpha == 0, qPrintable(QStringLiteral("row %1 alpha %2").arg(y).arg(alpha)));
            else if (y >= std::ceil(top) && y + 1 <= std::floor(bottom))
                QVERIFY2(alpha == 255, qPrintable(QStringLiteral("row %1 alpha %2").arg(y).arg(alpha)));
        }
        // Full width: both edge columns are solid at mid-height.
        QCOMPARE(img.pixelColor(0, px / 2).alpha(), 255);
        QCOMPARE(img.pixelColor(px - 1, px / 2).alpha(), 255);
        // Resource icons keep their own colours and get no tint.
        QCOMPARE(img.pixelColor(px / 2, px / 2).rgb(), QColor(Qt::red).rgb()); // untinted
        // The logged destination is px by px / 2, for example 22 x 11 at dpr 1 and 33 x 16.5 at
        // 1.5.
        QVERIFY(log.contains(QStringLiteral("dest= %1 x %2").arg(px).arg(px / 2.0)));

        // A raster without extension is found and centred the other way.
        const QImage tall = macResourceIcon(QStringLiteral("tall")).pixmap(QSize(22, 22)).toImage();
        QCOMPARE(tall.size(), QSize(px, px));
        QCOMPARE(tall.pixelColor(px / 2, 0).alpha(), 255);
        QCOMPARE(tall.pixelColor(0, px / 2).alpha(), 0);
        QCOMPARE(tall.pixelColor(px / 2, px / 2).rgb(), QColor(Qt::blue).rgb());
    }

    void agentAndBundleIcons()
    {
        const int px = int(std::lround(22 * dpr));
        for (const char* name : {"claude.svg", "codex.svg", "cursor.svg", "opencode.svg"}) {
            const QIcon icon = macResourceIcon(QLatin1String(name));
            QVERIFY2(!icon.isNull(), name);
            // Each of these icons is a square pixmap of 22 points at the current ratio.
            QCOMPARE(icon.pixmap(QSize(22, 22)).size(), QSize(px, px));
        }
        LogCapture log;
        const QPixmap bundleIcon = macBundleIcon(96);
        // Square at the requested point size times the ratio, for example 192 px for 96 points at
        // dpr 2.
        QCOMPARE(bundleIcon.size(), QSize(int(std::lround(96 * dpr)), int(std::lround(96 * dpr))));
        QCOMPARE(bundleIcon.devicePixelRatio(), dpr);
        QVERIFY(log.contains(QStringLiteral("macBundleIcon: rasterize pointSize= 96")));
        // Fill: the artwork's rounded square reaches the middle of each edge.
        const QImage img = bundleIcon.toImage();
        // The threshold of 200 leaves room for antialiasing at that edge.
        QVERIFY(img.pixelColor(img.width() / 2, int(img.height() * 0.06)).alpha() > 200);
    }

    void failuresGiveNullResults()
    {
        // A plain string warning must match the whole message exactly.
        QTest::ignoreMessage(QtWarningMsg, "macToolbarIcon: empty SF Symbol name");
        QVERIFY(macToolbarIcon(QString(), QColor()).isNull());
        QTest::ignoreMessage(QtWarningMsg, "macToolbarIcon: missing SF Symbol \"no.such.symbol\"");
        QVERIFY(macToolbarIcon(QStringLiteral("no.such.symbol"), QColor()).isNull());
        QTest::ignoreMessage(QtWarningMsg, "macToolbarIcon: missing SF Symbol \"../symbols/eye\"");
        // A name containing ../ is reported as missing and gives a null icon.
        QVERIFY(macToolbarIcon(QStringLiteral("../symbols/eye"), QColor()).isNull());

        QTest::ignoreMessage(QtWarningMsg, "macBundleIcon: invalid pointSize= 0");
        QVERIFY(macBundleIcon(0).isNull());

        QTest::ignoreMessage(QtWarningMsg, "macResourceIcon: empty fileName");
        QVERIFY(macResourceIcon(QString()).isNull());
        QTest::ignoreMessage(QtWarningMsg, "macResourceIcon: missing \"nothing.svg\"");
        QVERIFY(macResourceIcon(QStringLiteral("nothing.svg")).isNull());
        QTest::ignoreMessage(QtWarningMsg, "macResourceIcon: missing \"../Resources/claude.svg\"");
        // The same holds for resource names: ../ gives a missing warning and a null icon.
        QVERIFY(macResourceIcon(QStringLiteral("../Resources/claude.svg")).isNull());

        // Corrupt resources: neither the image reader nor the icon fallback can read them.
        for (const char* name : {"broken.svg", "broken.png"}) {
            LogCapture log;
            QVERIFY2(macResourceIcon(QLatin1String(name)).isNull(), name);
            QVERIFY(log.contains(QStringLiteral("macResourceIcon: NSImage failed, QIcon fallback \"%1\" path=").arg(QLatin1String(name))));
            QVERIFY(log.contains(QStringLiteral("macResourceIcon: QIcon also null")));
        }

        // Without the bundle's icon file there is no bundle icon.
        QTemporaryDir empty;
        // An empty folder has no icon file to read. The override is put back before that folder is
        // removed, so later tests find the copies again.
        Bundle::setPathOverride(empty.path());
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("macBundleIcon: iconForFile nil path= \"%1\"").arg(empty.path())));
        QVERIFY(macBundleIcon(96).isNull());
        Bundle::setPathOverride(bundle.path());
    }
};

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
