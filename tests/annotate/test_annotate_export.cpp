// The padded background and the export image: size from the padding, the
// gradient, rounded shot corners, the drop shadow, and no selection frame.
#include "AnnotateWindowTestAccess.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/ItemColor.h"

#include <QAction>
#include <QActionGroup>
#include <QGraphicsEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using A = AnnotateWindowTestAccess;

namespace {

// Every shot pixel is this grey, so any pixel within a small tolerance of it is taken to show the
// shot and any other colour shows the background, corner cut or shadow.
const QColor kShotGrey(128, 128, 128);

QImage makeShot(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(kShotGrey);
    return image;
}

// Matches each colour channel within the tolerance and also requires full opacity, so a
// half-transparent pixel of the right colour still fails.
bool near(QRgb a, const QColor& b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance && qAlpha(a) == 255;
}

// Brightness as the plain sum of the three channels, used only to compare two pixels' darkness, so
// the alpha channel is ignored here.
int sum(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

} // namespace

class TestAnnotateExport : public QObject {
    Q_OBJECT

private slots:
    // The padding on each side is a base plus 1.6 per shadow step. The base is 72 for a 1000x600
    // shot and falls to a floor of 48 for the smaller shots. For example, 72 + 1.6 * 18 = 100.8
    // gives a scene of 1000 + 201.6 = 1201.6 wide and a 1202-pixel image. Preset 0 drops the
    // padding whatever the shadow.
    void exportSizeFollowsThePadding_data()
    {
        QTest::addColumn<QSize>("shot");
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("shadow");
        QTest::addColumn<QRectF>("scene");
        QTest::addColumn<QSize>("exported");
        QTest::newRow("1000x600 start values") << QSize(1000, 600) << 1 << 18
                                               << QRectF(-100.8, -100.8, 1201.6, 801.6) << QSize(1202, 802);
        QTest::newRow("300x200 no shadow") << QSize(300, 200) << 4 << 0 << QRectF(-48, -48, 396, 296)
                                           << QSize(396, 296);
        QTest::newRow("100x40 pad floor") << QSize(100, 40) << 5 << 18 << QRectF(-76.8, -76.8, 253.6, 193.6)
                                          << QSize(254, 194);
        QTest::newRow("no background") << QSize(1000, 600) << 0 << 18 << QRectF(0, 0, 1000, 600) << QSize(1000, 600);
    }

    void exportSizeFollowsThePadding()
    {
        QFETCH(QSize, shot);
        QFETCH(int, preset);
        QFETCH(int, shadow);
        QFETCH(QRectF, scene);
        QFETCH(QSize, exported);
        AnnotateWindow window(makeShot(shot.width(), shot.height()), nullptr, nullptr);
        A::setShadow(&window, shadow);
        A::setBackgroundPreset(&window, preset);
        const QRectF actual = A::scene(&window)->sceneRect();
        // Only x, width and height are compared fuzzily; y is printed but not checked, since every
        // expected rect here pads both axes by the same amount.
        QVERIFY2(qFuzzyCompare(actual.x(), scene.x()) && qFuzzyCompare(actual.width(), scene.width())
                     && qFuzzyCompare(actual.height(), scene.height()),
                 qPrintable(QStringLiteral("scene %1,%2 %3x%4").arg(actual.x()).arg(actual.y()).arg(actual.width()).arg(actual.height())));
        // A fractional scene size becomes the next whole pixel here, for example 253.6 by 193.6
        // becomes 254 by 194.
        QCOMPARE(window.exportedImage().size(), exported);
        QCOMPARE(window.exportedImage().format(), QImage::Format_ARGB32);
    }

    // A scene a fraction of a unit off the whole export size still fills every
    // pixel: the backdrop reaches the last row and column.
    void everyPixelOfAnExportWithABackgroundIsOpaque_data()
    {
        QTest::addColumn<QSize>("shot");
        QTest::addColumn<int>("shadow");
        QTest::newRow("1000x600 start values") << QSize(1000, 600) << 18;
        QTest::newRow("100x40 pad floor") << QSize(100, 40) << 18;
        QTest::newRow("401x301 shadow 7") << QSize(401, 301) << 7;
        QTest::newRow("640x333 shadow 3") << QSize(640, 333) << 3;
    }

    // Walks every pixel of a padded export on preset 3, including sizes such as 401x301 and shadow
    // 7 whose scene edges land on fractions. Any pixel with alpha below 255 fails the test and
    // reports its position.
    void everyPixelOfAnExportWithABackgroundIsOpaque()
    {
        QFETCH(QSize, shot);
        QFETCH(int, shadow);
        AnnotateWindow window(makeShot(shot.width(), shot.height()), nullptr, nullptr);
        A::setShadow(&window, shadow);
        A::setBackgroundPreset(&window, 3);
        const QImage image = window.exportedImage();
        for (int y = 0; y < image.height(); ++y) {
            // Reading a scanline as QRgb values depends on the export being 32-bit ARGB, which
            // exportSizeFollowsThePadding asserts.
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) != 255)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 of %3x%4 has alpha %5")
                                         .arg(x).arg(y).arg(image.width()).arg(image.height()).arg(qAlpha(line[x]))));
            }
        }
    }

    void exportShowsGradientRoundedCornersAndShadowBelow()
    {
        AnnotateWindow window(makeShot(1000, 600), nullptr, nullptr);
        A::setBackgroundPreset(&window, 1);
        const QImage image = window.exportedImage();
        // No shadow is set, yet the size equals the "start values" row, which uses shadow 18 with
        // preset 1.
        QCOMPARE(image.size(), QSize(1202, 802));

        // The gradient runs corner to corner, Red-Pink.
        QVERIFY(near(image.pixel(0, 0), QColor(0xFF, 0x3B, 0x30), 6));
        // The far pixel is read one in from the last row and column, where the gradient has
        // reached its end colour within the tolerance.
        QVERIFY2(near(image.pixel(1200, 800), QColor(0xFF, 0x69, 0xB4), 6),
                 qPrintable(QColor::fromRgba(image.pixel(1200, 800)).name(QColor::HexArgb)));

        // Scene (x, y) lies at image (x + 100.8, y + 100.8).
        const auto at = [&](double x, double y) { return image.pixel(int(x + 100.8), int(y + 100.8)); };
        // The shot's centre, and a point 30 units inside its corner that lies clear of the
        // rounding, keep the shot's grey.
        QVERIFY(near(at(500, 300), kShotGrey, 2));
        QVERIFY(near(at(30, 30), kShotGrey, 2));
        // Radius 16: the very corner of the shot shows no shot pixels.
        QVERIFY(!near(at(1, 1), kShotGrey, 20));
        // The rounding is checked at the opposite corner too: the shot is 1000x600, so 998,598 is
        // two units inside its bottom-right corner.
        QVERIFY(!near(at(998, 598), kShotGrey, 20));

        // The shadow falls down: just below the shot is darker than just above it,
        // although the gradient itself grows lighter towards the bottom.
        QVERIFY2(sum(at(500, 606)) + 60 < sum(at(500, -6)),
                 qPrintable(QStringLiteral("below %1 above %2").arg(sum(at(500, 606))).arg(sum(at(500, -6)))));

        // Without a background nothing but the shot is exported.
        A::setBackgroundPreset(&window, 0);
        // Switching the same window back to preset 0 drops the padding, so the export is the bare
        // 1000x600 shot with exact pixels, as the zero tolerance checks.
        const QImage plain = window.exportedImage();
        QCOMPARE(plain.size(), QSize(1000, 600));
        QVERIFY(near(plain.pixel(0, 0), kShotGrey, 0));
        QVERIFY(near(plain.pixel(999, 599), kShotGrey, 0));
    }

    void selectedItemExportsWithoutSelectionFrame_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("highlight") << int(AnnotateKind::Highlight);
        QTest::newRow("arrow") << int(AnnotateKind::Arrow);
        QTest::newRow("line") << int(AnnotateKind::Line);
        QTest::newRow("blur") << int(AnnotateKind::Blur);
    }

    // One item of each kind is added to a 400x300 shot. The blur case keeps the unblurred patch as
    // its source, beside the 8-step box blur it shows.
    void selectedItemExportsWithoutSelectionFrame()
    {
        QFETCH(int, kind);
        AnnotateWindow window(makeShot(400, 300), nullptr, nullptr);
        QGraphicsScene* scene = A::scene(&window);
        QGraphicsItem* item = nullptr;
        switch (AnnotateKind(kind)) {
        case AnnotateKind::Highlight: {
            auto* rect = new QGraphicsRectItem(QRectF(100, 80, 150, 100));
            setAnnotateKind(rect, AnnotateKind::Highlight);
            setHighlightStyle(rect, HighlightStyle::Square);
            applyItemColor(rect, QColor(0xFF, 0x3B, 0x30));
            item = rect;
            break;
        }
        case AnnotateKind::Arrow:
            item = makeArrow(QPointF(60, 60), QPointF(300, 220), QColor(0x00, 0x7A, 0xFF));
            break;
        case AnnotateKind::Line:
            item = makeLine(QPointF(60, 220), QPointF(300, 60), QColor(0x34, 0xC7, 0x59));
            break;
        // The blur case is the default branch; a new kind added to the data rows would also land
        // here and be built as a blur patch.
        default: {
            QImage patch(120, 90, QImage::Format_ARGB32);
            patch.fill(QColor(20, 160, 40));
            auto* pixmap = new QGraphicsPixmapItem(QPixmap::fromImage(boxBlur(patch, 8)));
            pixmap->setPos(140, 100);
            setAnnotateKind(pixmap, AnnotateKind::Blur);
            setBlurSource(pixmap, patch);
            item = pixmap;
            break;
        }
        }
        scene->addItem(item);
        const QImage clean = window.exportedImage();
        const QImage cleanShot = window.shotImage();

        // Both images are taken before selection, so any frame drawn for the selected item would
        // make the later comparisons fail.
        A::selectAnnotation(&window, item);
        QVERIFY(item->isSelected());
        // The spy starts after selecting, so it counts only changes made while exporting. A zero
        // count with the item still selected shows the export does not drop and restore the
        // selection.
        QSignalSpy selectionChanges(scene, &QGraphicsScene::selectionChanged);
        QCOMPARE(window.exportedImage(), clean);
        QCOMPARE(window.shotImage(), cleanShot);
        QVERIFY(item->isSelected());
        QCOMPARE(selectionChanges.count(), 0);

        // The same holds on a background, where the frame would show on the padding.
        A::setBackgroundPreset(&window, 3);
        // The selection is cleared before taking the background baseline, so that baseline holds
        // no frame.
        scene->clearSelection();
        const QImage cleanBg = window.exportedImage();
        A::selectAnnotation(&window, item);
        QCOMPARE(window.exportedImage(), cleanBg);
    }

    void presetIsClampedAndTheMenuFollowsWithoutRetriggering_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("checked");
        QTest::newRow("above") << 9 << 5 << "Magenta-Purple";
        QTest::newRow("below") << -3 << 0 << "None";
        QTest::newRow("middle") << 2 << 2 << "Yellow-Orange";
    }

    // Starting from preset 1 means every row moves the checked action.
    void presetIsClampedAndTheMenuFollowsWithoutRetriggering()
    {
        QFETCH(int, asked);
        QFETCH(int, applied);
        QFETCH(QString, checked);
        AnnotateWindow window(makeShot(300, 200), nullptr, nullptr);
        A::setBackgroundPreset(&window, 1);
        QList<QAction*> presets;
        // Preset actions are picked out as grouped actions that carry an int; six of them map to
        // presets 0 to 5.
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->actionGroup() && action->data().typeId() == QMetaType::Int)
                presets << action;
        }
        QCOMPARE(presets.size(), 6);
        QList<std::shared_ptr<QSignalSpy>> spies;
        for (QAction* action : presets)
            spies << std::make_shared<QSignalSpy>(action, &QAction::triggered);

        // Out-of-range requests are clamped: 9 becomes 5 and -3 becomes 0.
        A::setBackgroundPreset(&window, asked);
        QCOMPARE(A::bgPreset(&window), applied);
        QStringList checkedNow;
        for (QAction* action : presets) {
            if (action->isChecked())
                checkedNow << action->text();
        }
        QCOMPARE(checkedNow, QStringList{checked});
        // Each triggered spy must stay at zero, so moving the menu's check mark must not fire the
        // action and apply the preset again.
        for (const auto& spy : spies)
            QCOMPARE(spy->count(), 0);
    }

    void switchingOffKeepsRadiusAndShadow()
    {
        AnnotateWindow window(makeShot(300, 200), nullptr, nullptr);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSlider* radiusSlider = nullptr;
        for (QSlider* s : window.findChildren<QSlider*>()) {
            if (s->toolTip() == "Radius")
                radiusSlider = s;
        }
        QVERIFY(radiusSlider);
        // The radius slider is found by its tooltip and stays hidden until a background is chosen.
        QVERIFY(!radiusSlider->isVisible());

        A::setBackgroundPreset(&window, 4);
        QVERIFY(radiusSlider->isVisible());
        A::setRadius(&window, 30);
        A::setShadow(&window, 10);
        const QRectF withBg = A::scene(&window)->sceneRect();
        // Shadow 10 adds 16 to the 48 base of a 300x200 shot; the radius of 30 does not widen the
        // padding.
        QCOMPARE(withBg.x(), -(48 + 16.0));

        // Turning the background off hides the slider and the backdrop and disables the shot's
        // effect without removing it, while radius and shadow keep their values.
        A::setBackgroundPreset(&window, 0);
        QCOMPARE(A::scene(&window)->sceneRect(), QRectF(0, 0, 300, 200));
        QVERIFY(!radiusSlider->isVisible());
        QVERIFY(!A::backdrop(&window)->isVisible());
        QCOMPARE(A::cornerRadius(&window), 30);
        QCOMPARE(A::shadowAmount(&window), 10);
        QVERIFY(!A::shotItem(&window)->graphicsEffect()->isEnabled());

        // The padding depends on size and shadow, not on the preset's colours, so preset 2
        // restores the exact rect that preset 4 had.
        A::setBackgroundPreset(&window, 2);
        QCOMPARE(A::scene(&window)->sceneRect(), withBg);
        QVERIFY(A::shotItem(&window)->graphicsEffect()->isEnabled());
    }

    void radiusAndShadowStayInRange_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("shadow");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("expectedRadius");
        QTest::addColumn<int>("expectedShadow");
        QTest::newRow("sliders high") << 200 << 90 << false << 80 << 40;
        QTest::newRow("sliders low") << -5 << -1 << false << 0 << 0;
        QTest::newRow("stored high") << 500 << 1000 << true << 80 << 40;
        QTest::newRow("stored low") << -20 << -7 << true << 0 << 0;
    }

    // The radius is held to 0..80 and the shadow to 0..40, whether the values come through the
    // sliders or are set directly as stored values.
    void radiusAndShadowStayInRange()
    {
        QFETCH(int, radius);
        QFETCH(int, shadow);
        QFETCH(bool, raw);
        QFETCH(int, expectedRadius);
        QFETCH(int, expectedShadow);
        AnnotateWindow window(makeShot(300, 200), nullptr, nullptr);
        A::setBackgroundPreset(&window, 1);
        if (raw) {
            A::setRawRadiusShadow(&window, radius, shadow);
        } else {
            A::setRadius(&window, radius);
            A::setShadow(&window, shadow);
        }
        QCOMPARE(A::cornerRadius(&window), expectedRadius);
        QCOMPARE(A::shadowAmount(&window), expectedShadow);
        // The scene follows the clamped shadow. For example, shadow 40 gives a pad of 48 + 64 =
        // 112, so the scene is -112,-112 and 524x424.
        const double pad = 48 + 1.6 * expectedShadow;
        QCOMPARE(A::scene(&window)->sceneRect(), QRectF(-pad, -pad, 300 + 2 * pad, 200 + 2 * pad));
    }
};

QTEST_MAIN(TestAnnotateExport)
#include "test_annotate_export.moc"
