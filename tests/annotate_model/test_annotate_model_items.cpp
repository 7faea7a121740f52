/*
 * Unit tests, built on Qt Test, for the annotation model: properties kept in QGraphicsItem data
 * keys, text items, step badges, highlight chrome, box blur, arrow paths, and shot and photo
 * items. Each `_data` slot fills a table of rows, and the slot of the same name runs once per row.
 * File-local helpers build highlight boxes, find badges, and render items to compare exact pixels.
 * `referenceBlur` and `randomImage` give a slow but plain baseline that the real `boxBlur` must
 * match bit for bit. Many tests wrap `QTest::ignoreMessage` around a call so that the expected log
 * line is required and is kept out of the test output.
 */
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ShotPhotoItem.h"
#include "annotate/model/StepBadgeItem.h"
#include "core/SensitiveKind.h"

#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// Compares x and y separately, each needing a strict difference below eps. The arrow tests also
// pass `QPainterPath` elements here, which convert to `QPointF`.
bool fuzzyPoint(const QPointF& a, const QPointF& b, double eps = 0.01)
{
    return qAbs(a.x() - b.x()) < eps && qAbs(a.y() - b.y()) < eps;
}

// Returns a new box with no parent and no scene, so the caller owns it until it adds it to a scene
// or wraps it in a `unique_ptr`. The kind and style are stored before `applyHighlightAppearance`
// reads them.
QGraphicsRectItem* makeHighlight(const QRectF& r, HighlightStyle style, const QColor& color = Qt::red)
{
    auto* box = new QGraphicsRectItem(r);
    setAnnotateKind(box, AnnotateKind::Highlight);
    setHighlightStyle(box, style);
    applyHighlightAppearance(box, color, style);
    return box;
}

// `qgraphicsitem_cast` matches on `type()`, so only a child whose type equals `StepBadgeItem`'s is
// found. Returns the first such child, or null when the box has none.
StepBadgeItem* badgeOf(const QGraphicsItem* box)
{
    for (QGraphicsItem* child : box->childItems()) {
        if (auto* badge = qgraphicsitem_cast<StepBadgeItem*>(child))
            return badge;
    }
    return nullptr;
}

// Straightforward k x k average with the edge pixels standing in outside.
QImage referenceBlur(const QImage& in, int radius)
{
    // Averages straight, non-premultiplied ARGB32 channels, which is the behaviour `boxBlur` is
    // expected to reproduce exactly.
    const QImage src = in.convertToFormat(QImage::Format_ARGB32);
    QImage dst(src.size(), QImage::Format_ARGB32);
    const int w = src.width(), h = src.height(), k = 2 * radius + 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            quint32 sum[4] = {0, 0, 0, 0};
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    // Clamping the sample coordinates repeats the edge pixels when the window runs
                    // off the image. For example, with x = 0 and dx = -3 the sample comes from
                    // column 0.
                    const QRgb p = src.pixel(qBound(0, x + dx, w - 1), qBound(0, y + dy, h - 1));
                    sum[0] += qAlpha(p);
                    sum[1] += qRed(p);
                    sum[2] += qGreen(p);
                    sum[3] += qBlue(p);
                }
            }
            // Every pixel averages exactly k*k samples, edges included, because clamped samples
            // still count. The divisor never shrinks near a border.
            const quint32 area = quint32(k * k);
            // Rounds half up. With radius 1 the area is 9, so a channel sum of 13 gives (13 + 4) /
            // 9 = 1.
            auto avg = [&](int c) { return int((sum[c] + area / 2) / area); };
            // `sum` is indexed alpha, red, green, blue, while `qRgba` takes red, green, blue,
            // alpha. This is why the indices passed to `avg` are reordered.
            dst.setPixel(x, y, qRgba(avg(1), avg(2), avg(3), avg(0)));
        }
    }
    return dst;
}

QImage randomImage(int w, int h, quint32 seed)
{
    // A fixed seed makes every run produce the same pixels, so a failing row can be reproduced.
    // Full 32-bit values give random alpha as well as random colour.
    QRandomGenerator rng(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, rng.generate());
    return img;
}

// Calls `paint` directly with no scene and no widget, shifted by offset. An item whose shape
// centres on its origin, such as a badge, then lands in the middle of the image.
QImage renderItem(QGraphicsItem* item, const QSize& size, const QPointF& offset)
{
    // Starting from a transparent fill means every pixel left untouched by the paint has alpha 0,
    // so it cannot match an opaque ink colour.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.translate(offset);
    QStyleOptionGraphicsItem option;
    option.exposedRect = item->boundingRect();
    item->paint(&p, &option, nullptr);
    p.end();
    // The image is converted to straight ARGB32 so that `countColor` can compare `pixel()` against
    // `QColor::rgba()` without premultiplication skewing the values.
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Counts only exact matches, alpha included. An antialiased edge pixel that is close to the colour
// does not count.
int countColor(const QImage& img, const QColor& c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == c.rgba())
                ++n;
    return n;
}

} // namespace

// Each private slot is one test, run in the order declared. Slots named `X_data` provide the rows
// for `X`.
class TestAnnotateModelItems : public QObject {
    Q_OBJECT

private slots:
    void sharedEnumerations();
    void itemDataReads_data();
    void itemDataReads();
    void itemDataWrites();
    void colorableKinds();
    void contrastInkThreshold_data();
    void contrastInkThreshold();

    void textItemDefaults();
    void textItemSizeAndOutline();
    void textItemBoxHeight();
    void textItemStyleKeepsCaretAndStaysOutOfUndo();
    void textItemEditing();
    void textItemResizeHandle();
    void textItemOutlineInk();

    void stepBadgeColorAndPen();
    void stepBadgeDigitSize();
    void stepBadgeDigitsCentred();

    void highlightPenAndFill();
    void captionLayout();
    void badgePlacement_data();
    void badgePlacement();
    void ensureStepBadgeReuses();
    void stepNumbering();

    void boxBlurMatchesReference_data();
    void boxBlurMatchesReference();
    void boxBlurEdgeCases();
    void blurBoxItem();

    void arrowGeometry_data();
    void arrowGeometry();
    void endpointsStored();

    void shotCornerClip();
    void photoScaleLimits();
    void photoHandleAndBox();

    void textSizeLookup();
    void stepsTextSizeRelayout();
    void stepsTextOutline();
    void shotRectOfItemBounds();
};

// Pins the numeric values of the shared enumerations. Renumbering any of them fails this test.
void TestAnnotateModelItems::sharedEnumerations()
{
    QCOMPARE(int(SensitiveKind::Manual), 0);
    QCOMPARE(int(SensitiveKind::Face), 1);
    QCOMPARE(int(SensitiveKind::Phone), 2);
    QCOMPARE(int(SensitiveKind::Email), 3);
    QCOMPARE(int(SensitiveKind::ApiKey), 4);
    QCOMPARE(int(AnnotateKind::Photo), 7);
    QCOMPARE(int(HighlightStyle::Steps), 3);
    // These values are `QGraphicsItem::UserType` (65536) plus 21 to 24. `badgeOf` and the other
    // `qgraphicsitem_cast` calls depend on them staying distinct.
    QCOMPARE(AnnotateTextItem(QString()).type(), 65557);
    QCOMPARE(StepBadgeItem(1, Qt::red).type(), 65558);
    QCOMPARE(ShotPhotoItem(QPixmap()).type(), 65559);
    QCOMPARE(AnnotatePhotoItem(QPixmap()).type(), 65560);
    // `QMetaType::fromName` finds `HighlightStyle` only if the type is registered with the
    // meta-type system.
    QVERIFY(QMetaType::fromName("HighlightStyle").isValid());
}

// getter: 0 stroke width, 1 fill alpha, 2 blur radius, 3 highlight style, 4 kind, 5 redact kind
void TestAnnotateModelItems::itemDataReads_data()
{
    // `key` is the raw data key each getter reads. The rows write to that key directly rather than
    // through the setters.
    QTest::addColumn<int>("getter");
    QTest::addColumn<int>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("nullItem");
    QTest::addColumn<int>("expected");

    // When the key is missing, and also when the item is null, each getter returns its default:
    // stroke 2, alpha 80, radius 8.
    QTest::newRow("stroke missing") << 0 << 35 << QVariant() << false << 2;
    QTest::newRow("stroke null item") << 0 << 35 << QVariant() << true << 2;
    // Stroke width is clamped to 1..16 on read, so stored values outside that range never reach
    // the caller.
    QTest::newRow("stroke 99 clamps") << 0 << 35 << QVariant(99) << false << 16;
    QTest::newRow("stroke 0 clamps") << 0 << 35 << QVariant(0) << false << 1;
    // A string that is not a number converts to 0 and is then clamped, so a stroke reads 1 while
    // alpha and radius read 0.
    QTest::newRow("stroke not a number") << 0 << 35 << QVariant(QStringLiteral("wide")) << false << 1;
    QTest::newRow("alpha missing") << 1 << 36 << QVariant() << false << 80;
    QTest::newRow("alpha null item") << 1 << 36 << QVariant() << true << 80;
    QTest::newRow("alpha 300 clamps") << 1 << 36 << QVariant(300) << false << 255;
    QTest::newRow("alpha -3 clamps") << 1 << 36 << QVariant(-3) << false << 0;
    QTest::newRow("alpha not a number") << 1 << 36 << QVariant(QStringLiteral("x")) << false << 0;
    QTest::newRow("radius missing") << 2 << 37 << QVariant() << false << 8;
    QTest::newRow("radius null item") << 2 << 37 << QVariant() << true << 8;
    QTest::newRow("radius 35 clamps") << 2 << 37 << QVariant(35) << false << 20;
    QTest::newRow("radius -1 clamps") << 2 << 37 << QVariant(-1) << false << 0;
    QTest::newRow("radius not a number") << 2 << 37 << QVariant(QStringLiteral("x")) << false << 0;
    QTest::newRow("style missing") << 3 << 33 << QVariant() << false << 0;
    // A null item gives style 1, while a real item with no stored key gives 0.
    QTest::newRow("style null item") << 3 << 33 << QVariant() << true << 1;
    // Style and redact kind are returned as stored, with no range check, so 7 and 9 pass through
    // unchanged.
    QTest::newRow("style 7 unclamped") << 3 << 33 << QVariant(7) << false << 7;
    QTest::newRow("kind missing") << 4 << 32 << QVariant() << false << 0;
    QTest::newRow("kind null item") << 4 << 32 << QVariant() << true << 0;
    QTest::newRow("kind stored") << 4 << 32 << QVariant(6) << false << 6;
    QTest::newRow("redact missing") << 5 << 44 << QVariant() << false << 0;
    QTest::newRow("redact null item") << 5 << 44 << QVariant() << true << 0;
    QTest::newRow("redact 9 unclamped") << 5 << 44 << QVariant(9) << false << 9;
}

void TestAnnotateModelItems::itemDataReads()
{
    QFETCH(int, getter);
    QFETCH(int, key);
    QFETCH(QVariant, stored);
    QFETCH(bool, nullItem);
    QFETCH(int, expected);

    // A real rect item serves as the data holder for every row. Null rows simply hand a null
    // pointer to the getter instead.
    QGraphicsRectItem rect;
    if (stored.isValid())
        rect.setData(key, stored);
    const QGraphicsItem* item = nullItem ? nullptr : &rect;
    // The -100 sentinel can only survive if the switch matches no getter, and that would fail the
    // compare.
    int got = -100;
    switch (getter) {
    case 0: got = highlightStrokeWidth(item); break;
    case 1: got = highlightFillAlpha(item); break;
    case 2: got = blurRadius(item); break;
    case 3: got = int(highlightStyle(item)); break;
    case 4: got = int(annotateKind(item)); break;
    case 5: got = blurRedactKind(item); break;
    }
    QCOMPARE(got, expected);
}

void TestAnnotateModelItems::itemDataWrites()
{
    QGraphicsRectItem rect;
    // A bare rect item starts without `ItemIsSelectable`. This makes the later check show that
    // `setAnnotateKind` adds the flag.
    QVERIFY(!(rect.flags() & QGraphicsItem::ItemIsSelectable));
    // The info line reports the kind, the Qt item type (3 for a rect item) and the selectable
    // flag. The test also fails if this line is not logged.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^setAnnotateKind: 1 type= 3 selectable= true$"));
    setAnnotateKind(&rect, AnnotateKind::Highlight);
    QVERIFY(rect.flags() & QGraphicsItem::ItemIsSelectable);
    QCOMPARE(rect.data(ItemKeyKind).toInt(), 1);

    // The setters clamp on write as well: stroke 0 becomes 1 and 40 becomes 16, and alpha -5
    // becomes 0 and 999 becomes 255.
    setHighlightStrokeWidth(&rect, 0);
    QCOMPARE(rect.data(ItemKeyStrokeWidth).toInt(), 1);
    setHighlightStrokeWidth(&rect, 40);
    QCOMPARE(rect.data(ItemKeyStrokeWidth).toInt(), 16);
    setHighlightFillAlpha(&rect, -5);
    QCOMPARE(rect.data(ItemKeyFillAlpha).toInt(), 0);
    setHighlightFillAlpha(&rect, 999);
    QCOMPARE(rect.data(ItemKeyFillAlpha).toInt(), 255);
    // The style setter stores an out-of-range value as it is, just as the style getter reads it
    // back.
    setHighlightStyle(&rect, static_cast<HighlightStyle>(9));
    QCOMPARE(rect.data(ItemKeyHighlightStyle).toInt(), 9);
    setBlurRedactKind(&rect, 9);
    QCOMPARE(blurRedactKind(&rect), 9);

    // Each setter given a null item logs a warning and returns, without touching memory. Each
    // expected warning must appear exactly as written.
    QTest::ignoreMessage(QtWarningMsg, "setAnnotateKind: null item");
    setAnnotateKind(nullptr, AnnotateKind::Text);
    QTest::ignoreMessage(QtWarningMsg, "setHighlightStyle: null item");
    setHighlightStyle(nullptr, HighlightStyle::Steps);
    QTest::ignoreMessage(QtWarningMsg, "setHighlightStrokeWidth: null item");
    setHighlightStrokeWidth(nullptr, 3);
    QTest::ignoreMessage(QtWarningMsg, "setHighlightFillAlpha: null item");
    setHighlightFillAlpha(nullptr, 3);
    QTest::ignoreMessage(QtWarningMsg, "setBlurRedactKind: null item kind= 2");
    setBlurRedactKind(nullptr, 2);
    QTest::ignoreMessage(QtWarningMsg, "setBlurSource: null item");
    setBlurSource(nullptr, QImage(2, 2, QImage::Format_ARGB32));
}

void TestAnnotateModelItems::colorableKinds()
{
    // Kinds 1, 2, 3, 5 and 6 are colourable. The loop also checks the neighbouring values -1, 0,
    // 4, 7 and 8, which must not be.
    const QList<int> colourable = {1, 2, 3, 5, 6};
    for (int k = -1; k <= 8; ++k)
        QCOMPARE(isColorableKind(static_cast<AnnotateKind>(k)), colourable.contains(k));
}

void TestAnnotateModelItems::contrastInkThreshold_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("ink");
    const QColor dark(20, 20, 20), light(250, 250, 250);
    // The ink switches between gray 140 and gray 141. Colours up to 140 get light ink
    // (250,250,250), and from 141 they get dark ink (20,20,20).
    QTest::newRow("gray 140") << QColor(140, 140, 140) << light;
    QTest::newRow("gray 141") << QColor(141, 141, 141) << dark;
    QTest::newRow("yellow") << QColor(255, 255, 0) << dark;
    QTest::newRow("blue") << QColor(0, 0, 255) << light;
    // Alpha plays no part in the choice: fully transparent white still gets dark ink, as opaque
    // white would.
    QTest::newRow("transparent white") << QColor(255, 255, 255, 0) << dark;
}

void TestAnnotateModelItems::contrastInkThreshold()
{
    QFETCH(QColor, color);
    QFETCH(QColor, ink);
    const QColor got = contrastInk(color);
    QCOMPARE(got, ink);
    // The returned ink is always opaque, whatever the alpha of the input colour.
    QCOMPARE(got.alpha(), 255);
}

void TestAnnotateModelItems::textItemDefaults()
{
    // A fresh text item uses size 18, a wrap width of 160 and a minimum width of 40, and it starts
    // out not editing.
    AnnotateTextItem item(QStringLiteral("hello"));
    QCOMPARE(item.textSize(), 18);
    QVERIFY(!item.textOutline());
    QCOMPARE(item.textWidth(), 160.0);
    QCOMPARE(item.font().pixelSize(), 18);
    QCOMPARE(int(annotateKind(&item)), 3);
    QVERIFY(item.flags() & QGraphicsItem::ItemIsSelectable);
    QVERIFY(!item.isEditing());
    QCOMPARE(item.textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(item.document()->defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The base-class rect measures only the laid-out document. With no height set, the box is that
    // height but never below 16.
    const double docHeight = item.QGraphicsTextItem::boundingRect().height();
    QCOMPARE(item.boxHeight(), qMax(docHeight, 16.0));
    QCOMPARE(item.minTextWidth(), 40.0);
    // Defaults write none of the data keys. Only an explicit change stores a value, as the next
    // test shows for size.
    QVERIFY(!item.data(ItemKeyTextSize).isValid());
    QVERIFY(!item.data(ItemKeyTextOutline).isValid());
    QVERIFY(!item.data(ItemKeyBoxHeight).isValid());
    // The item's shape is its full box, so hit testing covers exactly what `boundingRect` reports.
    QCOMPARE(item.shape().boundingRect(), item.boundingRect());
}

void TestAnnotateModelItems::textItemSizeAndOutline()
{
    AnnotateTextItem item(QStringLiteral("hello"));
    item.setTextSize(18);
    QVERIFY(!item.data(ItemKeyTextSize).isValid()); // unchanged writes no key
    // Text size is clamped to 10..48, so 8 is stored as 10 and 60 as 48.
    item.setTextSize(8);
    QCOMPARE(item.textSize(), 10);
    QCOMPARE(item.data(ItemKeyTextSize).toInt(), 10);
    // The sticker stroke is 0.32 times the size, but never below 4. At size 10, 0.32 * 10 = 3.2,
    // which is raised to 4.
    QCOMPARE(item.stickerStrokeWidth(), 4.0);
    item.setTextSize(60);
    QCOMPARE(item.textSize(), 48);
    QCOMPARE(item.font().pixelSize(), 48);
    QCOMPARE(item.stickerStrokeWidth(), 0.32 * 48);
    // Changing the size leaves the wrap width at 160.
    QCOMPARE(item.textWidth(), 160.0);

    item.setTextSize(18);
    const QRectF plain = item.boundingRect();
    const double plainMin = item.minTextHeight();
    // At size 18 the stroke is 0.32 * 18 = 5.76, so outlining pushes each side of the box out by
    // half of it plus 1.
    item.setTextOutline(true);
    QCOMPARE(item.data(ItemKeyTextOutline).toBool(), true);
    const QRectF outlined = item.boundingRect();
    const double m = 5.76 / 2 + 1; // 3.88
    QVERIFY(qFuzzyCompare(outlined.left(), plain.left() - m));
    QVERIFY(qFuzzyCompare(outlined.top(), plain.top() - m));
    QVERIFY(qFuzzyCompare(outlined.right(), plain.right() + m));
    QVERIFY(qFuzzyCompare(outlined.bottom(), plain.bottom() + m));
    // The minimum height grows by the margin on both top and bottom: 2 * 3.88 = 7.76.
    QVERIFY(qFuzzyCompare(item.minTextHeight(), plainMin + 2 * m));
    QVERIFY(!item.stickerGlyphPath().isEmpty());
    item.setTextOutline(false);
    // Turning the outline off restores the plain box exactly.
    QCOMPARE(item.boundingRect(), plain);
}

void TestAnnotateModelItems::textItemBoxHeight()
{
    AnnotateTextItem item(QStringLiteral("one line"));
    // An explicit box height overrides the document height in both `boundingRect` and `shape`. It
    // is also stored under `ItemKeyBoxHeight`.
    item.setBoxHeight(200);
    QCOMPARE(item.boxHeight(), 200.0);
    QCOMPARE(item.data(ItemKeyBoxHeight).toDouble(), 200.0);
    QCOMPARE(item.boundingRect().height(), 200.0);
    QCOMPARE(item.shape().boundingRect().height(), 200.0);
    item.setTextOutline(true);
    // The outline shifts the top out by the 3.88 margin, but an explicit box height keeps the
    // total height at 200.
    QVERIFY(qFuzzyCompare(item.boundingRect().top(), -3.88));
    QCOMPARE(item.boundingRect().height(), 200.0);
    item.setTextOutline(false);

    // Below the minimum: raised to it.
    item.setBoxHeight(1);
    // Both the getter and the stored key report the raised value, so a height below the minimum is
    // never stored.
    QCOMPARE(item.boxHeight(), item.minTextHeight());
    QCOMPARE(item.data(ItemKeyBoxHeight).toDouble(), item.minTextHeight());

    // A larger size needs more height: a set box height grows with it...
    const double before = item.boxHeight();
    // At size 48 the text needs more room than the old minimum, so a set height is raised and
    // stored again.
    item.setTextSize(48);
    QVERIFY(item.boxHeight() > before);
    QCOMPARE(item.data(ItemKeyBoxHeight).toDouble(), item.boxHeight());

    // ...while an unset one stays unset.
    AnnotateTextItem fresh(QStringLiteral("x"));
    fresh.setTextSize(48);
    // Without an explicit height, a size change writes no box-height key. The box keeps following
    // the document.
    QVERIFY(!fresh.data(ItemKeyBoxHeight).isValid());
    QCOMPARE(fresh.boundingRect().height(), fresh.QGraphicsTextItem::boundingRect().height());
}

void TestAnnotateModelItems::textItemStyleKeepsCaretAndStaysOutOfUndo()
{
    QGraphicsScene scene;
    // The item must be in a scene for `beginEdit` to give it focus and text interaction.
    auto* item = new AnnotateTextItem(QStringLiteral("hello world"));
    scene.addItem(item);
    item->beginEdit(QPointF(0, 0));
    QTextCursor cursor = item->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    item->setTextCursor(cursor);
    // Replacing positions 2..7 of "hello world" ("llo w") with "X" leaves "heXorld". This edit is
    // the only undo step the test creates.
    item->textCursor().insertText(QStringLiteral("X")); // typed: one undo step
    cursor = item->textCursor();
    cursor.setPosition(1);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    // Selects positions 1..4 ("eXo"). The style calls below must leave this selection in place.
    item->setTextCursor(cursor);

    item->setTextSize(30);
    item->setTextOutline(true);
    item->setDefaultTextColor(Qt::blue);
    // `applyTextStyle` pushes the stored size and outline and the default text colour into the
    // document's character formats.
    item->applyTextStyle();

    // The anchor and caret come back as 1 and 4, so restyling does not collapse or move the user's
    // selection.
    QCOMPARE(item->textCursor().anchor(), 1);
    QCOMPARE(item->textCursor().position(), 4);
    QTextCursor probe(item->document());
    probe.setPosition(3);
    // Position 3 lies inside the restyled text and must carry the new pixel size and colour.
    QCOMPARE(probe.charFormat().font().pixelSize(), 30);
    QCOMPARE(probe.charFormat().foreground().color(), QColor(Qt::blue));
    // The style change itself must not be an undoable document step.
    while (item->document()->isUndoAvailable())
        item->document()->undo();
    // After every undo step is taken, the typing is gone but size 30 remains. This shows the
    // restyle was not recorded on the undo stack.
    QTextCursor after(item->document());
    after.setPosition(1);
    QCOMPARE(after.charFormat().font().pixelSize(), 30);
}

void TestAnnotateModelItems::textItemEditing()
{
    QGraphicsScene scene;
    auto* item = new AnnotateTextItem(QStringLiteral("abc"));
    scene.addItem(item);
    // A fixed width of 300 makes the logged width below predictable.
    item->setTextWidth(300);

    const QRectF doc = item->QGraphicsTextItem::boundingRect();
    // Clicking 20 units left of the document's right edge, on the middle line, is still to the
    // right of "abc", so the caret lands at 3.
    item->beginEdit(QPointF(doc.width() - 20, doc.height() / 2)); // right of the last character
    QVERIFY(item->isEditing());
    QCOMPARE(item->textInteractionFlags(), Qt::TextEditorInteraction);
    QVERIFY(item->flags() & QGraphicsItem::ItemIsFocusable);
    // `beginEdit` switches to full editor interaction, makes the item focusable, and places a
    // collapsed caret at the hit position.
    QCOMPARE(item->textCursor().position(), 3);
    QVERIFY(!item->textCursor().hasSelection());
    item->endEdit();

    // A point above and to the left of the text gives caret position 0.
    item->beginEdit(QPointF(-50, -50)); // off the text: caret at the start (or a fuzzy hit)
    const int pos = item->textCursor().position();
    QVERIFY(pos == 0);
    QTextCursor sel = item->textCursor();
    sel.setPosition(0);
    sel.setPosition(2, QTextCursor::KeepAnchor);
    item->setTextCursor(sel);

    // `endEdit` logs the text length, the selection it had, and the width before it clears that
    // selection.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(
        "^AnnotateTextItem: endEdit textLen= 3 hadSelection= true selStart= 0 selEnd= 2 width= 300$"));
    item->endEdit();
    QVERIFY(!item->isEditing());
    QCOMPARE(item->textInteractionFlags(), Qt::NoTextInteraction);
    // After `endEdit`, the caret sits at the end of the text (3) with no selection and no focus.
    QCOMPARE(item->textCursor().position(), 3);
    QVERIFY(!item->textCursor().hasSelection());
    QVERIFY(!item->hasFocus());
}

void TestAnnotateModelItems::textItemResizeHandle()
{
    AnnotateTextItem item(QStringLiteral("abc"));
    const QRectF r = item.boundingRect();
    const double midY = r.center().y();
    // The resize zone is the 10-unit band along the right edge, edge included. right - 10 counts,
    // while right - 10.5 and right + 0.5 do not.
    QVERIFY(item.isResizeHandle(QPointF(r.right(), midY)));
    QVERIFY(item.isResizeHandle(QPointF(r.right() - 10, midY)));
    QVERIFY(!item.isResizeHandle(QPointF(r.right() - 10.5, midY)));
    QVERIFY(!item.isResizeHandle(QPointF(r.right() + 0.5, midY)));
    // The band covers only the box's height, so a point just below the bottom does not count even
    // near the right edge.
    QVERIFY(!item.isResizeHandle(QPointF(r.right() - 2, r.bottom() + 1)));
    // The existing `midY` still falls inside the grown box, so only the moved right edge is being
    // tested.
    item.setTextOutline(true); // the zone follows the outlined box
    QVERIFY(item.isResizeHandle(QPointF(item.boundingRect().right() - 1, midY)));
}

void TestAnnotateModelItems::textItemOutlineInk()
{
    // Each pair is a text colour and the contrast ink its outline should use: light ink for black
    // and dark ink for yellow.
    const QList<QPair<QColor, QColor>> cases = {{Qt::black, QColor(250, 250, 250)},
                                                 {QColor(255, 255, 0), QColor(20, 20, 20)}};
    for (const auto& c : cases) {
        AnnotateTextItem item(QStringLiteral("WM"));
        item.setDefaultTextColor(c.first);
        item.setTextSize(40);
        // Without an outline, the glyphs are painted in their own colour, so no pixel may match
        // the ink exactly.
        QCOMPARE(countColor(renderItem(&item, QSize(200, 100), QPointF(20, 20)), c.second), 0);
        item.setTextOutline(true);
        // With the outline on, the ink must cover more than 20 pixels. The colour name in the
        // message shows which case failed.
        QVERIFY2(countColor(renderItem(&item, QSize(200, 100), QPointF(20, 20)), c.second) > 20,
                 qPrintable(c.first.name()));
    }
}

void TestAnnotateModelItems::stepBadgeColorAndPen()
{
    // `seq` keeps the value passed in, while the shown `number` starts at 1 until step numbering
    // is synced.
    StepBadgeItem loose(4, Qt::blue);
    QCOMPARE(loose.seq(), 4);
    QCOMPARE(int(annotateKind(&loose)), 5);
    // The rect is a circle's box of radius 14 centred on the origin, matching the default digit
    // size of 14.
    QCOMPARE(loose.rect(), QRectF(-14, -14, 28, 28));
    QCOMPARE(loose.number(), 1);
    QCOMPARE(loose.digitSize(), 14);
    // A badge with no highlight parent uses a 2-unit pen, and its ink is chosen by `contrastInk`
    // from its fill.
    QCOMPARE(loose.pen().widthF(), 2.0);
    QCOMPARE(loose.ink(), QColor(250, 250, 250));
    QCOMPARE(loose.brush().color(), QColor(Qt::blue));

    QGraphicsRectItem box(0, 0, 50, 50);
    setHighlightStrokeWidth(&box, 5);
    setHighlightFillAlpha(&box, 80);
    // Once under a box, `applyColor` takes the pen width from the box's stroke width (5 here) and
    // uses square caps with bevel joins.
    auto* badge = new StepBadgeItem(1, QColor(0, 0, 255, 80));
    badge->setParentItem(&box);
    badge->applyColor(QColor(0, 0, 255, 80));
    QCOMPARE(badge->pen().widthF(), 5.0);
    QCOMPARE(badge->pen().capStyle(), Qt::SquareCap);
    QCOMPARE(badge->pen().joinStyle(), Qt::BevelJoin);
    // The badge fill is forced opaque even though the colour has alpha 80 and the box's fill alpha
    // is 80.
    QCOMPARE(badge->brush().color().alpha(), 255);
    QCOMPARE(badge->brush().style(), Qt::SolidPattern);

    // Yellow fill picks dark ink (20,20,20) by the same threshold as `contrastInk`.
    badge->applyColor(QColor(255, 255, 0));
    QCOMPARE(badge->ink(), QColor(20, 20, 20));
    badge->setNumber(8);
    QImage plain = renderItem(badge, QSize(60, 60), QPointF(30, 30));
    // With no outline, the digit "8" is painted in dark ink, and no light ink appears at all.
    QVERIFY(countColor(plain, QColor(20, 20, 20)) > 5);
    QCOMPARE(countColor(plain, QColor(250, 250, 250)), 0);
    // The outline is stored under the same data key as text outlines. It adds light ink around the
    // digit without growing the badge's rect.
    badge->setTextOutline(true);
    QCOMPARE(badge->data(ItemKeyTextOutline).toBool(), true);
    QCOMPARE(badge->rect(), QRectF(-14, -14, 28, 28));
    QVERIFY(countColor(renderItem(badge, QSize(60, 60), QPointF(30, 30)), QColor(250, 250, 250)) > 5);
}

void TestAnnotateModelItems::stepBadgeDigitSize()
{
    StepBadgeItem badge(1, Qt::red);
    // Setting the default size of 14 writes no data key, the same rule the text item follows.
    badge.setDigitSize(14);
    QVERIFY(!badge.data(ItemKeyTextSize).isValid());
    badge.setDigitSize(30);
    // The badge radius equals the digit size, so size 30 gives a 60-by-60 rect centred on the
    // origin.
    QCOMPARE(badge.rect(), QRectF(-30, -30, 60, 60));
    QCOMPARE(badge.badgeRadius(), 30.0);
    QCOMPARE(badge.data(ItemKeyTextSize).toInt(), 30);
    // Digit size clamps to 10..48: 5 becomes 10 with rect ±10, and 99 becomes 48.
    badge.setDigitSize(5);
    QCOMPARE(badge.digitSize(), 10);
    QCOMPARE(badge.rect(), QRectF(-10, -10, 20, 20));
    badge.setDigitSize(99);
    QCOMPARE(badge.digitSize(), 48);
}

void TestAnnotateModelItems::stepBadgeDigitsCentred()
{
    StepBadgeItem badge(1, Qt::black);
    badge.setDigitSize(30);
    // Removing the pen leaves only the fill and the digits. Black fill gives light ink, so every
    // (250,250,250) pixel belongs to a digit.
    badge.setPen(Qt::NoPen);
    for (int number : {1, 12}) {
        badge.setNumber(number);
        const QImage img = renderItem(&badge, QSize(80, 80), QPointF(40, 40));
        double sx = 0, sy = 0;
        int n = 0, minX = 80, maxX = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                if (img.pixel(x, y) == QColor(250, 250, 250).rgba()) {
                    // Sums the ink pixel positions and tracks the horizontal extent, testing "1"
                    // and "12".
                    sx += x, sy += y, ++n;
                    minX = qMin(minX, x), maxX = qMax(maxX, x);
                }
        // More than 10 ink pixels rules out a blank render passing the centring checks.
        QVERIFY(n > 10);
        // Ink's extent is centred on the square's centre (40, 40) within a pixel or two.
        QVERIFY2(qAbs((minX + maxX) / 2.0 - 39.5) <= 2.0, qPrintable(QString::number((minX + maxX) / 2.0)));
        // Vertical centring is checked on the mean ink row, with a looser 4-pixel tolerance, since
        // glyph shapes are not symmetric top to bottom.
        QVERIFY(qAbs(sy / n - 39.5) <= 4.0);
    }
}

void TestAnnotateModelItems::highlightPenAndFill()
{
    QGraphicsRectItem box(0, 0, 100, 60);
    setAnnotateKind(&box, AnnotateKind::Highlight);
    applyHighlightAppearance(&box, QColor(10, 200, 30), HighlightStyle::Square);
    // A highlight with nothing stored gets the default 2-unit solid pen in the given colour and a
    // fill at the default alpha of 80.
    QCOMPARE(box.pen().widthF(), 2.0);
    QCOMPARE(box.pen().color(), QColor(10, 200, 30));
    QCOMPARE(box.pen().style(), Qt::SolidLine);
    QCOMPARE(box.pen().capStyle(), Qt::SquareCap);
    QCOMPARE(box.pen().joinStyle(), Qt::BevelJoin);
    QCOMPARE(box.brush().style(), Qt::SolidPattern);
    QCOMPARE(box.brush().color(), QColor(10, 200, 30, 80));

    // Fill alpha 0 removes the brush altogether rather than painting a transparent fill.
    setHighlightFillAlpha(&box, 0);
    setHighlightStrokeWidth(&box, 7);
    applyHighlightAppearance(&box, Qt::red, HighlightStyle::Square);
    QCOMPARE(box.brush().style(), Qt::NoBrush);
    QCOMPARE(box.pen().widthF(), 7.0);

    setHighlightFillAlpha(&box, 255);
    // The stored fill alpha of 255 replaces the colour's own alpha of 40, so the fill is opaque
    // blue.
    applyHighlightAppearance(&box, QColor(0, 0, 255, 40), HighlightStyle::Square);
    QCOMPARE(box.brush().color(), QColor(0, 0, 255, 255));

    // Children follow the colour.
    auto* caption = new AnnotateTextItem(QStringLiteral("cap"));
    caption->setParentItem(&box);
    auto* badge = new StepBadgeItem(1, Qt::red);
    badge->setParentItem(&box);
    // The colour reaches a caption's text colour and a badge's pen. The badge pen width also
    // follows the stroke width of 7 stored above.
    applyHighlightAppearance(&box, Qt::green, HighlightStyle::Steps);
    QCOMPARE(caption->defaultTextColor(), QColor(Qt::green));
    QCOMPARE(badge->pen().color(), QColor(Qt::green));
    QCOMPARE(badge->pen().widthF(), 7.0);

    QTest::ignoreMessage(QtWarningMsg, "applyHighlightAppearance: null rect");
    // A null rect logs a warning and returns.
    applyHighlightAppearance(nullptr, Qt::red, HighlightStyle::Square);
}

void TestAnnotateModelItems::captionLayout()
{
    QGraphicsRectItem box(10, 20, 100, 50);
    auto* caption = new AnnotateTextItem(QStringLiteral("caption"));
    caption->setParentItem(&box);
    auto* badge = new StepBadgeItem(1, Qt::red);
    badge->setParentItem(&box);
    badge->setPos(-3, -3);
    // The caption is inset 4 from the rect's top-left, (10,20) to (14,24). Its wrap width is 100 -
    // 2 * 4 = 92.
    layoutHighlightChrome(&box);
    QCOMPARE(caption->pos(), QPointF(14, 24));
    QCOMPARE(caption->textWidth(), 92.0);
    // Layout moves only the caption. The badge keeps the position it was given.
    QCOMPARE(badge->pos(), QPointF(-3, -3));
    box.setRect(0, 0, 30, 30);
    layoutHighlightChrome(&box);
    // In a 30-wide box the width would be 30 - 8 = 22, but it is raised to the caption's minimum
    // of 40.
    QCOMPARE(caption->pos(), QPointF(4, 4));
    QCOMPARE(caption->textWidth(), 40.0);
}

void TestAnnotateModelItems::badgePlacement_data()
{
    QTest::addColumn<QRectF>("box");
    QTest::addColumn<QPointF>("boxPos");
    QTest::addColumn<QRectF>("shot");
    QTest::addColumn<bool>("withCursor");
    QTest::addColumn<QPointF>("cursor");
    QTest::addColumn<QPointF>("expected");

    // All rows below use the default badge radius of 14, so a badge centred beyond a corner sits
    // 14 out on each axis.
    const QRectF shot(0, 0, 800, 600);
    // r = 14
    QTest::newRow("pointer near BR") << QRectF(100, 100, 200, 100) << QPointF() << shot << true
                                     << QPointF(290, 195) << QPointF(314, 214);
    // With the pointer at the centre, the top-left corner wins, so (100,100) gives (86,86). For
    // the BR row above, corner (300,200) gave (314,214).
    QTest::newRow("pointer at centre: TL") << QRectF(100, 100, 200, 100) << QPointF() << shot << true
                                           << QPointF(200, 150) << QPointF(86, 86);
    QTest::newRow("pointer near TR") << QRectF(100, 100, 200, 100) << QPointF() << shot << true
                                     << QPointF(310, 90) << QPointF(314, 86);
    // At the shot origin, TL would put the badge at (-14,-14), outside the shot. The badge goes to
    // BR, (114,114), even though the pointer is near TL.
    QTest::newRow("box at shot origin goes BR") << QRectF(0, 0, 100, 100) << QPointF() << shot << true
                                                << QPointF(1, 1) << QPointF(114, 114);
    QTest::newRow("box at shot origin, moved by pos") << QRectF(0, 0, 100, 100) << QPointF(0, 0) << shot << true
                                                      << QPointF(1, 1) << QPointF(114, 114);
    // When the box fills the shot, no outside corner fits. The badge is clamped inside at the
    // pointer's corner: (14,14), or (800-14,600-14) for BR.
    QTest::newRow("box covers shot: clamped") << QRectF(0, 0, 800, 600) << QPointF() << shot << true
                                              << QPointF(10, 10) << QPointF(14, 14);
    QTest::newRow("box covers shot, pointer BR") << QRectF(0, 0, 800, 600) << QPointF() << shot << true
                                                 << QPointF(790, 590) << QPointF(786, 586);
    // With an empty shot rect nothing is rejected, so the corner nearest the pointer (99,1), which
    // is TR, gives (114,-14).
    QTest::newRow("empty shot: nearest corner") << QRectF(0, 0, 100, 100) << QPointF() << QRectF() << true
                                                << QPointF(99, 1) << QPointF(114, -14);
    // The pointer is in scene coordinates. At box position (300,300), the pointer (300,350) maps
    // to local (0,50), the bottom-left corner, giving (-14,64).
    QTest::newRow("positioned box maps corners") << QRectF(0, 0, 100, 50) << QPointF(300, 300) << shot << true
                                                 << QPointF(300, 350) << QPointF(-14, 64);
    QTest::newRow("restore: TL fits") << QRectF(100, 100, 200, 100) << QPointF() << shot << false << QPointF()
                                      << QPointF(86, 86);
    // With no pointer, corners are tried starting from TL. With the box at x = 5, TL's x of -9 is
    // off the shot, so TR at 205 + 14 = 219 is used.
    QTest::newRow("restore: TL blocked, TR fits") << QRectF(5, 100, 200, 100) << QPointF() << shot << false
                                                  << QPointF() << QPointF(219, 86);
    // With no pointer and no corner fitting, the badge is clamped inside at TL: (14,14).
    QTest::newRow("restore: none fits") << QRectF(0, 0, 800, 600) << QPointF() << shot << false << QPointF()
                                        << QPointF(14, 14);
    // With an empty shot and no pointer, TL is kept as it is, even at negative coordinates.
    QTest::newRow("restore: empty shot keeps TL") << QRectF(0, 0, 100, 100) << QPointF() << QRectF() << false
                                                  << QPointF() << QPointF(-14, -14);
}

void TestAnnotateModelItems::badgePlacement()
{
    QFETCH(QRectF, box);
    QFETCH(QPointF, boxPos);
    QFETCH(QRectF, shot);
    QFETCH(bool, withCursor);
    QFETCH(QPointF, cursor);
    QFETCH(QPointF, expected);

    // The box must be in a scene because placement maps the scene-space pointer into the box's
    // coordinates.
    QGraphicsScene scene;
    QGraphicsRectItem* rect = makeHighlight(box, HighlightStyle::Steps);
    rect->setPos(boxPos);
    scene.addItem(rect);
    if (withCursor)
        attachHighlightStepBadge(rect, Qt::red, 1, shot, cursor);
    else
        attachHighlightStepBadge(rect, Qt::red, 1, shot);
    StepBadgeItem* badge = badgeOf(rect);
    QVERIFY(badge);
    QVERIFY2(fuzzyPoint(badge->pos(), expected),
             qPrintable(QStringLiteral("%1,%2").arg(badge->pos().x()).arg(badge->pos().y())));
    // Attaching a badge also stores its sequence under `ItemKeyStepSeq` on the box.
    QCOMPARE(rect->data(ItemKeyStepSeq).toInt(), 1);
}

void TestAnnotateModelItems::ensureStepBadgeReuses()
{
    QGraphicsRectItem* box = makeHighlight(QRectF(0, 0, 80, 80), HighlightStyle::Steps, Qt::blue);
    // The `unique_ptr` frees the box and, through Qt parent ownership, the badge created below.
    std::unique_ptr<QGraphicsRectItem> owner(box);
    setHighlightStrokeWidth(box, 6);
    StepBadgeItem* badge = ensureStepBadge(box, Qt::blue, 3);
    QVERIFY(badge);
    QCOMPARE(badge->parentItem(), box);
    QCOMPARE(badge->pen().widthF(), 6.0);
    // A newly made badge sits at the box origin. Only the attach and place helpers move it to a
    // corner.
    QCOMPARE(badge->pos(), QPointF(0, 0));
    QCOMPARE(badge->seq(), 3);
    badge->setNumber(5);
    badge->setPos(7, 8);

    // A second call returns the same badge and adds no child. It updates only the sequence, on
    // both badge and box, leaving colour, number and position alone.
    QCOMPARE(ensureStepBadge(box, Qt::yellow, 9), badge);
    QCOMPARE(box->childItems().size(), 1);
    QCOMPARE(badge->seq(), 9);
    QCOMPARE(box->data(ItemKeyStepSeq).toInt(), 9);
    QCOMPARE(badge->pen().color(), QColor(Qt::blue));
    QCOMPARE(badge->number(), 5);
    QCOMPARE(badge->pos(), QPointF(7, 8));

    QTest::ignoreMessage(QtWarningMsg, "ensureStepBadge: null rect");
    QVERIFY(!ensureStepBadge(nullptr, Qt::red, 1));
    // `stepBadgeRadius` falls back to the default radius of 14 for a null rect and for a box
    // without a badge.
    QCOMPARE(stepBadgeRadius(nullptr), 14.0);
    QGraphicsRectItem bare(0, 0, 10, 10);
    QCOMPARE(stepBadgeRadius(&bare), 14.0);
    // Placing on a box with no badge logs a warning and does nothing.
    QTest::ignoreMessage(QtWarningMsg, "placeHighlightStepBadge: no badge");
    placeHighlightStepBadge(&bare, QRectF(0, 0, 100, 100), QPointF());
}

void TestAnnotateModelItems::stepNumbering()
{
    QGraphicsScene scene;
    QList<QGraphicsRectItem*> boxes;
    // Sequences are given out of order, 7, 3, 5. Numbers must follow the sequence order, not the
    // insertion order.
    for (int seq : {7, 3, 5}) {
        QGraphicsRectItem* box = makeHighlight(QRectF(0, 0, 50, 50), HighlightStyle::Steps);
        ensureStepBadge(box, Qt::red, seq);
        scene.addItem(box);
        boxes.append(box);
    }
    // Neither a plain box nor a nested Steps box takes a number.
    QGraphicsRectItem* plain = makeHighlight(QRectF(0, 0, 50, 50), HighlightStyle::Square);
    // A Square-style box may hold a badge, but `syncStepNumbers` leaves it out of the numbering,
    // so its badge keeps number 1.
    ensureStepBadge(plain, Qt::red, 1);
    scene.addItem(plain);

    // The sequences 3, 5, 7 are numbered 1, 2, 3, so the boxes made with 7, 3, 5 show 3, 1, 2.
    syncStepNumbers(&scene);
    QCOMPARE(badgeOf(boxes[0])->number(), 3);
    QCOMPARE(badgeOf(boxes[1])->number(), 1);
    QCOMPARE(badgeOf(boxes[2])->number(), 2);

    // Once the seq-3 box leaves the scene, the others are renumbered: seq 5 becomes 1 and seq 7
    // becomes 2. The `unique_ptr` then owns the removed box.
    scene.removeItem(boxes[1]);
    std::unique_ptr<QGraphicsRectItem> removed(boxes[1]);
    syncStepNumbers(&scene);
    QCOMPARE(badgeOf(boxes[0])->number(), 2);
    QCOMPARE(badgeOf(boxes[2])->number(), 1);
    QCOMPARE(badgeOf(plain)->number(), 1);

    // A null scene logs a warning and returns.
    QTest::ignoreMessage(QtWarningMsg, "syncStepNumbers: null scene");
    syncStepNumbers(nullptr);
}

void TestAnnotateModelItems::boxBlurMatchesReference_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    QTest::newRow("5x4 r1") << QSize(5, 4) << 1;
    QTest::newRow("17x9 r2") << QSize(17, 9) << 2;
    QTest::newRow("23x31 r5") << QSize(23, 31) << 5;
    QTest::newRow("50x45 r20") << QSize(50, 45) << 20;
    // Rows with a radius larger than the image (3x12 at r20, 1x1 at r4, 1x30 at r7) test the
    // repeated-edge path in every direction.
    QTest::newRow("3x12 r20") << QSize(3, 12) << 20;
    QTest::newRow("1x1 r4") << QSize(1, 1) << 4;
    QTest::newRow("1x30 r7") << QSize(1, 30) << 7;
}

void TestAnnotateModelItems::boxBlurMatchesReference()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    // The seed mixes width and radius so that each row blurs different pixels. For 17x9 at r2 it
    // is 17 * 131 + 2 = 2229.
    const QImage src = randomImage(size.width(), size.height(), quint32(size.width() * 131 + radius));
    const QImage got = boxBlur(src, radius);
    QCOMPARE(got.format(), QImage::Format_ARGB32);
    // `QImage` equality compares every pixel, so rounding must match the reference exactly, not
    // just closely.
    QCOMPARE(got, referenceBlur(src, radius));
}

void TestAnnotateModelItems::boxBlurEdgeCases()
{
    const QImage src = randomImage(20, 15, 7);
    // Radius above the cap blurs as 20.
    QCOMPARE(boxBlur(src, 35), referenceBlur(src, 20));

    // Radius below 1 gives the input back, format and all.
    QImage rgb = src.convertToFormat(QImage::Format_RGB32);
    // A radius below 1 returns the image unchanged, even as RGB32, while any real blur returns
    // ARGB32.
    QCOMPARE(boxBlur(rgb, 0), rgb);
    QCOMPARE(boxBlur(rgb, 0).format(), QImage::Format_RGB32);
    QCOMPARE(boxBlur(rgb, -3), rgb);

    // Other formats come back as straight ARGB32.
    QImage pre = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(boxBlur(pre, 2).format(), QImage::Format_ARGB32);
    QCOMPARE(boxBlur(rgb, 2).format(), QImage::Format_ARGB32);

    // Edges extend: a uniform narrow patch keeps its colour exactly, no dark border.
    QImage narrow(3, 9, QImage::Format_ARGB32);
    narrow.fill(qRgba(200, 30, 90, 128));
    // A uniform patch must stay uniform, because clamped edges never average in outside values.
    // For the 1x1 case, (81 * v + 40) / 81 gives back v at radius 4.
    QCOMPARE(boxBlur(narrow, 20), narrow);
    QImage one(1, 1, QImage::Format_ARGB32);
    one.setPixel(0, 0, qRgba(1, 2, 3, 4));
    QCOMPARE(boxBlur(one, 20), one);

    // An empty image logs a warning and returns a null image rather than blurring.
    QTest::ignoreMessage(QtWarningMsg, "boxBlur: empty patch");
    QVERIFY(boxBlur(QImage(), 3).isNull());
}

void TestAnnotateModelItems::blurBoxItem()
{
    // Opaque, so the pixmap round trip (premultiplied) is exact.
    const QImage patch = randomImage(24, 16, 3).convertToFormat(QImage::Format_RGB32).convertToFormat(
        QImage::Format_ARGB32);
    // A blur box is a pixmap item that keeps its unblurred source image and its radius in data
    // keys.
    QGraphicsPixmapItem box;
    setAnnotateKind(&box, AnnotateKind::Blur);
    setBlurRedactKind(&box, int(SensitiveKind::Email));
    QCOMPARE(blurRedactKind(&box), 3);

    // No patch yet: the radius is stored, the pixmap stays.
    QTest::ignoreMessage(QtWarningMsg, "applyBlurRadius: missing source patch");
    // With no source image, the radius is still stored (5), but the pixmap is left as it was, here
    // empty.
    applyBlurRadius(&box, 5);
    QCOMPARE(blurRadius(&box), 5);
    QVERIFY(box.pixmap().isNull());

    // The source is stored unchanged under `ItemKeyBlurSource` and becomes the input of every
    // later `applyBlurRadius` call.
    setBlurSource(&box, patch);
    QCOMPARE(box.data(ItemKeyBlurSource).value<QImage>(), patch);
    QVERIFY(box.pixmap().isNull()); // storing the source does not re-blur

    // Radius 35 is stored as the capped 20, and the pixmap is the source blurred at 20.
    applyBlurRadius(&box, 35);
    QCOMPARE(box.data(ItemKeyBlurRadius).toInt(), 20);
    QCOMPARE(box.pixmap().toImage().convertToFormat(QImage::Format_ARGB32), referenceBlur(patch, 20));

    // Radius 0 is stored as chosen, but an automatic box blurs with at least 8.
    applyBlurRadius(&box, 0);
    // The stored radius reads back 0, while the pixmap matches a radius-8 reference.
    QCOMPARE(blurRadius(&box), 0);
    QCOMPARE(box.pixmap().toImage().convertToFormat(QImage::Format_ARGB32), referenceBlur(patch, 8));

    // `applyBlurRadius` refuses a photo item, reporting its type 65560. It stores no radius there.
    AnnotatePhotoItem photo(QPixmap(4, 4));
    setBlurSource(&photo, patch);
    QTest::ignoreMessage(QtWarningMsg, "applyBlurRadius: not a pixmap item type= 65560");
    applyBlurRadius(&photo, 3);
    QVERIFY(!photo.data(ItemKeyBlurRadius).isValid());
    QTest::ignoreMessage(QtWarningMsg, "applyBlurRadius: null item");
    applyBlurRadius(nullptr, 3);
}

void TestAnnotateModelItems::arrowGeometry_data()
{
    QTest::addColumn<QPointF>("p1");
    QTest::addColumn<QPointF>("p2");
    QTest::addColumn<QPointF>("shaftEnd");
    QTest::addColumn<QPointF>("wing1");
    QTest::addColumn<QPointF>("wing2");

    // Each row lists the shaft end and the two head corners, all at the same distance back from
    // the tip.
    QTest::newRow("100 right, head capped at 22")
        << QPointF(0, 0) << QPointF(100, 0) << QPointF(80.06, 0) << QPointF(80.06, -9.30) << QPointF(80.06, 9.30);
    QTest::newRow("100 down") << QPointF(0, 0) << QPointF(0, 100) << QPointF(0, 80.06) << QPointF(9.30, 80.06)
                              << QPointF(-9.30, 80.06);
    // At length 50 the head length is 14, with corners at 14 times the same two factors.
    QTest::newRow("50 long, head 14") << QPointF(10, 10) << QPointF(60, 10) << QPointF(60 - 14 * 0.906308, 10)
                                      << QPointF(60 - 14 * 0.906308, 10 - 14 * 0.422618)
                                      << QPointF(60 - 14 * 0.906308, 10 + 14 * 0.422618);
    // At lengths 20 and 5 the head length is 10. At length 5 the shaft end 5 - 9.06 = -4.06 lies
    // behind the start point.
    QTest::newRow("20 long, head floor 10") << QPointF(0, 0) << QPointF(20, 0) << QPointF(10.94, 0)
                                            << QPointF(10.94, -4.23) << QPointF(10.94, 4.23);
    QTest::newRow("5 long, head behind start") << QPointF(0, 0) << QPointF(5, 0) << QPointF(-4.06, 0)
                                               << QPointF(-4.06, -4.23) << QPointF(-4.06, 4.23);
}

void TestAnnotateModelItems::arrowGeometry()
{
    QFETCH(QPointF, p1);
    QFETCH(QPointF, p2);
    QFETCH(QPointF, shaftEnd);
    QFETCH(QPointF, wing1);
    QFETCH(QPointF, wing2);

    const QPainterPath path = arrowPath(p1, p2);
    // The path is a moveTo and a lineTo for the shaft, then a moveTo at the tip and three lineTos
    // that close the head triangle.
    QCOMPARE(path.elementCount(), 6);
    QVERIFY(path.elementAt(0).isMoveTo());
    QVERIFY(fuzzyPoint(path.elementAt(0), p1));
    QVERIFY2(fuzzyPoint(path.elementAt(1), shaftEnd), qPrintable(QStringLiteral("%1,%2")
                                                                 .arg(path.elementAt(1).x).arg(path.elementAt(1).y)));
    QVERIFY(path.elementAt(2).isMoveTo());
    QVERIFY(fuzzyPoint(path.elementAt(2), p2));
    QVERIFY(fuzzyPoint(path.elementAt(3), wing1));
    QVERIFY(fuzzyPoint(path.elementAt(4), wing2));
    QVERIFY(fuzzyPoint(path.elementAt(5), p2)); // closed head
}

void TestAnnotateModelItems::endpointsStored()
{
    // An arrow 0.5 long gets a shaft only: a moveTo and a single lineTo with no head.
    const QPainterPath bare = arrowPath(QPointF(0, 0), QPointF(0.5, 0));
    QCOMPARE(bare.elementCount(), 2);
    QVERIFY(bare.elementAt(1).isLineTo());
    // Zero length may give at most the shaft elements. The exact count is left open.
    QVERIFY(arrowPath(QPointF(3, 3), QPointF(3, 3)).elementCount() <= 2);

    QGraphicsPathItem arrow;
    // `setArrowEndpoints` stores both points and rebuilds the item's path from them with
    // `arrowPath`.
    setArrowEndpoints(&arrow, QPointF(1, 2), QPointF(50, 60));
    QCOMPARE(annotateP1(&arrow), QPointF(1, 2));
    QCOMPARE(annotateP2(&arrow), QPointF(50, 60));
    QCOMPARE(arrow.path(), arrowPath(QPointF(1, 2), QPointF(50, 60)));
    // The endpoints are kept in the item's own coordinates, so moving the item leaves them
    // unchanged.
    arrow.setPos(100, 100);
    QCOMPARE(annotateP1(&arrow), QPointF(1, 2));

    QGraphicsLineItem line(0, 0, 10, 10);
    // On a line item, `setAnnotateEndpoints` only records the points. The `QLineF` stays
    // (0,0)–(10,10).
    setAnnotateEndpoints(&line, QPointF(3, 3), QPointF(4, 4));
    QCOMPARE(line.line(), QLineF(0, 0, 10, 10));
    QCOMPARE(annotateP2(&line), QPointF(4, 4));
    // A null item, or an item with nothing stored, reads as the default point (0,0).
    QCOMPARE(annotateP1(nullptr), QPointF());
    QGraphicsLineItem fresh;
    QCOMPARE(annotateP2(&fresh), QPointF());

    QTest::ignoreMessage(QtWarningMsg, "setArrowEndpoints: null item");
    setArrowEndpoints(nullptr, QPointF(), QPointF(1, 1));
    QTest::ignoreMessage(QtWarningMsg, "setAnnotateEndpoints: null item");
    setAnnotateEndpoints(nullptr, QPointF(), QPointF(1, 1));
}

void TestAnnotateModelItems::shotCornerClip()
{
    QPixmap big(800, 600);
    big.fill(Qt::red);
    // A shot clips its children to its shape and scales smoothly. It has kind 0 and starts with
    // square corners.
    ShotPhotoItem shot(big);
    QVERIFY(shot.flags() & QGraphicsItem::ItemClipsToShape);
    QCOMPARE(shot.transformationMode(), Qt::SmoothTransformation);
    QCOMPARE(int(annotateKind(&shot)), 0);
    QCOMPARE(shot.cornerRadius(), 0.0);
    QVERIFY(shot.shape().contains(QPointF(0.2, 0.2)));

    // The stored radius stays 500, but the shape uses at most half the shorter side: 600 / 2 =
    // 300.
    shot.setCornerRadius(500); // effective 300
    QCOMPARE(shot.cornerRadius(), 500.0);
    QCOMPARE(shot.boundingRect(), QRectF(0, 0, 800, 600));
    const QPainterPath clip = shot.shape();
    QVERIFY(clip.contains(QPointF(400, 300)));
    // Along the 800-wide top edge, the two 300 arcs leave a straight run from x = 300 to 500, so
    // (400,1) is inside.
    QVERIFY(clip.contains(QPointF(400, 1)));     // flat top edge: radius 300 leaves 200 straight
    QVERIFY(!clip.contains(QPointF(50, 50)));
    // The corner arc is centred at (300,300). (100,1) is about 360 from that centre, outside the
    // radius of 300.
    QVERIFY(!clip.contains(QPointF(100, 1)));    // inside the 300 arc's corner cut-out
    // (280,1) is about 299.7 from (300,300), just within 300, so it lies inside the rounded shape.
    QVERIFY(clip.contains(QPointF(280, 1)));
    // A negative radius is stored as 0, which brings the square corners back.
    shot.setCornerRadius(-4);
    QCOMPARE(shot.cornerRadius(), 0.0);
    QVERIFY(shot.shape().contains(QPointF(0.2, 0.2)));

    // Painting through a scene is clipped to the rounded shape.
    QPixmap small(100, 80);
    small.fill(Qt::red);
    QGraphicsScene scene(0, 0, 100, 80);
    auto* item = new ShotPhotoItem(small);
    scene.addItem(item);
    // The item is in a scene because `ItemClipsToShape` acts through scene rendering, not through
    // a direct `paint` call.
    item->setCornerRadius(20);
    QImage img(100, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    scene.render(&p, QRectF(0, 0, 100, 80), QRectF(0, 0, 100, 80));
    p.end();
    // The corner pixels fall outside the radius-20 arcs and stay transparent, while the centre and
    // the top edge mid-point are fully red.
    QCOMPARE(qAlpha(img.pixel(1, 1)), 0);
    QCOMPARE(qAlpha(img.pixel(98, 78)), 0);
    QCOMPARE(img.pixel(50, 40), QColor(Qt::red).rgba());
    QCOMPARE(img.pixel(50, 1), QColor(Qt::red).rgba());
}

void TestAnnotateModelItems::photoScaleLimits()
{
    // The minimum scale makes the shorter side 40 units: 40 / 300 for a 400x300 image. For
    // 2000x1000, 40 / 1000 = 0.04 is raised to 0.05.
    QCOMPARE(AnnotatePhotoItem(QPixmap(400, 300)).minScale(), 40.0 / 300);
    QCOMPARE(AnnotatePhotoItem(QPixmap(2000, 1000)).minScale(), 0.05);
    // With no pixmap the minimum falls back to 0.1, and the maximum on any shot is 1.0.
    QCOMPARE(AnnotatePhotoItem(QPixmap()).minScale(), 0.1);
    QCOMPARE(AnnotatePhotoItem(QPixmap()).maxScaleOnShot(QRectF(0, 0, 800, 600)), 1.0);

    AnnotatePhotoItem photo(QPixmap(350, 250));
    QCOMPARE(int(annotateKind(&photo)), 7);
    QVERIFY(photo.flags() & QGraphicsItem::ItemIsSelectable);
    // Scale 0 is raised to 0.01 and applied to the item's own `QGraphicsItem` scale as well.
    photo.setPhotoScale(0);
    QCOMPARE(photo.photoScale(), 0.01);
    QCOMPARE(photo.scale(), 0.01);
    photo.setPhotoScale(1.5);
    QCOMPARE(photo.photoScale(), 1.5);

    photo.setPos(100, 100);
    // At (100,100) the room left on the shot is 700 by 500. That is 700 / 350 = 2 and 500 / 250 =
    // 2, so the maximum is 2.
    QCOMPARE(photo.maxScaleOnShot(QRectF(0, 0, 800, 600)), 2.0);
    photo.setPos(790, 100);
    // At x = 790 only 10 units are left, so the result is held at the minimum scale, 40 / 250 =
    // 0.16.
    QCOMPARE(photo.maxScaleOnShot(QRectF(0, 0, 800, 600)), photo.minScale());
    photo.setPos(900, 100); // off the shot: still never below the user minimum
    QCOMPARE(photo.maxScaleOnShot(QRectF(0, 0, 800, 600)), photo.minScale());
}

void TestAnnotateModelItems::photoHandleAndBox()
{
    AnnotatePhotoItem photo(QPixmap(200, 100));
    photo.setPos(10, 20);
    photo.setPhotoScale(0.5);
    // The scene box is the position plus the scaled pixmap: 200 * 0.5 = 100 wide and 100 * 0.5 =
    // 50 high, at (10,20).
    QCOMPARE(photo.sceneBox(), QRectF(10, 20, 100, 50));
    // Handle points are given in the item's own unscaled coordinates, where the pixmap spans
    // 0..200 by 0..100. Points 5 from an edge count, while points 15 away do not.
    QVERIFY(photo.isScaleHandle(QPointF(5, 50)));     // 5 inside the left edge
    QVERIFY(photo.isScaleHandle(QPointF(-5, 50)));    // 5 outside
    QVERIFY(photo.isScaleHandle(QPointF(205, 105)));  // outside a corner
    QVERIFY(!photo.isScaleHandle(QPointF(15, 50)));   // 15 inside
    QVERIFY(!photo.isScaleHandle(QPointF(-15, 50)));  // 15 outside
}

void TestAnnotateModelItems::textSizeLookup()
{
    QGraphicsPathItem arrow;
    setAnnotateKind(&arrow, AnnotateKind::Arrow);
    QGraphicsPixmapItem blur;
    setAnnotateKind(&blur, AnnotateKind::Blur);
    for (const QGraphicsItem* item : {static_cast<const QGraphicsItem*>(&arrow),
                                      static_cast<const QGraphicsItem*>(&blur), static_cast<const QGraphicsItem*>(nullptr)}) {
        // An arrow, a blur box and a null item all report the default text size 18 and no outline.
        QCOMPARE(annotateTextSize(item), 18);
        QVERIFY(!annotateTextOutline(item));
    }

    AnnotateTextItem text(QStringLiteral("t"));
    // Going through the shared helper still applies the text item's clamp, so 60 reads back as 48.
    applyAnnotateTextSize(&text, 60);
    QCOMPARE(annotateTextSize(&text), 48);
    applyAnnotateTextOutline(&text, true);
    QVERIFY(annotateTextOutline(&text));

    std::unique_ptr<QGraphicsRectItem> steps(makeHighlight(QRectF(0, 0, 40, 40), HighlightStyle::Steps));
    // A Steps box without a badge reports the default 18. Once a badge exists, it reports the
    // badge's digit size, 14.
    QCOMPARE(annotateTextSize(steps.get()), 18); // no badge yet
    QVERIFY(!stepsHighlightOf(&text));
    // `stepsHighlightOf` maps a Steps box or its badge to the box. A plain text item gives null.
    StepBadgeItem* badge = ensureStepBadge(steps.get(), Qt::red, 1);
    QCOMPARE(annotateTextSize(steps.get()), 14);
    QCOMPARE(stepsHighlightOf(badge), steps.get());
    QCOMPARE(stepsHighlightOf(steps.get()), steps.get());
    // Applying the size to the badge or to its box changes the same badge, so both report 20.
    applyAnnotateTextSize(badge, 20); // selecting the badge changes the same badge
    QCOMPARE(annotateTextSize(steps.get()), 20);
    QCOMPARE(annotateTextSize(badge), 20);

    // A plain box and a caption box are left alone.
    std::unique_ptr<QGraphicsRectItem> plain(makeHighlight(QRectF(0, 0, 40, 40), HighlightStyle::Square));
    // On a Square box, the size change does not reach a badge child, which keeps digit size 14.
    StepBadgeItem* stray = ensureStepBadge(plain.get(), Qt::red, 1);
    applyAnnotateTextSize(plain.get(), 30);
    QCOMPARE(stray->digitSize(), 14);
    // On a FillText box, the size change does not reach the caption, which stays at 18.
    std::unique_ptr<QGraphicsRectItem> fill(makeHighlight(QRectF(0, 0, 40, 40), HighlightStyle::FillText));
    auto* caption = new AnnotateTextItem(QStringLiteral("c"));
    caption->setParentItem(fill.get());
    applyAnnotateTextSize(fill.get(), 30);
    QCOMPARE(caption->textSize(), 18);
}

void TestAnnotateModelItems::stepsTextSizeRelayout()
{
    // The shot at z -1 fills the scene, so `shotRectOfItem` finds it and badge placement is
    // checked against 800x600.
    QGraphicsScene scene(0, 0, 800, 600);
    QPixmap shotPix(800, 600);
    shotPix.fill(Qt::white);
    auto* shot = new ShotPhotoItem(shotPix);
    shot->setZValue(-1);
    scene.addItem(shot);

    // Badge at BR of a box in the middle keeps BR after growing.
    QGraphicsRectItem* box = makeHighlight(QRectF(300, 200, 100, 100), HighlightStyle::Steps);
    scene.addItem(box);
    // The badge is placed at the BR corner (400,300) plus radius 14, giving (414,314).
    attachHighlightStepBadge(box, Qt::red, 1, QRectF(0, 0, 800, 600), QPointF(399, 299));
    QCOMPARE(badgeOf(box)->pos(), QPointF(414, 314));
    // Growing the badge to 48 moves it out by the new radius, (400+48,300+48), and it stays at BR.
    applyAnnotateTextSize(box, 60);
    QCOMPARE(badgeOf(box)->digitSize(), 48);
    QCOMPARE(badgeOf(box)->rect(), QRectF(-48, -48, 96, 96));
    QCOMPARE(badgeOf(box)->pos(), QPointF(448, 348));

    // Near the bottom edge BR no longer fits: the next nearest corner that does.
    QGraphicsRectItem* low = makeHighlight(QRectF(300, 500, 100, 60), HighlightStyle::Steps);
    scene.addItem(low);
    // Near the bottom edge, BR still fits at radius 14: 560 + 14 = 574 is below 600.
    attachHighlightStepBadge(low, Qt::red, 2, QRectF(0, 0, 800, 600), QPointF(399, 559));
    QCOMPARE(badgeOf(low)->pos(), QPointF(414, 574));
    // At radius 48, BR would reach y = 608, past the shot's 600, so the badge moves to TR:
    // (400+48, 500-48) = (448,452).
    applyAnnotateTextSize(low, 48);
    QCOMPARE(badgeOf(low)->pos(), QPointF(448, 452)); // TR

    // Off the scene: new size, same place, and a warning.
    QGraphicsRectItem* off = makeHighlight(QRectF(0, 0, 50, 50), HighlightStyle::Steps);
    std::unique_ptr<QGraphicsRectItem> owner(off);
    // The box is in no scene, so there is no shot to place against. It is given a hand-set
    // position instead.
    ensureStepBadge(off, Qt::red, 3)->setPos(5, 5);
    // Both warnings must appear: one for the missing scene, then one saying the relayout was
    // skipped.
    QTest::ignoreMessage(QtWarningMsg, "shotRectOfItem: item not on scene");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^relayoutStepsBadge: skip empty shot hasScene= false"));
    // The size still reaches the badge, while its position stays (5,5).
    applyAnnotateTextSize(off, 30);
    QCOMPARE(badgeOf(off)->digitSize(), 30);
    QCOMPARE(badgeOf(off)->pos(), QPointF(5, 5));
}

void TestAnnotateModelItems::stepsTextOutline()
{
    QGraphicsRectItem* box = makeHighlight(QRectF(0, 0, 50, 50), HighlightStyle::Steps);
    std::unique_ptr<QGraphicsRectItem> owner(box);
    StepBadgeItem* a = ensureStepBadge(box, Qt::red, 1);
    // A second badge is added by hand, bypassing `ensureStepBadge`, to show that the outline
    // reaches every badge child and not just the first.
    auto* b = new StepBadgeItem(1, Qt::red);
    b->setParentItem(box);
    a->setPos(3, 4);
    // The outline is applied without re-placing the badge, so its position stays (3,4).
    applyAnnotateTextOutline(box, true);
    QVERIFY(a->textOutline());
    QVERIFY(b->textOutline());
    QVERIFY(annotateTextOutline(box));
    QCOMPARE(a->pos(), QPointF(3, 4));
}

void TestAnnotateModelItems::shotRectOfItemBounds()
{
    QPixmap shotPix(400, 300);
    shotPix.fill(Qt::white);

    // The scene rect (-50,-50,500,400) encloses the 400x300 shot at the origin, and the expected
    // result is that scene rect.
    QGraphicsScene margin(-50, -50, 500, 400);
    auto* shotA = new ShotPhotoItem(shotPix);
    margin.addItem(shotA);
    auto* boxA = new QGraphicsRectItem(0, 0, 10, 10);
    margin.addItem(boxA);
    QCOMPARE(shotRectOfItem(boxA), QRectF(-50, -50, 500, 400));

    // The scene rect (0,0,200,200) is smaller than the shot moved to (10,10). The expected result
    // is the shot's own scene rect, (10,10,400,300).
    QGraphicsScene tight(0, 0, 200, 200);
    auto* shotB = new ShotPhotoItem(shotPix);
    shotB->setPos(10, 10);
    tight.addItem(shotB);
    auto* boxB = new QGraphicsRectItem(0, 0, 10, 10);
    tight.addItem(boxB);
    QCOMPARE(shotRectOfItem(boxB), QRectF(10, 10, 400, 300));

    QGraphicsScene none;
    auto* boxC = new QGraphicsRectItem(0, 0, 10, 10);
    none.addItem(boxC);
    // With no `ShotPhotoItem` in the scene, a warning is logged and an empty rect comes back.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^shotRectOfItem: no ShotPhotoItem"));
    QVERIFY(shotRectOfItem(boxC).isEmpty());
}

// `QTEST_MAIN` supplies `main` and the application object. The included moc file provides the
// meta-object code needed for the `Q_OBJECT` class defined in this source file.
QTEST_MAIN(TestAnnotateModelItems)
#include "test_annotate_model_items.moc"
