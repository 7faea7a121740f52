/*
 * Checks the annotation model's undo commands and item helpers against a real QUndoStack and,
 * where it matters, a QGraphicsScene: colouring, adding and removing items, merging of commands
 * from one gesture, text box sizing, and geometry and blur commands. Ownership tests use items
 * that append their id to g_deleted when destroyed, so a freed item, a leak or a double deletion
 * shows in that list; init empties it before each test. Many checks expect a log line.
 * QTest::ignoreMessage must come before the call that logs, and QTest fails a test whose expected
 * message never arrives. The helpers at the top build step boxes with badges, striped patches
 * whose blur always differs from the source, and the per-row items and growth commands that
 * freedItemLeavesTheIndex runs against the scene's index.
 */
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/GeometryCommands.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/PropertyCommands.h"
#include "annotate/model/StepBadgeItem.h"

#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QUndoStack>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Records its own deletion, so ownership faults show as a missing or a
// repeated deletion (and, in the sanitizer build, as a use after free or leak).
QList<int> g_deleted;

// A Square highlight that appends its id to g_deleted when destroyed, so a test sees which items
// were freed and how many times.
class TrackedRect : public QGraphicsRectItem {
public:
    TrackedRect(int id, const QRectF& r, QGraphicsItem* parent = nullptr)
        : QGraphicsRectItem(r, parent)
        , m_id(id)
    {
        setAnnotateKind(this, AnnotateKind::Highlight);
        setHighlightStyle(this, HighlightStyle::Square);
    }
    // A second entry for the same id would mean the item was deleted twice.
    ~TrackedRect() override { g_deleted.append(m_id); }

private:
    int m_id;
};

// Child that records its deletion too (a caption or badge stand-in).
class TrackedChild : public QGraphicsRectItem {
public:
    // A 5 by 5 child whose deletion is counted too. Qt deletes children with their parent, so
    // freeing a parent adds both ids.
    TrackedChild(int id, QGraphicsItem* parent)
        : QGraphicsRectItem(0, 0, 5, 5, parent)
        , m_id(id)
    {
    }
    ~TrackedChild() override { g_deleted.append(m_id); }

private:
    int m_id;
};

// Records geometry changes in the order they reach the item.
class RecordingItem : public QGraphicsRectItem {
public:
    // Qt passes position and scale changes to itemChange only while ItemSendsGeometryChanges is
    // set; without the flag, changes would stay empty.
    RecordingItem()
        : QGraphicsRectItem(0, 0, 10, 10)
    {
        setFlag(ItemSendsGeometryChanges, true);
    }
    QStringList changes;

protected:
    // Appends one entry per change in the order Qt reports it, so moveAndScale can check that a
    // scale command sets the scale before the position.
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override
    {
        if (change == ItemScaleHasChanged)
            changes << QStringLiteral("scale");
        else if (change == ItemPositionHasChanged)
            changes << QStringLiteral("pos");
        return QGraphicsRectItem::itemChange(change, value);
    }
};

// Builds a Steps highlight whose badge shows seq and puts it straight on the scene with no
// command. Tests that need consistent numbers call syncStepNumbers or push a command that
// renumbers.
QGraphicsRectItem* makeSteps(QGraphicsScene& scene, int seq, const QColor& color = Qt::red)
{
    auto* box = new QGraphicsRectItem(0, 0, 60, 60);
    setAnnotateKind(box, AnnotateKind::Highlight);
    setHighlightStyle(box, HighlightStyle::Steps);
    applyHighlightAppearance(box, color, HighlightStyle::Steps);
    ensureStepBadge(box, color, seq);
    scene.addItem(box);
    return box;
}

// Returns the first child that qgraphicsitem_cast accepts as a StepBadgeItem, or null if the box
// has none.
StepBadgeItem* badgeOf(const QGraphicsItem* box)
{
    for (QGraphicsItem* child : box->childItems())
        if (auto* badge = qgraphicsitem_cast<StepBadgeItem*>(child))
            return badge;
    return nullptr;
}

// An opaque single-colour image, used where a test must show that pixels did not change.
QImage solidPatch(int w, int h, QRgb rgb)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(rgb);
    return img;
}

// Alternating 2-pixel columns: black at x 0 and 1, white at 2 and 3, and so on. A box blur of
// radius 1 or more therefore changes pixels, so a blurred patch can be told from its source.
QImage stripes(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return img;
}

// Converts to ARGB32 so the pixmap compares equal to an image with the same pixels, whatever
// format the pixmap holds.
QImage pixmapImage(const QGraphicsPixmapItem* item)
{
    return item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// All of a text's look a size, outline or width step may change, with the
// height its box asked for (0: it follows its text).
QString textState(const AnnotateTextItem& text)
{
    // Widths and heights are printed with two decimals, so two states compare equal when their
    // values agree to that precision.
    return QStringLiteral("size %1 outline %2 width %3 height %4 asked %5")
        .arg(text.textSize())
        .arg(text.textOutline() ? "on" : "off")
        .arg(text.textWidth(), 0, 'f', 2)
        .arg(text.boxHeight(), 0, 'f', 2)
        .arg(text.requestedBoxHeight(), 0, 'f', 2);
}

// A drag of the box's right handle, committed as the editor commits it: the
// box keeps the height it showed unless its text now needs more.
QUndoCommand* widthResize(AnnotateTextItem& text, double width)
{
    const double oldWidth = text.textWidth();
    const double oldAsked = text.requestedBoxHeight();
    const double shown = text.boxHeight();
    text.setTextWidth(width);
    // The height request is made after the width has reflowed the text, so it is measured against
    // the new layout; any change shows in requestedBoxHeight.
    text.setBoxHeight(shown);
    // The width child and the optional height child form one undo step. The item already shows the
    // new values, and pushing the group redoes the children with the same values.
    auto* group = new QUndoCommand(QStringLiteral("Resize text"));
    new ChangeTextWidthCommand(&text, oldWidth, width, group);
    // Adding 1.0 to both sides keeps qFuzzyCompare usable when a requested height is 0, where a
    // direct compare with zero fails. The height child is added only when the request actually
    // moved.
    if (!qFuzzyCompare(text.requestedBoxHeight() + 1.0, oldAsked + 1.0))
        new ChangeTextHeightCommand(&text, oldAsked, text.requestedBoxHeight(), group);
    return group;
}


// An annotation at `at` whose box one step makes larger: `top` is what the
// stack adds and frees, `changed` the item whose box the step changes (itself
// or a child).
struct BoxStep {
    QGraphicsItem* top = nullptr;
    QGraphicsItem* changed = nullptr;
    // Builds a new command on each call; each test calls it once per stack and hands the result to
    // that stack.
    std::function<QUndoCommand*()> grow;
};

// Builds the item named by a row of freedItemLeavesTheIndex_data, placed at `at` and on no scene,
// with a grow that enlarges its box. An unknown row returns all three fields empty, which the test
// rejects.
BoxStep boxStep(const QString& row, const QPointF& at)
{
    BoxStep s;
    // Every text row starts from the same sentence; only the outline differs.
    const auto text = [](bool outline) {
        auto* t = new AnnotateTextItem(QStringLiteral("Ship it to everyone"));
        t->setTextOutline(outline);
        return t;
    };
    // A 120 by 80 highlight whose look matches its style before any command runs.
    const auto box = [](HighlightStyle style) {
        auto* b = new QGraphicsRectItem(0, 0, 120, 80);
        setAnnotateKind(b, AnnotateKind::Highlight);
        setHighlightStyle(b, style);
        applyHighlightAppearance(b, Qt::red, style);
        return b;
    };
    if (row.startsWith(QLatin1String("text size"))) {
        // "text size, outline on" turns the outline on and "text size, outline off" leaves it off,
        // so the size step is tried both ways.
        AnnotateTextItem* t = text(row.endsWith(QLatin1String("on")));
        s.top = s.changed = t;
        s.grow = [t] { return new ChangeTextSizeCommand(t, 42, 1); };
    } else if (row == QLatin1String("text outline")) {
        AnnotateTextItem* t = text(false);
        s.top = s.changed = t;
        s.grow = [t] { return new ChangeTextOutlineCommand(t, true); };
    } else if (row == QLatin1String("text width")) {
        AnnotateTextItem* t = text(true);
        s.top = s.changed = t;
        s.grow = [t] { return new ChangeTextWidthCommand(t, t->textWidth(), 300); };
    } else if (row == QLatin1String("text box height")) {
        AnnotateTextItem* t = text(true);
        s.top = s.changed = t;
        s.grow = [t] { return new ChangeTextHeightCommand(t, t->requestedBoxHeight(), 200); };
    } else if (row == QLatin1String("caption size, outline on")) {
        QGraphicsRectItem* b = box(HighlightStyle::FillText);
        AnnotateTextItem* caption = text(true);
        caption->setParentItem(b);
        // Lays the caption out inside the box, so the caption's box comes from the highlight's
        // layout before the size step.
        layoutHighlightChrome(b);
        s.top = b;
        s.changed = caption;
        s.grow = [caption] { return new ChangeTextSizeCommand(caption, 42, 1); };
    } else if (row == QLatin1String("highlight stroke")) {
        QGraphicsRectItem* b = box(HighlightStyle::Square);
        s.top = s.changed = b;
        s.grow = [b] { return new ChangeStrokeWidthCommand(b, 16, 1); };
    } else if (row == QLatin1String("highlight handle")) {
        QGraphicsRectItem* b = box(HighlightStyle::Square);
        s.top = s.changed = b;
        s.grow = [b] { return new ChangeRectCommand(b, b->rect(), b->rect().adjusted(-9, -9, 9, 9)); };
    } else if (row == QLatin1String("step badge size")) {
        QGraphicsRectItem* b = box(HighlightStyle::Steps);
        s.top = b;
        // The command names the box, but the item whose box grows is the badge returned by
        // ensureStepBadge.
        s.changed = ensureStepBadge(b, Qt::red, 1);
        s.grow = [b] { return new ChangeTextSizeCommand(b, 40, 1); };
    } else if (row == QLatin1String("arrow ends")) {
        auto* arrow = new QGraphicsPathItem;
        setAnnotateKind(arrow, AnnotateKind::Arrow);
        arrow->setPen(QPen(Qt::red, 3));
        setArrowEndpoints(arrow, QPointF(0, 0), QPointF(100, 40));
        // The arrow and line rows get their grow from the shared endpoints block below.
        s.top = s.changed = arrow;
    } else if (row == QLatin1String("line ends")) {
        auto* line = new QGraphicsLineItem(0, 0, 100, 40);
        setAnnotateKind(line, AnnotateKind::Line);
        line->setPen(QPen(Qt::red, 3));
        setAnnotateEndpoints(line, QPointF(0, 0), QPointF(100, 40));
        s.top = s.changed = line;
    } else if (row == QLatin1String("blur box")) {
        auto* blur = new QGraphicsPixmapItem;
        setAnnotateKind(blur, AnnotateKind::Blur);
        setBlurSource(blur, stripes(60, 40));
        applyBlurRadius(blur, 4);
        s.top = s.changed = blur;
        // Keeps the position and swaps the 60 by 40 patch for a 90 by 70 one.
        s.grow = [blur, at] { return new ChangeBlurBoxCommand(blur, at, stripes(60, 40), at, stripes(90, 70)); };
    } else if (row == QLatin1String("photo scale")) {
        auto* photo = new AnnotatePhotoItem(QPixmap::fromImage(stripes(60, 40)));
        s.top = s.changed = photo;
        // Scales from 1.0 to 1.5 with the position unchanged.
        s.grow = [photo, at] { return new ChangePhotoScaleCommand(photo, 1.0, 1.5, at, at, 1); };
    }
    // Both ends rows share one command. The new points (-20, -10) and (130, 60) lie beyond (0, 0)
    // and (100, 40) on every side, so the box grows in all directions.
    if (QGraphicsItem* ends = row.endsWith(QLatin1String("ends")) ? s.top : nullptr) {
        s.grow = [ends] {
            return new ChangeEndpointsCommand(ends, QPointF(0, 0), QPointF(100, 40), QPointF(-20, -10),
                                              QPointF(130, 60));
        };
    }
    // The position is set last, after caption layout and badge creation, while the item is still
    // off any scene.
    if (s.top)
        s.top->setPos(at);
    return s;
}

// Where to put an item so that a line at 200 across one axis lies between an
// edge of its `small` box (at the origin) and the same edge of its `big` one:
// the scene's index, a tree whose first cuts of a 400 x 400 scene run along
// x = 200 and y = 200, then files the two boxes under different leaves.
QPointF acrossTheCut(const QRectF& small, const QRectF& big)
{
    // mid returns the offset that puts the midpoint of two edges on 200. With a small right edge
    // at 120 and a big one at 130, the offset is 75, which places the edges at 195 and 205, on
    // either side of the cut.
    const auto mid = [](double a, double b) { return 200.0 - (a + b) / 2.0; };
    // Edges within 1 of each other count as unchanged. The right, left, bottom and top edges are
    // tried in that order, and the first that moved picks the axis.
    if (qAbs(big.right() - small.right()) > 1.0)
        return QPointF(mid(big.right(), small.right()), 0);
    if (qAbs(big.left() - small.left()) > 1.0)
        return QPointF(mid(big.left(), small.left()), 0);
    if (qAbs(big.bottom() - small.bottom()) > 1.0)
        return QPointF(0, mid(big.bottom(), small.bottom()));
    if (qAbs(big.top() - small.top()) > 1.0)
        return QPointF(0, mid(big.top(), small.top()));
    // No edge moved by more than 1; the test reports this point as a step that left the box as it
    // was.
    return QPointF(-1, -1);
}

// The scene as a view paints it and a press searches it: each query files
// every item anew under its box of the moment.
void paintAndQuery(QGraphicsScene& scene, const QList<QRectF>& boxes)
{
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const QRectF& box : boxes) {
        // The results are discarded. Rendering and the two lookups are there to make the scene
        // walk its index for that area and that point.
        scene.render(&painter, box, box);
        scene.items(box);
        scene.items(box.center());
    }
}

} // namespace

class TestAnnotateModelCommands : public QObject {
    Q_OBJECT

private slots:
    // g_deleted is global, so it is emptied before every test function and every data row.
    void init() { g_deleted.clear(); }

    void colorRoundTrip_data();
    void colorRoundTrip();
    void colorChildrenAndSkips();
    void textColorFlattensAndKeepsCaret();
    void fillTextCaptionTakesTheColour();

    void addUndoThenPushDeletesItem();
    void addItemAlreadyOnScene();
    void removedItemLivesUntilStackGoes();
    void addRemoveUndoAllThenPush();
    void groupedRemovalAndSceneFirst();
    void staleRemoveDoesNothing();
    void missingSceneOrItem();
    void removalRenumbersSteps();

    void strokeGestureCollapses();
    void mergeRules_data();
    void mergeRules();
    void sharedIdNeverMerges();
    void outlineTogglesAreSteps();
    void colorUndoOnStepsBox();
    void blurRadiusReblurs();
    void blurRadiusIsFlooredNotStored_data();
    void blurRadiusIsFlooredNotStored();
    void colorUndoOfBlurBoxChangesNothing();

    void textCommands();
    void textResizeGroup();
    void textHeightsFollowUndoAndRedo_data();
    void textHeightsFollowUndoAndRedo();
    void moveAndScale();
    void rectRelayoutsCaption();
    void endpointsUndo();
    void blurBoxUsesCurrentRadius();
    void nullItems();

    void freedItemLeavesTheIndex_data();
    void freedItemLeavesTheIndex();
};

// One row per kind of item applyItemColor handles, including rect, path and text items that carry
// no annotation kind.
void TestAnnotateModelCommands::colorRoundTrip_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("highlight") << 0;
    QTest::newRow("arrow") << 1;
    QTest::newRow("line") << 2;
    QTest::newRow("text item") << 3;
    QTest::newRow("badge") << 4;
    QTest::newRow("plain text of kind Text") << 5;
    QTest::newRow("untagged rect") << 6;
    QTest::newRow("untagged path") << 7;
    QTest::newRow("untagged text") << 8;
}

void TestAnnotateModelCommands::colorRoundTrip()
{
    QFETCH(int, which);
    // The item is owned here and never put on a scene.
    std::unique_ptr<QGraphicsItem> item;
    switch (which) {
    case 0: item.reset(new QGraphicsRectItem(0, 0, 10, 10)); setAnnotateKind(item.get(), AnnotateKind::Highlight); break;
    case 1: item.reset(new QGraphicsPathItem); setAnnotateKind(item.get(), AnnotateKind::Arrow); break;
    case 2: item.reset(new QGraphicsLineItem(0, 0, 5, 5)); setAnnotateKind(item.get(), AnnotateKind::Line); break;
    case 3: item.reset(new AnnotateTextItem(QStringLiteral("t"))); break;
    case 4: item.reset(new StepBadgeItem(1, Qt::black)); break;
    case 5: item.reset(new QGraphicsTextItem(QStringLiteral("t"))); setAnnotateKind(item.get(), AnnotateKind::Text); break;
    case 6: item.reset(new QGraphicsRectItem(0, 0, 10, 10)); break;
    case 7: item.reset(new QGraphicsPathItem); break;
    case 8: item.reset(new QGraphicsTextItem(QStringLiteral("t"))); break;
    }
    const QColor c(12, 130, 240);
    // Applying two different colours checks that a second application replaces the first.
    applyItemColor(item.get(), c);
    QCOMPARE(itemColor(item.get()), c);
    applyItemColor(item.get(), Qt::magenta);
    QCOMPARE(itemColor(item.get()), QColor(Qt::magenta));
}

void TestAnnotateModelCommands::colorChildrenAndSkips()
{
    // A highlight's caption and badge follow it; the badge alone changes only itself.
    QGraphicsRectItem box(0, 0, 50, 50);
    setAnnotateKind(&box, AnnotateKind::Highlight);
    auto* caption = new AnnotateTextItem(QStringLiteral("c"));
    caption->setParentItem(&box);
    StepBadgeItem* badge = ensureStepBadge(&box, Qt::red, 1);
    applyItemColor(&box, Qt::blue);
    QCOMPARE(caption->defaultTextColor(), QColor(Qt::blue));
    QCOMPARE(badge->pen().color(), QColor(Qt::blue));
    applyItemColor(badge, Qt::green);
    QCOMPARE(badge->pen().color(), QColor(Qt::green));
    QCOMPARE(box.pen().color(), QColor(Qt::blue));
    QCOMPARE(caption->defaultTextColor(), QColor(Qt::blue));

    // An arrow gets the standard pen back, and a brush for its head.
    QGraphicsPathItem arrow;
    setAnnotateKind(&arrow, AnnotateKind::Arrow);
    arrow.setPen(QPen(Qt::black, 11));
    applyItemColor(&arrow, Qt::red);
    QCOMPARE(arrow.pen().widthF(), 3.0);
    QCOMPARE(arrow.pen().capStyle(), Qt::RoundCap);
    QCOMPARE(arrow.pen().joinStyle(), Qt::RoundJoin);
    QCOMPARE(arrow.brush().color(), QColor(Qt::red));
    QGraphicsLineItem line;
    setAnnotateKind(&line, AnnotateKind::Line);
    applyItemColor(&line, Qt::red);
    QCOMPARE(line.pen().widthF(), 3.0);

    // A rect without a kind goes through the highlight look with its stored style.
    QGraphicsRectItem untagged(0, 0, 10, 10);
    // With the stored fill alpha at 0, the untagged rect gets no brush at all, only the coloured
    // pen.
    setHighlightFillAlpha(&untagged, 0);
    applyItemColor(&untagged, Qt::red);
    QCOMPARE(untagged.brush().style(), Qt::NoBrush);
    QCOMPARE(untagged.pen().color(), QColor(Qt::red));

    // Blur boxes and photos have no colour.
    QGraphicsPixmapItem blur(QPixmap::fromImage(solidPatch(4, 4, qRgb(1, 2, 3))));
    setAnnotateKind(&blur, AnnotateKind::Blur);
    const QImage before = pixmapImage(&blur);
    QTest::ignoreMessage(QtInfoMsg, "applyItemColor: skip blur");
    applyItemColor(&blur, Qt::green);
    QCOMPARE(pixmapImage(&blur), before);
    // itemColor returns red for the blur box, the photo, the unsupported ellipse and a null item,
    // which is what these checks expect for items with no colour.
    QCOMPARE(itemColor(&blur), QColor(Qt::red));
    AnnotatePhotoItem photo(QPixmap(4, 4));
    QTest::ignoreMessage(QtInfoMsg, "applyItemColor: skip photo");
    applyItemColor(&photo, Qt::green);
    QCOMPARE(itemColor(&photo), QColor(Qt::red));

    QGraphicsEllipseItem other;
    // QGraphicsEllipseItem's Qt type is 4, which the log line reports.
    QTest::ignoreMessage(QtInfoMsg, "applyItemColor: unsupported item type 4");
    applyItemColor(&other, Qt::green);
    QCOMPARE(itemColor(&other), QColor(Qt::red));
    QCOMPARE(itemColor(nullptr), QColor(Qt::red));
    QTest::ignoreMessage(QtWarningMsg, "applyItemColor: null item");
    applyItemColor(nullptr, Qt::green);
}

void TestAnnotateModelCommands::textColorFlattensAndKeepsCaret()
{
    AnnotateTextItem item(QStringLiteral("red green"));
    QTextCursor run(item.document());
    // Characters 4 to 9, "green", get a green foreground, so the recolour must replace an explicit
    // per-character colour, not only the default one.
    run.setPosition(4);
    run.setPosition(9, QTextCursor::KeepAnchor);
    QTextCharFormat green;
    green.setForeground(QBrush(Qt::green));
    run.mergeCharFormat(green);
    // The pixel size is set before recolouring so the check below can show that the recolour keeps
    // it.
    item.setTextSize(30);
    QTextCursor caret = item.textCursor();
    // A selection from 2 to 6 must survive the recolour, anchor and position both.
    caret.setPosition(2);
    caret.setPosition(6, QTextCursor::KeepAnchor);
    item.setTextCursor(caret);

    applyItemColor(&item, Qt::blue);
    // A cursor at position p reports the format of the character before it, so positions 1 to 9
    // cover all nine characters of "red green".
    for (int pos = 1; pos <= 9; ++pos) {
        QTextCursor probe(item.document());
        probe.setPosition(pos);
        QCOMPARE(probe.charFormat().foreground().color(), QColor(Qt::blue));
        QCOMPARE(probe.charFormat().font().pixelSize(), 30);
    }
    QCOMPARE(item.textCursor().anchor(), 2);
    QCOMPARE(item.textCursor().position(), 6);
    QVERIFY(!item.document()->isRedoAvailable());

    // A plain text item of kind Text gets the colour but keeps its own font.
    QGraphicsTextItem plain(QStringLiteral("x"));
    setAnnotateKind(&plain, AnnotateKind::Text);
    QFont f = plain.font();
    f.setPixelSize(33);
    plain.setFont(f);
    applyItemColor(&plain, Qt::blue);
    QCOMPARE(plain.defaultTextColor(), QColor(Qt::blue));
    QCOMPARE(plain.font().pixelSize(), 33);
}

// Once its text style is applied the caption's characters carry an explicit
// colour; recolouring the box must reach them, under undo and redo too.
void TestAnnotateModelCommands::fillTextCaptionTakesTheColour()
{
    QGraphicsRectItem box(0, 0, 80, 40);
    setAnnotateKind(&box, AnnotateKind::Highlight);
    setHighlightStyle(&box, HighlightStyle::FillText);
    applyHighlightAppearance(&box, Qt::red, HighlightStyle::FillText);
    auto* caption = new AnnotateTextItem(QStringLiteral("caption"));
    caption->setParentItem(&box);
    caption->setDefaultTextColor(Qt::red);
    caption->applyTextStyle();
    // Reads the foreground of every character with the same one-before-the-cursor rule.
    const auto charColors = [caption] {
        QList<QColor> out;
        for (int pos = 1; pos <= caption->toPlainText().size(); ++pos) {
            QTextCursor probe(caption->document());
            probe.setPosition(pos);
            out << probe.charFormat().foreground().color();
        }
        return out;
    };
    // Seven entries, one per character of "caption".
    const QList<QColor> red(7, QColor(Qt::red));
    const QList<QColor> blue(7, QColor(Qt::blue));
    QCOMPARE(charColors(), red);

    QUndoStack stack;
    // A single push with gesture 1, so nothing merges.
    stack.push(new ChangeColorCommand(&box, Qt::blue, 1));
    QCOMPARE(charColors(), blue);
    stack.undo();
    QCOMPARE(charColors(), red);
    stack.redo();
    QCOMPARE(charColors(), blue);
}

void TestAnnotateModelCommands::addUndoThenPushDeletesItem()
{
    QGraphicsScene scene;
    QUndoStack stack;
    auto* item = new TrackedRect(1, QRectF(0, 0, 10, 10));
    // The child is owned by item, so freeing item adds both ids.
    new TrackedChild(2, item);
    // The push redoes the command at once, which logs this line, so the expectation must come
    // first.
    QTest::ignoreMessage(QtInfoMsg, "AddItemCommand: redo added to scene");
    stack.push(new AddItemCommand(&scene, item, nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Add annotation"));
    QCOMPARE(item->scene(), &scene);

    stack.undo();
    QVERIFY(!item->scene());
    QVERIFY(g_deleted.isEmpty()); // owned by the undone command, alive
    stack.redo();
    QCOMPARE(item->scene(), &scene);
    // After this undo, the undone add command is the item's only holder.
    stack.undo();

    // QUndoStack deletes undone commands when a new one is pushed. The add goes, and the item and
    // its child go with it.
    stack.push(new ChangeColorCommand(nullptr, Qt::red, 1, nullptr)); // drops the undone add
    QCOMPARE(g_deleted.size(), 2);
    QVERIFY(g_deleted.contains(1));
    QVERIFY(g_deleted.contains(2));
}

void TestAnnotateModelCommands::addItemAlreadyOnScene()
{
    QGraphicsScene scene;
    QGraphicsRectItem* steps = makeSteps(scene, 4);
    // Number 9 is out of order, so a renumber is visible.
    badgeOf(steps)->setNumber(9);
    auto* item = new TrackedRect(1, QRectF(0, 0, 10, 10));
    scene.addItem(item);
    {
        // The stack lives only inside the braces, so it and its done add are destroyed before the
        // checks below.
        QUndoStack stack;
        QTest::ignoreMessage(QtInfoMsg, "AddItemCommand: redo alreadyOn= true kind= 1");
        stack.push(new AddItemCommand(&scene, item, nullptr));
        QCOMPARE(item->scene(), &scene);
        // The add renumbers the scene's step badges even when its item was already there.
        QCOMPARE(badgeOf(steps)->number(), 1); // renumbered all the same
    }
    QVERIFY(g_deleted.isEmpty()); // the scene still owns it
    QCOMPARE(item->scene(), &scene);
}

void TestAnnotateModelCommands::removedItemLivesUntilStackGoes()
{
    QGraphicsScene scene;
    auto* item = new TrackedRect(1, QRectF(0, 0, 10, 10));
    scene.addItem(item);
    {
        // A done removal holds the item. Leaving the braces destroys the stack and the item with
        // it, so id 1 appears once.
        QUndoStack stack;
        stack.push(new RemoveItemCommand(&scene, item, nullptr));
        QCOMPARE(stack.text(0), QStringLiteral("Remove annotation"));
        QVERIFY(!item->scene());
        QVERIFY(g_deleted.isEmpty());
        stack.undo();
        QCOMPARE(item->scene(), &scene);
        stack.redo();
        QVERIFY(!item->scene());
    }
    QCOMPARE(g_deleted, QList<int>{1});

    // Undone removal: the scene keeps the item when the stack goes.
    auto* kept = new TrackedRect(2, QRectF(0, 0, 10, 10));
    scene.addItem(kept);
    {
        QUndoStack stack;
        stack.push(new RemoveItemCommand(&scene, kept, nullptr));
        stack.undo();
    }
    QCOMPARE(g_deleted, QList<int>{1});
    QCOMPARE(kept->scene(), &scene);
}

void TestAnnotateModelCommands::addRemoveUndoAllThenPush()
{
    QGraphicsScene scene;
    QUndoStack stack;
    auto* item = new TrackedRect(1, QRectF(0, 0, 10, 10));
    stack.push(new AddItemCommand(&scene, item, nullptr));
    stack.push(new RemoveItemCommand(&scene, item, nullptr));
    stack.undo(); // back on the scene
    stack.undo(); // off again, owned by the add
    QVERIFY(!item->scene());
    // The push discards both undone commands. Only the add, which holds the item, deletes it, so 1
    // appears once and the clear finds nothing left to free.
    stack.push(new ChangeColorCommand(nullptr, Qt::red, 1, nullptr));
    QCOMPARE(g_deleted, QList<int>{1});
    stack.clear();
    QCOMPARE(g_deleted, QList<int>{1});

    // Done add, done removal: the removal owns it; cleared exactly once.
    auto* second = new TrackedRect(2, QRectF(0, 0, 10, 10));
    stack.push(new AddItemCommand(&scene, second, nullptr));
    stack.push(new RemoveItemCommand(&scene, second, nullptr));
    stack.clear();
    QCOMPARE(g_deleted, (QList<int>{1, 2}));
}

void TestAnnotateModelCommands::groupedRemovalAndSceneFirst()
{
    // Scene and stack are held in unique_ptrs so the test can choose which is destroyed first.
    auto scene = std::make_unique<QGraphicsScene>();
    auto stack = std::make_unique<QUndoStack>();
    auto* a = new TrackedRect(1, QRectF(0, 0, 10, 10));
    auto* b = new TrackedRect(2, QRectF(0, 0, 10, 10));
    auto* c = new TrackedRect(3, QRectF(0, 0, 10, 10));
    scene->addItem(a);
    scene->addItem(b);
    scene->addItem(c);

    // Both removals are children of one parent command, so they form one step and undo or redo
    // together.
    auto* group = new QUndoCommand(QStringLiteral("Remove annotations"));
    new RemoveItemCommand(scene.get(), a, group);
    new RemoveItemCommand(scene.get(), b, group);
    stack->push(group);
    QVERIFY(!a->scene() && !b->scene());
    stack->undo();
    QVERIFY(a->scene() && b->scene());
    stack->redo();
    // The redo takes a and b off again before c's own removal is pushed.
    stack->push(new RemoveItemCommand(scene.get(), c, nullptr));
    stack->undo(); // c back on the scene

    // The scene goes first (deleting c); the stack then frees a and b only.
    scene.reset();
    QCOMPARE(g_deleted, QList<int>{3});
    // c is already freed, and its undone removal is still on the stack; destroying the stack must
    // not touch c again.
    stack.reset();
    // The order in which a and b are freed is not fixed, so the list is sorted before comparing.
    std::sort(g_deleted.begin(), g_deleted.end());
    QCOMPARE(g_deleted, (QList<int>{1, 2, 3}));
}

void TestAnnotateModelCommands::staleRemoveDoesNothing()
{
    QGraphicsScene scene;
    auto* item = new TrackedRect(1, QRectF(0, 0, 10, 10));
    {
        // Not on the scene at redo: no ownership taken, nothing deleted later.
        RemoveItemCommand remove(&scene, item, nullptr);
        remove.redo();
        QVERIFY(!item->scene());
        remove.undo(); // does not own it: must not put it on the scene
        QVERIFY(!item->scene());
    }
    QVERIFY(g_deleted.isEmpty());

    scene.addItem(item);
    {
        RemoveItemCommand remove(&scene, item, nullptr);
        remove.undo(); // still on it: nothing
        QCOMPARE(item->scene(), &scene);
    }
    QVERIFY(g_deleted.isEmpty());

    // An undone add does not claim an item that another command already took off.
    {
        // The two local commands are destroyed in reverse order at the brace. The removal took the
        // item off and holds it, so it frees the item there; the add, undone after the removal,
        // must not.
        AddItemCommand add(&scene, item, nullptr);
        RemoveItemCommand remove(&scene, item, nullptr);
        add.redo();
        remove.redo();
        add.undo();
    }
    QCOMPARE(g_deleted, QList<int>{1});
}

void TestAnnotateModelCommands::missingSceneOrItem()
{
    QGraphicsScene scene;
    QGraphicsRectItem item(0, 0, 5, 5);
    // A missing scene or item makes redo warn and leaves undo nothing to do; the stack-allocated
    // item never reaches the scene.
    AddItemCommand noScene(nullptr, &item, nullptr);
    QTest::ignoreMessage(QtWarningMsg, "AddItemCommand: redo missing scene or item");
    noScene.redo();
    noScene.undo();
    AddItemCommand noItem(&scene, nullptr, nullptr);
    QTest::ignoreMessage(QtWarningMsg, "AddItemCommand: redo missing scene or item");
    noItem.redo();
    noItem.undo();
    RemoveItemCommand removeNothing(&scene, nullptr, nullptr);
    removeNothing.redo();
    removeNothing.undo();
    QVERIFY(!item.scene());
    QVERIFY(scene.items().isEmpty());
}

void TestAnnotateModelCommands::removalRenumbersSteps()
{
    QGraphicsScene scene;
    QUndoStack stack;
    QGraphicsRectItem* s7 = makeSteps(scene, 7);
    QGraphicsRectItem* s3 = makeSteps(scene, 3);
    QGraphicsRectItem* s5 = makeSteps(scene, 5);
    // The badges were made as 7, 3 and 5 in that order. The expected numbers follow those values,
    // not creation order, so removing s3 leaves s5 as 1 and s7 as 2.
    syncStepNumbers(&scene);
    stack.push(new RemoveItemCommand(&scene, s3, nullptr));
    QCOMPARE(badgeOf(s5)->number(), 1);
    QCOMPARE(badgeOf(s7)->number(), 2);
    stack.undo();
    QCOMPARE(badgeOf(s3)->number(), 1);
    QCOMPARE(badgeOf(s5)->number(), 2);
    QCOMPARE(badgeOf(s7)->number(), 3);

    auto* s1 = new QGraphicsRectItem(0, 0, 10, 10);
    setAnnotateKind(s1, AnnotateKind::Highlight);
    setHighlightStyle(s1, HighlightStyle::Steps);
    ensureStepBadge(s1, Qt::red, 1);
    // The new box comes in as 1 and moves s7 from 3 to 4; undoing the add brings s7 back to 3.
    stack.push(new AddItemCommand(&scene, s1, nullptr));
    QCOMPARE(badgeOf(s1)->number(), 1);
    QCOMPARE(badgeOf(s7)->number(), 4);
    stack.undo();
    QCOMPARE(badgeOf(s7)->number(), 3);
}

void TestAnnotateModelCommands::strokeGestureCollapses()
{
    QGraphicsRectItem box(0, 0, 40, 40);
    setAnnotateKind(&box, AnnotateKind::Highlight);
    applyHighlightAppearance(&box, Qt::blue, HighlightStyle::Square);
    QUndoStack stack;
    // All four pushes carry gesture 42, so they merge into one step that shows the last width, 6.
    for (int w : {3, 4, 5, 6})
        stack.push(new ChangeStrokeWidthCommand(&box, w, 42, nullptr));
    QCOMPARE(stack.count(), 1);
    QCOMPARE(stack.text(0), QStringLiteral("Change stroke"));
    QCOMPARE(box.pen().widthF(), 6.0);
    QCOMPARE(box.pen().color(), QColor(Qt::blue));
    stack.undo();
    // Undo returns to the width before the gesture, 2.
    QCOMPARE(highlightStrokeWidth(&box), 2);
    QCOMPARE(box.pen().widthF(), 2.0);
    stack.redo();
    QCOMPARE(box.pen().widthF(), 6.0);

    // Out of range: the item shows the clamp, the command keeps the number.
    QTest::ignoreMessage(QtInfoMsg, "ChangeStrokeWidthCommand: construct old= 6 new= 40 gesture= 43");
    QTest::ignoreMessage(QtInfoMsg, "ChangeStrokeWidthCommand: redo 40");
    stack.push(new ChangeStrokeWidthCommand(&box, 40, 43, nullptr));
    QCOMPARE(box.pen().widthF(), 16.0);
    QCOMPARE(stack.count(), 2);
}

// The five style commands and the two merging geometry commands share one rule.
void TestAnnotateModelCommands::mergeRules_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("color") << 0;
    QTest::newRow("stroke") << 1;
    QTest::newRow("fill") << 2;
    QTest::newRow("blur radius") << 3;
    QTest::newRow("text size") << 4;
    QTest::newRow("move") << 5;
    QTest::newRow("photo scale") << 6;
}

// For every row, steps with gesture 1 on a merge, a new gesture starts a new step, and the same
// gesture on another item b starts another.
void TestAnnotateModelCommands::mergeRules()
{
    QFETCH(int, which);
    auto makeItem = [&]() -> QGraphicsItem* {
        switch (which) {
        case 0: case 1: case 2: {
            auto* box = new QGraphicsRectItem(0, 0, 40, 40);
            setAnnotateKind(box, AnnotateKind::Highlight);
            applyHighlightAppearance(box, QColor(1, 0, 0), HighlightStyle::Square);
            return box;
        }
        case 3: {
            auto* blur = new QGraphicsPixmapItem;
            setAnnotateKind(blur, AnnotateKind::Blur);
            setBlurSource(blur, stripes(12, 12));
            applyBlurRadius(blur, 1);
            return blur;
        }
        case 4: return new AnnotateTextItem(QStringLiteral("t"));
        default: return new AnnotatePhotoItem(QPixmap(20, 20));
        }
    };
    // Each row maps v onto its own property: the red channel, a width, an alpha, a radius, a text
    // size, a move to (v, 2v), or a scale of v / 10 with a move to (v, v).
    auto make = [&](QGraphicsItem* item, int v, int gesture) -> QUndoCommand* {
        switch (which) {
        case 0: return new ChangeColorCommand(item, QColor(v, 0, 0), gesture, nullptr);
        case 1: return new ChangeStrokeWidthCommand(item, v, gesture, nullptr);
        case 2: return new ChangeFillAlphaCommand(item, v, gesture, nullptr);
        case 3: return new ChangeBlurRadiusCommand(item, v, gesture, nullptr);
        case 4: return new ChangeTextSizeCommand(item, v, gesture, nullptr);
        case 5: return new ChangePhotoPosCommand(item, item->pos(), QPointF(v, 2 * v), gesture, nullptr);
        default: return new ChangePhotoScaleCommand(item, item->scale(), v / 10.0, item->pos(), QPointF(v, v),
                                                    gesture, nullptr);
        }
    };
    // read reverses the mapping, so for the scale row 13 means a scale of 1.3.
    auto read = [&](QGraphicsItem* item) -> int {
        switch (which) {
        case 0: return itemColor(item).red();
        case 1: return highlightStrokeWidth(item);
        case 2: return highlightFillAlpha(item);
        case 3: return blurRadius(item);
        case 4: return annotateTextSize(item);
        case 5: return qRound(item->pos().x());
        default: return qRound(item->scale() * 10);
        }
    };

    // Both items are owned here and never on a scene. The stack, declared after them, is destroyed
    // before them.
    std::unique_ptr<QGraphicsItem> a(makeItem());
    std::unique_ptr<QGraphicsItem> b(makeItem());
    // The value before any step, which the last undo must restore.
    const int start = read(a.get());
    QUndoStack stack;
    stack.push(make(a.get(), 11, 1));
    stack.push(make(a.get(), 12, 1));
    stack.push(make(a.get(), 13, 1));
    QCOMPARE(stack.count(), 1);
    QCOMPARE(read(a.get()), 13);
    stack.push(make(a.get(), 14, 2)); // next gesture
    QCOMPARE(stack.count(), 2);
    stack.push(make(b.get(), 15, 2)); // same gesture, other item
    QCOMPARE(stack.count(), 3);
    QCOMPARE(read(a.get()), 14);
    QCOMPARE(read(b.get()), 15);

    // The first undo reverts b's step and the second reverts a's gesture-2 step, back to the
    // merged 13.
    stack.undo();
    stack.undo();
    QCOMPARE(read(a.get()), 13);
    stack.undo();
    QCOMPARE(read(a.get()), start);
    // Only the scale command also moves the item, from (0, 0) to (13, 13) for v 13.
    if (which == 6)
        QCOMPARE(a->pos(), QPointF(0, 0));
    stack.redo();
    QCOMPARE(read(a.get()), 13);
    if (which == 6)
        QCOMPARE(a->pos(), QPointF(13, 13));
    stack.clear();
}

void TestAnnotateModelCommands::sharedIdNeverMerges()
{
    AnnotatePhotoItem photo(QPixmap(20, 20));
    QUndoStack stack;
    // Both commands carry gesture 5 on the same photo. A scale command and a text size command are
    // different types and must not merge, in either order.
    stack.push(new ChangePhotoScaleCommand(&photo, 1.0, 2.0, QPointF(), QPointF(), 5, nullptr));
    QTest::ignoreMessage(QtInfoMsg, "ChangePhotoScaleCommand: merge rejected");
    stack.push(new ChangeTextSizeCommand(&photo, 30, 5, nullptr));
    QCOMPARE(stack.count(), 2);

    QUndoStack other;
    other.push(new ChangeTextSizeCommand(&photo, 30, 5, nullptr));
    QTest::ignoreMessage(QtInfoMsg, "ChangeTextSizeCommand: merge rejected");
    other.push(new ChangePhotoScaleCommand(&photo, 2.0, 3.0, QPointF(), QPointF(), 5, nullptr));
    QCOMPARE(other.count(), 2);
    // The text size step on a photo does not stop the later scale from taking effect.
    QCOMPARE(photo.scale(), 3.0);
}

void TestAnnotateModelCommands::outlineTogglesAreSteps()
{
    AnnotateTextItem text(QStringLiteral("t"));
    QUndoStack stack;
    // Each toggle is its own step, even on the same item.
    stack.push(new ChangeTextOutlineCommand(&text, true, nullptr));
    stack.push(new ChangeTextOutlineCommand(&text, false, nullptr));
    QCOMPARE(stack.count(), 2);
    QCOMPARE(stack.text(0), QStringLiteral("Change text outline"));
    QVERIFY(!text.textOutline());
    stack.undo();
    QVERIFY(text.textOutline());
    stack.undo();
    QVERIFY(!text.textOutline());

    // On a Steps box the badges follow; through the badge too.
    QGraphicsScene scene;
    QGraphicsRectItem* box = makeSteps(scene, 1);
    // This command names the badge, not the box.
    stack.push(new ChangeTextOutlineCommand(badgeOf(box), true, nullptr));
    QVERIFY(badgeOf(box)->textOutline());
    stack.undo();
    QVERIFY(!badgeOf(box)->textOutline());
}

void TestAnnotateModelCommands::colorUndoOnStepsBox()
{
    QGraphicsScene scene;
    QGraphicsRectItem* box = makeSteps(scene, 1, Qt::yellow);
    QUndoStack stack;
    stack.push(new ChangeColorCommand(box, Qt::blue, 1, nullptr));
    QCOMPARE(box->pen().color(), QColor(Qt::blue));
    QCOMPARE(badgeOf(box)->brush().color(), QColor(Qt::blue));
    // On blue, the badge's ink is (250, 250, 250). Undo must give back (20, 20, 20) for yellow
    // rather than keep the value it had on blue.
    QCOMPARE(badgeOf(box)->ink(), QColor(250, 250, 250));
    stack.undo();
    QCOMPARE(box->pen().color(), QColor(Qt::yellow));
    // Undo restores the box's fill too: the yellow with alpha 80 it had before.
    QColor fill(Qt::yellow);
    fill.setAlpha(80);
    QCOMPARE(box->brush().color(), fill);
    QCOMPARE(badgeOf(box)->pen().color(), QColor(Qt::yellow));
    QCOMPARE(badgeOf(box)->ink(), QColor(20, 20, 20));
}

void TestAnnotateModelCommands::blurRadiusReblurs()
{
    QGraphicsPixmapItem blur;
    setAnnotateKind(&blur, AnnotateKind::Blur);
    const QImage patch = stripes(16, 8);
    setBlurSource(&blur, patch);
    // The stored radius starts at 0.
    applyBlurRadius(&blur, 0);
    QUndoStack stack;
    stack.push(new ChangeBlurRadiusCommand(&blur, 3, 1, nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Change blur"));
    // boxBlur is the reference: the shown pixmap must equal the source patch blurred with that
    // radius.
    QCOMPARE(pixmapImage(&blur), boxBlur(patch, 3));
    stack.undo();
    QCOMPARE(blurRadius(&blur), 0);
    // A box drawn by hand never blurs below 1.
    QCOMPARE(pixmapImage(&blur), boxBlur(patch, 1));
}

void TestAnnotateModelCommands::blurRadiusIsFlooredNotStored_data()
{
    // Each row gives the redact kind, the chosen radius and the blur actually applied. Kind 0 is
    // floored at 1. Kinds 1 to 4 are floored at 8, so 0 and 5 both give 8 and 12 stays 12.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("applied");
    QTest::newRow("by hand 0") << 0 << 0 << 1;
    QTest::newRow("by hand 3") << 0 << 3 << 3;
    for (int kind = 1; kind <= 4; ++kind) {
        QTest::newRow(qPrintable(QStringLiteral("kind %1 radius 0").arg(kind))) << kind << 0 << 8;
        QTest::newRow(qPrintable(QStringLiteral("kind %1 radius 5").arg(kind))) << kind << 5 << 8;
        QTest::newRow(qPrintable(QStringLiteral("kind %1 radius 12").arg(kind))) << kind << 12 << 12;
    }
}

// A box never shows what it covers in clear: the blur applied is floored,
// while the radius the user chose stays stored.
void TestAnnotateModelCommands::blurRadiusIsFlooredNotStored()
{
    QFETCH(int, kind);
    QFETCH(int, radius);
    QFETCH(int, applied);
    QCOMPARE(effectiveBlurRadius(radius, kind), applied);
    QGraphicsPixmapItem blur;
    setAnnotateKind(&blur, AnnotateKind::Blur);
    setBlurRedactKind(&blur, kind);
    const QImage patch = stripes(40, 20);
    setBlurSource(&blur, patch);
    // Starting at 15, a radius no row uses, makes every row's push a real change.
    applyBlurRadius(&blur, 15);
    QUndoStack stack;
    stack.push(new ChangeBlurRadiusCommand(&blur, radius, 1, nullptr));
    // The stored radius is the chosen one, even when the pixels use the floor.
    QCOMPARE(blurRadius(&blur), radius);
    QCOMPARE(pixmapImage(&blur), boxBlur(patch, applied));
    // The stripes make sure the applied blur, at least 1, changes the patch.
    QVERIFY(pixmapImage(&blur) != patch);
}

void TestAnnotateModelCommands::colorUndoOfBlurBoxChangesNothing()
{
    QGraphicsPixmapItem blur(QPixmap::fromImage(solidPatch(4, 4, qRgb(9, 9, 9))));
    setAnnotateKind(&blur, AnnotateKind::Blur);
    const QImage before = pixmapImage(&blur);
    QUndoStack stack;
    // A colour command on a blur box changes nothing, and its undo must not rewrite the pixels
    // either.
    stack.push(new ChangeColorCommand(&blur, Qt::green, 1, nullptr));
    stack.undo();
    QCOMPARE(pixmapImage(&blur), before);
}

void TestAnnotateModelCommands::textCommands()
{
    AnnotateTextItem text(QStringLiteral("before"));
    // The whole text is made bold, so the check after undo can tell whether formatting came back.
    QTextCursor bold(text.document());
    bold.select(QTextCursor::Document);
    QTextCharFormat fmt;
    fmt.setFontWeight(QFont::Bold);
    bold.mergeCharFormat(fmt);

    QUndoStack stack;
    // The log reports the old and new lengths: 6 for "before" and 5 for "after".
    QTest::ignoreMessage(QtInfoMsg, "ChangeTextCommand: construct oldLen= 6 newLen= 5");
    stack.push(new ChangeTextCommand(&text, QStringLiteral("before"), QStringLiteral("after"), nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Edit text"));
    QCOMPARE(text.toPlainText(), QStringLiteral("after"));
    stack.undo();
    QCOMPARE(text.toPlainText(), QStringLiteral("before"));
    QTextCursor probe(text.document());
    probe.setPosition(2);
    QVERIFY(probe.charFormat().fontWeight() != QFont::Bold); // plain text only

    // Undo restores the 160 given to the command as the old width.
    stack.push(new ChangeTextWidthCommand(&text, 160, 90, nullptr));
    QCOMPARE(text.textWidth(), 90.0);
    stack.undo();
    QCOMPARE(text.textWidth(), 160.0);

    // A height below what the text needs is raised to it.
    stack.push(new ChangeTextHeightCommand(&text, 0, 2, nullptr));
    // Asked for 2, the box shows the text's minimum height instead.
    QCOMPARE(text.boxHeight(), text.minTextHeight());
    stack.push(new ChangeTextHeightCommand(&text, 2, 120, nullptr));
    QCOMPARE(text.boxHeight(), 120.0);
    stack.undo();
    // Undoing back to the request of 2 again gives the minimum height, not 2.
    QCOMPARE(text.boxHeight(), text.minTextHeight());
}

void TestAnnotateModelCommands::textResizeGroup()
{
    AnnotateTextItem text(QStringLiteral("resize me"));
    text.setPos(10, 10);
    QUndoStack stack;
    // Width, height and move children under one parent make a single step. The move command acts
    // on a text item as it does on a photo.
    auto* resize = new QUndoCommand(QStringLiteral("Resize text"));
    new ChangeTextWidthCommand(&text, 160, 100, resize);
    new ChangeTextHeightCommand(&text, 0, 80, resize);
    new ChangePhotoPosCommand(&text, QPointF(10, 10), QPointF(30, 5), 9, resize);
    stack.push(resize);
    QCOMPARE(stack.count(), 1);
    QCOMPARE(text.textWidth(), 100.0);
    QCOMPARE(text.boxHeight(), 80.0);
    QCOMPARE(text.pos(), QPointF(30, 5));
    // One undo reverts all three children.
    stack.undo();
    QCOMPARE(text.textWidth(), 160.0);
    QCOMPARE(text.pos(), QPointF(10, 10));
}

void TestAnnotateModelCommands::textHeightsFollowUndoAndRedo_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<double>("asked"); // a box made taller than its text beforehand; 0: none
    // "size N", "sizes N M" (one slider drag), "outline on|off", "width W", "text T" (an edit)
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("smaller size, then wider") << 29 << 0.0 << QStringList{"size 25", "width 220"};
    QTest::newRow("narrowed until it wraps") << 31 << 0.0 << QStringList{"width 40"};
    QTest::newRow("outline and size on a narrowed box")
        << 18 << 0.0 << QStringList{"width 60", "outline on", "size 40", "outline off", "size 12"};
    QTest::newRow("a box taller than its text")
        << 18 << 90.0 << QStringList{"size 48", "outline on", "width 40", "size 10", "outline off"};
    // "sizes 24 44" pushes two size commands with one gesture, which merge into a single step.
    QTest::newRow("one slider drag on a narrowed box") << 18 << 0.0 << QStringList{"width 50", "sizes 24 44"};
    // The longer text needs more than the box asked for; undoing the size or
    // outline must not keep that need once the edit is undone too.
    QTest::newRow("a tall box outgrown by its text")
        << 18 << 60.0 << QStringList{"text Ship it to everyone on the list by Friday", "size 20", "outline on"};
}

// Undo gives back the state before its step and redo the state after it,
// heights included, so undoing everything and redoing it gives the same text.
void TestAnnotateModelCommands::textHeightsFollowUndoAndRedo()
{
    QFETCH(int, size);
    QFETCH(double, asked);
    QFETCH(QStringList, steps);
    AnnotateTextItem text(QStringLiteral("Ship it"));
    text.setTextSize(size);
    // A positive asked value makes the box taller than its text before any step, so
    // requestedBoxHeight starts above 0.
    if (asked > 0.0)
        text.setBoxHeight(asked);
    const QString start = textState(text);
    QUndoStack stack;
    // Each size entry gets a new gesture id, so sizes from different entries never merge, while
    // the values within one entry do.
    int gesture = 0;
    for (const QString& step : steps) {
        const QString before = textState(text);
        const int count = stack.count();
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.at(0).startsWith(QLatin1String("size"))) {
            ++gesture;
            for (const QString& value : words.mid(1))
                stack.push(new ChangeTextSizeCommand(&text, value.toInt(), gesture));
        } else if (words.at(0) == QLatin1String("outline")) {
            stack.push(new ChangeTextOutlineCommand(&text, words.at(1) == QLatin1String("on")));
        } else if (words.at(0) == QLatin1String("text")) {
            // section from field 1 keeps every word after "text", spaces included.
            stack.push(new ChangeTextCommand(&text, text.toPlainText(), step.section(QLatin1Char(' '), 1)));
        } else {
            // Any other step is "width W", pushed as the editor's grouped resize.
            stack.push(widthResize(text, words.at(1).toDouble()));
        }
        const QString after = textState(text);
        // A step that changed nothing would let the undo and redo checks pass without testing
        // anything.
        QVERIFY2(after != before, qPrintable(step));
        QCOMPARE(stack.count(), count + 1); // one step, a drag's values merged
        stack.undo();
        // Undo must give back exactly the state before this step, heights included; the failure
        // message shows both states.
        QVERIFY2(textState(text) == before, qPrintable(step + QStringLiteral(" undone: ") + textState(text)
                                                       + QStringLiteral(" instead of ") + before));
        stack.redo();
        QVERIFY2(textState(text) == after, qPrintable(step + QStringLiteral(" redone: ") + textState(text)
                                                      + QStringLiteral(" instead of ") + after));
    }
    const QString end = textState(text);
    // Undoing everything and then redoing everything must reproduce the start and end states,
    // across all steps together.
    while (stack.canUndo())
        stack.undo();
    QCOMPARE(textState(text), start);
    while (stack.canRedo())
        stack.redo();
    QCOMPARE(textState(text), end);
}

void TestAnnotateModelCommands::moveAndScale()
{
    RecordingItem item;
    QUndoStack stack;
    // Scale 1 to 0.5 and position (0, 0) to (40, 40), as one step.
    stack.push(new ChangePhotoScaleCommand(&item, 1.0, 0.5, QPointF(0, 0), QPointF(40, 40), 1, nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Scale photo"));
    // Redo sets the scale first, then the position.
    QCOMPARE(item.changes, (QStringList{QStringLiteral("scale"), QStringLiteral("pos")}));
    item.changes.clear();
    stack.undo();
    // Undo applies them in the same order.
    QCOMPARE(item.changes, (QStringList{QStringLiteral("scale"), QStringLiteral("pos")}));
    QCOMPARE(item.scale(), 1.0);
    QCOMPARE(item.pos(), QPointF(0, 0));

    // The stored values are not floored by the photo's own limit.
    AnnotatePhotoItem photo(QPixmap(20, 20));
    stack.push(new ChangePhotoScaleCommand(&photo, 1.0, 0.001, QPointF(), QPointF(), 2, nullptr));
    QCOMPARE(photo.scale(), 0.001);

    QGraphicsRectItem box(0, 0, 5, 5);
    stack.clear();
    // Gestures 1 and 2 differ, so the two moves stay two steps.
    stack.push(new ChangePhotoPosCommand(&box, QPointF(), QPointF(5, 5), 1, nullptr));
    stack.push(new ChangePhotoPosCommand(&box, QPointF(5, 5), QPointF(9, 9), 2, nullptr));
    QCOMPARE(stack.count(), 2);
    QCOMPARE(stack.text(1), QStringLiteral("Move annotation"));
}

void TestAnnotateModelCommands::rectRelayoutsCaption()
{
    QGraphicsRectItem box(10, 10, 200, 100);
    setAnnotateKind(&box, AnnotateKind::Highlight);
    auto* caption = new AnnotateTextItem(QStringLiteral("cap"));
    caption->setParentItem(&box);
    // The caption is laid out before the badge is added, and the badge's position (-4, -4) is set
    // by hand.
    layoutHighlightChrome(&box);
    auto* badge = new StepBadgeItem(1, Qt::red);
    badge->setParentItem(&box);
    badge->setPos(-4, -4);

    QUndoStack stack;
    stack.push(new ChangeRectCommand(&box, QRectF(10, 10, 200, 100), QRectF(50, 60, 30, 30), nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Resize annotation"));
    QCOMPARE(box.rect(), QRectF(50, 60, 30, 30));
    // The caption sits 4 in from the rect's top-left corner: (50, 60) gives (54, 64), and (10, 10)
    // gives (14, 14).
    QCOMPARE(caption->pos(), QPointF(54, 64));
    // The wrap width is the rect's width less 8, so 200 gives 192 on undo, yet the 30-wide rect
    // gives 40 rather than 22.
    QCOMPARE(caption->textWidth(), 40.0);
    stack.undo();
    QCOMPARE(caption->pos(), QPointF(14, 14));
    QCOMPARE(caption->textWidth(), 192.0);
    // The rect change does not move the badge.
    QCOMPARE(badge->pos(), QPointF(-4, -4));
}

void TestAnnotateModelCommands::endpointsUndo()
{
    QGraphicsPathItem arrow;
    setAnnotateKind(&arrow, AnnotateKind::Arrow);
    setArrowEndpoints(&arrow, QPointF(0, 0), QPointF(100, 0));
    QUndoStack stack;
    stack.push(new ChangeEndpointsCommand(&arrow, QPointF(0, 0), QPointF(100, 0), QPointF(0, 0), QPointF(0, 50),
                                          nullptr));
    // arrowPath is the reference path for the endpoints.
    QCOMPARE(arrow.path(), arrowPath(QPointF(0, 0), QPointF(0, 50)));
    stack.undo();
    QCOMPARE(arrow.path(), arrowPath(QPointF(0, 0), QPointF(100, 0)));
    // Undo restores the stored endpoint data as well as the drawn path.
    QCOMPARE(annotateP2(&arrow), QPointF(100, 0));

    QGraphicsLineItem line(0, 0, 10, 10);
    setAnnotateEndpoints(&line, QPointF(0, 0), QPointF(10, 10));
    stack.push(new ChangeEndpointsCommand(&line, QPointF(0, 0), QPointF(10, 10), QPointF(5, 5), QPointF(30, 1),
                                          nullptr));
    QCOMPARE(line.line(), QLineF(5, 5, 30, 1));
    QCOMPARE(annotateP1(&line), QPointF(5, 5));
    stack.undo();
    QCOMPARE(line.line(), QLineF(0, 0, 10, 10));
    QCOMPARE(annotateP1(&line), QPointF(0, 0));
    QCOMPARE(annotateP2(&line), QPointF(10, 10));

    QGraphicsRectItem rect(0, 0, 5, 5);
    // A rect item is Qt type 3. applyEndpoints warns and stores nothing under ItemKeyP1.
    QTest::ignoreMessage(QtWarningMsg, "applyEndpoints: unsupported type= 3");
    applyEndpoints(&rect, QPointF(), QPointF(1, 1));
    QVERIFY(!rect.data(ItemKeyP1).isValid());
}

void TestAnnotateModelCommands::blurBoxUsesCurrentRadius()
{
    QGraphicsPixmapItem blur;
    setAnnotateKind(&blur, AnnotateKind::Blur);
    const QImage oldPatch = stripes(20, 10);
    const QImage newPatch = stripes(30, 12);
    setBlurSource(&blur, oldPatch);
    applyBlurRadius(&blur, 2);

    QUndoStack stack;
    // Moves the box from (0, 0) to (7, 8) and swaps the 20 by 10 patch for the 30 by 12 one,
    // blurred with the current radius 2.
    stack.push(new ChangeBlurBoxCommand(&blur, QPointF(0, 0), oldPatch, QPointF(7, 8), newPatch, nullptr));
    QCOMPARE(stack.text(0), QStringLiteral("Resize blur"));
    QCOMPARE(blur.pos(), QPointF(7, 8));
    QCOMPARE(pixmapImage(&blur), boxBlur(newPatch, 2));
    stack.push(new ChangeBlurRadiusCommand(&blur, 5, 1, nullptr));
    stack.undo(); // radius back to 2
    // The radius undo has already brought 2 back, so this undo re-blurs the old patch with 2.
    stack.undo();
    QCOMPARE(blur.pos(), QPointF(0, 0));
    QCOMPARE(blur.data(ItemKeyBlurSource).value<QImage>(), oldPatch);
    QCOMPARE(pixmapImage(&blur), boxBlur(oldPatch, 2));

    // The radius changed after the resize: its undo re-blurs with the radius the box has now.

    QGraphicsPixmapItem other;
    setBlurSource(&other, oldPatch);
    applyBlurRadius(&other, 1);
    // Constructed but never pushed or redone; its undo is applied straight to other.
    ChangeBlurBoxCommand cmd(&other, QPointF(), oldPatch, QPointF(), newPatch, nullptr);
    // The radius changes after the command is made, and the undo below uses 6, not the 1 in force
    // at construction.
    applyBlurRadius(&other, 6);
    cmd.undo();
    QCOMPARE(pixmapImage(&other), boxBlur(oldPatch, 6));

    // An empty patch: position and key set, pixmap kept.
    const QImage shown = pixmapImage(&other);
    QTest::ignoreMessage(QtWarningMsg, "applyBlurRadius: missing source patch");
    // apply is called directly with an empty image; the pixmap stays what it showed before.
    cmd.apply(QPointF(3, 3), QImage());
    QCOMPARE(other.pos(), QPointF(3, 3));
    QCOMPARE(pixmapImage(&other), shown);
}

void TestAnnotateModelCommands::nullItems()
{
    // Each push runs redo with a null item. The expected warnings are registered just before the
    // pushes that emit them, in order.
    QUndoStack stack;
    QTest::ignoreMessage(QtWarningMsg, "applyEndpoints: null item");
    stack.push(new ChangeEndpointsCommand(nullptr, QPointF(), QPointF(), QPointF(1, 1), QPointF(2, 2), nullptr));
    QTest::ignoreMessage(QtWarningMsg, "ChangeBlurBoxCommand: apply null item");
    stack.push(new ChangeBlurBoxCommand(nullptr, QPointF(), QImage(), QPointF(), QImage(), nullptr));
    stack.push(new ChangeTextCommand(nullptr, QString(), QStringLiteral("x"), nullptr));
    stack.push(new ChangeTextWidthCommand(nullptr, 1, 2, nullptr));
    stack.push(new ChangeTextHeightCommand(nullptr, 1, 2, nullptr));
    stack.push(new ChangeRectCommand(nullptr, QRectF(), QRectF(0, 0, 1, 1), nullptr));
    stack.push(new ChangePhotoPosCommand(nullptr, QPointF(), QPointF(1, 1), 0, nullptr));
    stack.push(new ChangePhotoScaleCommand(nullptr, 1, 2, QPointF(), QPointF(), 0, nullptr));
    // The stroke command emits two warnings, both expected.
    QTest::ignoreMessage(QtWarningMsg, "refreshHighlightLook: not a highlight");
    QTest::ignoreMessage(QtWarningMsg, "setHighlightStrokeWidth: null item");
    stack.push(new ChangeStrokeWidthCommand(nullptr, 3, 0, nullptr));
    QTest::ignoreMessage(QtWarningMsg, "applyItemColor: null item");
    stack.push(new ChangeColorCommand(nullptr, Qt::red, 0, nullptr));
    stack.push(new ChangeTextOutlineCommand(nullptr, true, nullptr));
    QTest::ignoreMessage(QtWarningMsg, "applyBlurRadius: null item");
    stack.push(new ChangeBlurRadiusCommand(nullptr, 3, 0, nullptr));
    stack.push(new ChangeTextSizeCommand(nullptr, 3, 0, nullptr));
    // The thirteen commands are all of different types, so none merged, even where they share
    // gesture 0.
    QCOMPARE(stack.count(), 13);
    QTest::ignoreMessage(QtWarningMsg, "refreshHighlightLook: not a highlight");
    QGraphicsLineItem line;
    // A plain line is not a highlight, so the refresh warns, yet the command still records the
    // alpha.
    stack.push(new ChangeFillAlphaCommand(&line, 10, 0, nullptr));
    QCOMPARE(line.data(ItemKeyFillAlpha).toInt(), 10); // stored, nothing visible
}

void TestAnnotateModelCommands::freedItemLeavesTheIndex_data()
{
    QTest::addColumn<QString>("row");
    // One row per branch of boxStep.
    for (const char* row : {"text size, outline on", "text size, outline off", "text outline", "text width",
                            "text box height", "caption size, outline on", "highlight stroke", "highlight handle",
                            "step badge size", "arrow ends", "line ends", "blur box", "photo scale"})
        QTest::newRow(row) << QString::fromLatin1(row);
}

// A step grows an item's box and is undone, the add is undone and the next
// push frees the item. Every box change must reach the scene's index before
// the box changes, or the index keeps the freed item under its old box and
// the next paint or hit test there reads it.
void TestAnnotateModelCommands::freedItemLeavesTheIndex()
{
    QFETCH(QString, row);
    // `at` is found first with a probe item at the origin, off any scene; the real run then places
    // its item there.
    QPointF at;
    {
        const BoxStep probe = boxStep(row, QPointF());
        QVERIFY(probe.top && probe.changed && probe.grow);
        // owner is declared before the stack, so the stack and its command are destroyed first and
        // the item last.
        const std::unique_ptr<QGraphicsItem> owner(probe.top);
        QUndoStack stack;
        const QRectF small = probe.changed->sceneBoundingRect();
        stack.push(probe.grow());
        // The grown box decides where the cut must fall.
        at = acrossTheCut(small, probe.changed->sceneBoundingRect());
        stack.undo();
        // The undo must restore the box exactly, or the later checks would compare different
        // areas.
        QCOMPARE(probe.changed->sceneBoundingRect(), small);
    }
    QVERIFY2(at != QPointF(-1, -1), "the step leaves the box as it was");

    // 400 by 400 is the size acrossTheCut assumes, and a BSP tree is the scene's default index
    // method.
    QGraphicsScene scene(0, 0, 400, 400);
    QCOMPARE(scene.itemIndexMethod(), QGraphicsScene::BspTreeIndex);
    QUndoStack stack;
    const BoxStep s = boxStep(row, at);
    stack.push(new AddItemCommand(&scene, s.top));
    const QRectF small = s.changed->sceneBoundingRect();
    // The item enters the index under its small box.
    paintAndQuery(scene, {small});
    stack.push(s.grow());
    const QRectF big = s.changed->sceneBoundingRect();
    // The grown box is queried, so the index has the item under it.
    paintAndQuery(scene, {big});
    stack.undo();
    QCOMPARE(s.changed->sceneBoundingRect(), small);
    // After the undo, both areas are queried, so an entry left under either box is reached.
    paintAndQuery(scene, {small, big});
    stack.undo(); // the add: off the scene, held by its command
    QVERIFY(!s.top->scene());
    stack.push(new QUndoCommand(QStringLiteral("next step"))); // drops the add, which frees the item

    // The item is freed by now. Painting and querying both areas reaches any index entry still
    // filed under its small or big box.
    paintAndQuery(scene, {small, big});
    // Nothing may remain anywhere in the area that either box covered.
    QVERIFY(scene.items(big.united(small)).isEmpty());
}

QTEST_MAIN(TestAnnotateModelCommands)
#include "test_annotate_model_commands.moc"
