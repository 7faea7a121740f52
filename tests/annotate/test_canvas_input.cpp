// Canvas input as a state machine without a window: scene points go in, the
// document's items and undo steps come out.
#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/PropertyCommands.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QTest>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace {

struct Editor {
    explicit Editor(int w = 400, int h = 300)
    {
        QImage shot(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                shot.setPixel(x, y, (x / 3 + y / 5) % 2 ? qRgb(240, 240, 240) : qRgb(20, 40, 60));
        doc = std::make_unique<EditorDocument>(shot);
        text = std::make_unique<TextEditing>(doc.get(), &settings);
        input = std::make_unique<CanvasInput>(doc.get(), &settings, text.get(), nullptr);
    }

    void drag(const QPointF& from, const QPointF& to, int steps = 4)
    {
        input->press(from);
        for (int i = 1; i <= steps; ++i)
            input->move(from + (to - from) * i / steps);
        input->release(to);
    }

    // Every annotation on the scene, drafts included.
    QList<QGraphicsItem*> annotations() const
    {
        QList<QGraphicsItem*> out;
        for (QGraphicsItem* item : doc->scene()->items(Qt::AscendingOrder)) {
            if (!item->parentItem() && annotateKind(item) != AnnotateKind::None)
                out.append(item);
        }
        return out;
    }

    QUndoStack* undo() const { return doc->undoStack(); }

    // What the user sees of the annotations, bottom first: kind, place,
    // size, text and the box height of texts.
    QStringList look() const
    {
        QStringList out;
        for (QGraphicsItem* item : annotations()) {
            const QRectF box = doc->itemSceneBox(item);
            QString line = QStringLiteral("%1 %2,%3 %4x%5").arg(int(annotateKind(item))).arg(box.x(), 0, 'f', 2)
                               .arg(box.y(), 0, 'f', 2).arg(box.width(), 0, 'f', 2).arg(box.height(), 0, 'f', 2);
            if (item->type() == AnnotateTextItem::Type) {
                auto* text = static_cast<AnnotateTextItem*>(item);
                line += QStringLiteral(" '%1' size %2 height %3")
                            .arg(text->toPlainText())
                            .arg(text->textSize())
                            .arg(text->boxHeight(), 0, 'f', 2);
            }
            out << line;
        }
        return out;
    }

    // A text on the scene, as a finished edit leaves it.
    AnnotateTextItem* addText(const QString& plain, const QPointF& at, int size = 18)
    {
        auto* text = new AnnotateTextItem(plain);
        text->setTextWidth(100);
        text->setTextSize(size);
        text->setPos(at);
        doc->scene()->addItem(text);
        return text;
    }

    ToolSettings settings;
    std::unique_ptr<EditorDocument> doc;
    std::unique_ptr<TextEditing> text;
    std::unique_ptr<CanvasInput> input;
};

using Scenario = std::function<void(Editor&)>;

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestCanvasInput : public QObject {
    Q_OBJECT

private slots:
    void drawsEachKindAsOneUndoStep_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("kind");
        QTest::newRow("square") << int(AnnotateTool::Highlight) << int(HighlightStyle::Square)
                                << int(AnnotateKind::Highlight);
        QTest::newRow("steps") << int(AnnotateTool::Highlight) << int(HighlightStyle::Steps)
                               << int(AnnotateKind::Highlight);
        QTest::newRow("arrow") << int(AnnotateTool::Arrow) << 1 << int(AnnotateKind::Arrow);
        QTest::newRow("line") << int(AnnotateTool::Line) << 1 << int(AnnotateKind::Line);
        QTest::newRow("blur") << int(AnnotateTool::Blur) << 1 << int(AnnotateKind::Blur);
    }

    void drawsEachKindAsOneUndoStep()
    {
        QFETCH(int, tool);
        QFETCH(int, style);
        QFETCH(int, kind);
        Editor e;
        e.settings.tool = AnnotateTool(tool);
        e.settings.currentStyle = HighlightStyle(style);
        e.drag(QPointF(50, 60), QPointF(170, 140));
        QCOMPARE(e.undo()->count(), 1);
        QCOMPARE(e.annotations().size(), 1);
        QGraphicsItem* item = e.annotations().first();
        QCOMPARE(int(annotateKind(item)), kind);
        if (AnnotateKind(kind) == AnnotateKind::Highlight)
            QCOMPARE(static_cast<QGraphicsRectItem*>(item)->rect(), QRectF(50, 60, 120, 80));
        if (AnnotateKind(kind) == AnnotateKind::Arrow || AnnotateKind(kind) == AnnotateKind::Line) {
            QCOMPARE(annotateP1(item), QPointF(50, 60));
            QCOMPARE(annotateP2(item), QPointF(170, 140));
        }
        if (AnnotateKind(kind) == AnnotateKind::Blur) {
            QCOMPARE(item->pos(), QPointF(50, 60));
            QVERIFY(item->isSelected());
        }
        e.undo()->undo();
        QVERIFY(e.annotations().isEmpty());
        e.undo()->redo();
        QCOMPARE(e.annotations().size(), 1);
    }

    void tinyDragDrawsNothing()
    {
        for (AnnotateTool tool : {AnnotateTool::Highlight, AnnotateTool::Arrow, AnnotateTool::Line, AnnotateTool::Blur}) {
            Editor e;
            e.settings.tool = tool;
            e.drag(QPointF(100, 100), QPointF(100.5, 100), 2);
            QCOMPARE(e.undo()->count(), 0);
            QVERIFY(e.annotations().isEmpty());
        }
    }

    void selectMovesPastThreeUnitsAsOneStep()
    {
        Editor e;
        e.drag(QPointF(100, 100), QPointF(200, 160));
        QGraphicsItem* box = e.annotations().first();
        e.settings.tool = AnnotateTool::Select;

        e.drag(QPointF(150, 130), QPointF(152.5, 130), 3);
        QVERIFY(box->isSelected());
        QCOMPARE(box->pos(), QPointF(0, 0));
        QCOMPARE(e.undo()->count(), 1);

        e.drag(QPointF(150, 130), QPointF(190, 150), 8);
        QCOMPARE(box->pos(), QPointF(40, 20));
        QCOMPARE(e.undo()->count(), 2);
        e.undo()->undo();
        QCOMPARE(box->pos(), QPointF(0, 0));
    }

    // The release of a drag was lost (to a modal box, say): the next press must
    // not leave the old draft on the scene where no undo step can reach it.
    void aPressDiscardsALeftoverDraft_data()
    {
        QTest::addColumn<int>("tool");
        QTest::newRow("box") << int(AnnotateTool::Highlight);
        QTest::newRow("arrow") << int(AnnotateTool::Arrow);
        QTest::newRow("blur") << int(AnnotateTool::Blur);
    }

    void aPressDiscardsALeftoverDraft()
    {
        QFETCH(int, tool);
        Editor e;
        e.settings.tool = AnnotateTool(tool);
        e.input->press(QPointF(20, 20));
        e.input->move(QPointF(80, 80));
        QCOMPARE(e.annotations().size(), 1);

        e.drag(QPointF(150, 150), QPointF(250, 220));
        QCOMPARE(e.undo()->count(), 1);
        QCOMPARE(e.annotations().size(), 1);
        e.undo()->undo();
        QVERIFY(e.annotations().isEmpty());
    }

    // Handles are sized in view pixels: 10 view pixels off an edge hit it, 11
    // miss; corners win over side middles, which win over edges.
    void handleHitsAtEachScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("viewOffset");
        QTest::addColumn<int>("handle");
        for (double scale : {0.5, 1.0, 2.0}) {
            const auto row = [scale](const char* name, QPointF offset, SelectHandle handle) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(scale).arg(QLatin1String(name))))
                    << scale << offset << int(handle);
            };
            // Offsets in view pixels from the top edge, a quarter along it.
            row("on edge", QPointF(0, 0), SelectHandle::Top);
            row("10 above", QPointF(0, -10), SelectHandle::Top);
            row("11 above", QPointF(0, -11), SelectHandle::None);
            row("10 below inside", QPointF(0, 10), SelectHandle::Top);
        }
    }

    void handleHitsAtEachScale()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, viewOffset);
        QFETCH(int, handle);
        Editor e(800, 600);
        e.input->setViewScale([scale] { return scale; });
        e.drag(QPointF(100, 100), QPointF(300, 300));
        QGraphicsItem* box = e.annotations().first();
        QCOMPARE(int(e.input->hitSelectHandle(box, QPointF(150, 100) + viewOffset / scale)), handle);

        // 5 view pixels off a corner: inside its hit square and near two edges.
        const double d = 5 / scale;
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(100 - d, 100 - d)), SelectHandle::TopLeft);
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(300 + d, 300)), SelectHandle::BottomRight);
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(200, 100 + d)), SelectHandle::Top);
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(100 - d, 200)), SelectHandle::Left);
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(100 - 6 / scale, 200)), SelectHandle::Left);
        QCOMPARE(e.input->hitSelectHandle(box, QPointF(200, 200)), SelectHandle::None);
    }

    // Each kind's handle drag is one undo step, and none when released in place.
    void eachResizeIsOneUndoStep_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QPointF>("grab");
        QTest::newRow("highlight corner") << int(AnnotateTool::Highlight) << QPointF(200, 180);
        QTest::newRow("highlight side") << int(AnnotateTool::Highlight) << QPointF(150, 180);
        QTest::newRow("blur corner") << int(AnnotateTool::Blur) << QPointF(200, 180);
        QTest::newRow("arrow end") << int(AnnotateTool::Arrow) << QPointF(200, 180);
        QTest::newRow("line start") << int(AnnotateTool::Line) << QPointF(100, 100);
    }

    void eachResizeIsOneUndoStep()
    {
        QFETCH(int, tool);
        QFETCH(QPointF, grab);
        Editor e;
        e.settings.tool = AnnotateTool(tool);
        e.drag(QPointF(100, 100), QPointF(200, 180));
        QGraphicsItem* item = e.annotations().first();
        const QRectF before = e.doc->itemSceneBox(item);
        e.settings.tool = AnnotateTool::Select;

        e.drag(grab, grab, 2);
        QCOMPARE(e.undo()->count(), 1);
        QCOMPARE(e.doc->itemSceneBox(item), before);

        e.drag(grab, grab + QPointF(40, 30), 6);
        QCOMPARE(e.undo()->count(), 2);
        const QRectF after = e.doc->itemSceneBox(item);
        QVERIFY(after != before);
        e.undo()->undo();
        QCOMPARE(e.doc->itemSceneBox(item), before);
        e.undo()->redo();
        QCOMPARE(e.doc->itemSceneBox(item), after);
    }

    void textAndPhotoResizeAreOneUndoStep()
    {
        Editor e;
        auto* text = new AnnotateTextItem(QStringLiteral("hello there"));
        setAnnotateKind(text, AnnotateKind::Text);
        text->setTextWidth(100);
        text->setPos(50, 50);
        e.doc->scene()->addItem(text);
        auto* photo = new AnnotatePhotoItem(QPixmap(100, 80));
        photo->setPos(200, 150);
        e.doc->scene()->addItem(photo);
        e.settings.tool = AnnotateTool::Select;

        const QRectF box = e.doc->itemSceneBox(text);
        e.drag(QPointF(box.right(), box.center().y()), QPointF(box.right() + 60, box.center().y()));
        QCOMPARE(e.undo()->count(), 1);
        QCOMPARE(e.undo()->text(0), QStringLiteral("Resize text"));
        QCOMPARE(text->textWidth(), 160.0);
        e.undo()->undo();
        QCOMPARE(text->textWidth(), 100.0);
        e.undo()->redo();

        e.drag(QPointF(250, 190), QPointF(250, 190), 2); // selects the photo
        e.drag(QPointF(300, 230), QPointF(300, 230), 2);
        QCOMPARE(e.undo()->count(), 1);
        e.drag(QPointF(300, 230), QPointF(350, 270));
        QCOMPARE(e.undo()->count(), 2);
        QVERIFY(photo->photoScale() > 1.0);
        e.undo()->undo();
        QCOMPARE(photo->photoScale(), 1.0);
    }

    // A text box that followed its text follows it again once a resize by its
    // right handle is undone, and its redo gives the resized box back.
    void aResizeUndoneGivesBackABoxThatFollowsItsText_data()
    {
        QTest::addColumn<double>("by");
        QTest::newRow("wider") << 60.0;
        QTest::newRow("narrower until it wraps") << -60.0;
    }

    void aResizeUndoneGivesBackABoxThatFollowsItsText()
    {
        QFETCH(double, by);
        Editor e;
        AnnotateTextItem* text = e.addText(QStringLiteral("hello there"), QPointF(50, 50), 25);
        e.settings.tool = AnnotateTool::Select;
        const double height = text->boxHeight();
        const QRectF box = e.doc->itemSceneBox(text);
        e.drag(QPointF(box.right(), box.center().y()), QPointF(box.right() + by, box.center().y()));
        QCOMPARE(e.undo()->count(), 1);
        const QStringList resized = e.look();
        e.undo()->undo();
        QCOMPARE(text->boxHeight(), height);
        e.undo()->redo();
        QCOMPARE(e.look(), resized);
        e.undo()->undo();
        e.undo()->push(new ChangeTextSizeCommand(text, 14, 1));
        QCOMPARE(text->boxHeight(), text->minTextHeight());
    }

    // A new text resized by its handle while it is typed takes the resize as
    // typing does: no step ahead of its add, and none at all when it ends blank.
    void aDraftResizeIsNoStepOfItsOwn_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("typed") << QStringLiteral("note");
        QTest::newRow("blank") << QString();
    }

    void aDraftResizeIsNoStepOfItsOwn()
    {
        QFETCH(QString, typed);
        Editor e;
        e.settings.tool = AnnotateTool::Text;
        e.drag(QPointF(60, 60), QPointF(60, 60), 0);
        AnnotateTextItem* draft = e.text->editingText();
        QVERIFY(draft && e.text->editingDraft());
        draft->setPlainText(typed);
        const QRectF box = e.doc->itemSceneBox(draft);
        e.drag(QPointF(box.right(), box.center().y()), QPointF(box.right() + 50, box.center().y()));
        QCOMPARE(draft->textWidth(), 210.0);
        QCOMPARE(e.undo()->count(), 0);

        e.text->commitTextEdit();
        if (typed.isEmpty()) {
            QCOMPARE(e.undo()->count(), 0);
            QVERIFY(e.annotations().isEmpty());
            return;
        }
        QCOMPARE(e.undo()->count(), 1);
        QCOMPARE(e.undo()->text(0), QStringLiteral("Add annotation"));
        e.undo()->undo();
        QVERIFY(e.annotations().isEmpty());
        e.undo()->redo();
        QCOMPARE(e.annotations(), QList<QGraphicsItem*>{draft});
        QCOMPARE(draft->textWidth(), 210.0);
    }

    // Each Undo restores exactly what its step changed: no step names an item
    // that left mid-drag, and a text's size or outline change takes back the
    // box height it raised. `setup` builds the editor; the steps of `act` are
    // then undone one by one, each changing what is seen, back to the start.
    void eachUndoRestoresWhatItsStepChanged_data()
    {
        QTest::addColumn<Scenario>("setup");
        QTest::addColumn<Scenario>("act");
        QTest::addColumn<QStringList>("steps");

        const Scenario photo = [](Editor& e) {
            auto* item = new AnnotatePhotoItem(QPixmap(100, 80));
            item->setPos(200, 150);
            e.doc->scene()->addItem(item);
            e.settings.tool = AnnotateTool::Select;
        };
        QTest::newRow("Delete during a photo drag") << photo << Scenario([](Editor& e) {
            e.input->press(QPointF(250, 190));
            e.input->move(QPointF(270, 200));
            e.input->keyPress(Qt::Key_Delete, true);
            e.input->move(QPointF(290, 210));
            e.input->release(QPointF(290, 210));
        }) << QStringList{"Move annotation"};

        const Scenario hello = [](Editor& e) {
            e.addText(QStringLiteral("hello"), QPointF(50, 50));
            e.settings.tool = AnnotateTool::Select;
        };
        QTest::newRow("Escape while dragging an emptied text's handle") << hello << Scenario([](Editor& e) {
            auto* text = static_cast<AnnotateTextItem*>(e.annotations().first());
            e.text->beginEditText(text, false, QPointF(60, 60));
            text->setPlainText(QString());
            const QRectF box = e.doc->itemSceneBox(text);
            const QPointF right(box.right(), box.center().y());
            e.input->press(right);
            e.input->move(right + QPointF(30, 0));
            QVERIFY(e.input->keyPress(Qt::Key_Escape, true));
            e.input->move(right + QPointF(60, 0));
            e.input->release(right + QPointF(60, 0));
        }) << QStringList{"Remove annotation"};

        // The text's box made taller by its Bottom handle than its text needs.
        const auto stretched = [](int size, double by) {
            return Scenario([size, by](Editor& e) {
                AnnotateTextItem* text = e.addText(QStringLiteral("hello"), QPointF(50, 50), size);
                e.settings.tool = AnnotateTool::Select;
                const QRectF box = e.doc->itemSceneBox(text);
                e.drag(QPointF(box.center().x(), box.bottom()), QPointF(box.center().x(), box.bottom() + by));
                QCOMPARE(e.undo()->count(), 1);
                QVERIFY(text->requestedBoxHeight() > text->minTextHeight());
            });
        };
        QTest::newRow("text size after a handle resize") << stretched(18, 25) << Scenario([](Editor& e) {
            e.undo()->push(new ChangeTextSizeCommand(e.annotations().first(), 44, 1));
        }) << QStringList{"Change text size"};
        QTest::newRow("outline after a handle resize") << stretched(40, 6) << Scenario([](Editor& e) {
            e.undo()->push(new ChangeTextOutlineCommand(e.annotations().first(), true));
        }) << QStringList{"Change text outline"};
    }

    void eachUndoRestoresWhatItsStepChanged()
    {
        QFETCH(Scenario, setup);
        QFETCH(Scenario, act);
        QFETCH(QStringList, steps);
        Editor e;
        setup(e);
        const int base = e.undo()->index();
        const QStringList start = e.look();

        act(e);
        QStringList done;
        for (int i = base; i < e.undo()->index(); ++i)
            done << e.undo()->text(i);
        QCOMPARE(done, steps);
        QVERIFY(e.look() != start);
        while (e.undo()->index() > base) {
            const QStringList before = e.look();
            e.undo()->undo();
            QVERIFY2(e.look() != before, qPrintable(e.undo()->text(e.undo()->index())));
        }
        QCOMPARE(e.look(), start);
    }

    // The minimum sizes: a highlight keeps 8 x 8 after the cut, a blur box
    // under 8 pixels is not applied, a text stays 40 wide and ends at the edit
    // rectangle's right edge.
    void resizesKeepTheirMinimumSizes()
    {
        Editor e;
        e.drag(QPointF(100, 100), QPointF(200, 180));
        auto* box = static_cast<QGraphicsRectItem*>(e.annotations().first());
        e.settings.tool = AnnotateTool::Select;
        e.drag(QPointF(200, 180), QPointF(103, 102));
        QCOMPARE(box->rect(), QRectF(100, 100, 8, 8));
        // Past the opposite corner the box flips.
        e.drag(QPointF(108, 108), QPointF(50, 60), 1);
        QCOMPARE(box->rect(), QRectF(50, 60, 50, 40));

        e.settings.tool = AnnotateTool::Blur;
        e.drag(QPointF(20, 20), QPointF(60, 60));
        QGraphicsItem* blur = e.annotations().last();
        e.settings.tool = AnnotateTool::Select;
        const auto blurRect = [blur] {
            return QRectF(blur->pos(), static_cast<QGraphicsPixmapItem*>(blur)->pixmap().size());
        };
        e.drag(QPointF(60, 60), QPointF(30, 50));
        QCOMPARE(blurRect(), QRectF(20, 20, 10, 30));
        e.drag(QPointF(30, 50), QPointF(27, 50));
        QCOMPARE(blurRect(), QRectF(20, 20, 10, 30));

        auto* text = new AnnotateTextItem(QStringLiteral("hi"));
        setAnnotateKind(text, AnnotateKind::Text);
        text->setTextWidth(100);
        text->setPos(250, 150);
        e.doc->scene()->addItem(text);
        const QRectF tb = e.doc->itemSceneBox(text);
        e.drag(QPointF(tb.left(), tb.center().y()), QPointF(tb.right() - 10, tb.center().y()));
        QCOMPARE(text->textWidth(), 40.0);
        QCOMPARE(e.doc->itemSceneBox(text).right(), tb.right());
        const QRectF narrow = e.doc->itemSceneBox(text);
        e.drag(QPointF(narrow.right(), narrow.center().y()), QPointF(500, narrow.center().y()));
        QCOMPARE(text->textWidth(), 400.0 - narrow.left());
    }

    // A handle dragged just past the side that stays: the minimum box grows
    // from that side towards the pointer, not away from it.
    void aHighlightUnderItsMinimumGrowsTowardsThePointer_data()
    {
        QTest::addColumn<QPointF>("grab");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("corner just past the opposite corner")
            << QPointF(200, 180) << QPointF(97, 97) << QRectF(92, 92, 8, 8);
        QTest::newRow("side just past the opposite side")
            << QPointF(200, 140) << QPointF(97, 140) << QRectF(92, 100, 8, 80);
        QTest::newRow("top-left corner just past the opposite corner")
            << QPointF(100, 100) << QPointF(203, 183) << QRectF(200, 180, 8, 8);
    }

    void aHighlightUnderItsMinimumGrowsTowardsThePointer()
    {
        QFETCH(QPointF, grab);
        QFETCH(QPointF, to);
        QFETCH(QRectF, expected);
        Editor e;
        e.drag(QPointF(100, 100), QPointF(200, 180));
        auto* box = static_cast<QGraphicsRectItem*>(e.annotations().first());
        e.settings.tool = AnnotateTool::Select;
        e.drag(grab, to);
        QCOMPARE(box->mapRectToScene(box->rect()), expected);
        QCOMPARE(e.undo()->count(), 2);
    }

    // A box that hangs past the edit rectangle (drawn over a background that
    // is off now), its Right handle dragged past its left side: the minimum
    // box stands at the edge, inside, not where the left side was.
    void aBoxHangingOverTheEdgeShrinksInside()
    {
        Editor e;
        auto* box = new QGraphicsRectItem(-50, 100, 100, 80);
        setAnnotateKind(box, AnnotateKind::Highlight);
        e.doc->scene()->addItem(box);
        e.settings.tool = AnnotateTool::Select;
        e.drag(QPointF(49, 140), QPointF(-20, 140));
        QCOMPARE(box->rect(), QRectF(0, 100, 8, 80));
        QCOMPARE(e.undo()->count(), 1);
    }

    // A caption's box was moved: resizing the caption keeps it where it is
    // instead of jumping by the box's offset. Its bottom edge is the one away
    // from the selected box's own handles, which come first.
    void captionResizeFollowsAMovedBox()
    {
        Editor e;
        e.settings.currentStyle = HighlightStyle::FillText;
        e.drag(QPointF(50, 50), QPointF(250, 150));
        auto* box = static_cast<QGraphicsRectItem*>(e.annotations().first());
        AnnotateTextItem* caption = e.text->editingText();
        QVERIFY(caption);
        caption->setPlainText(QStringLiteral("note"));
        e.text->commitTextEdit();
        // As the window does when a caption's edit ends.
        e.input->selectAnnotation(box);
        box->setPos(40, 30);
        const QRectF before = e.doc->itemSceneBox(caption);
        const QPointF bottom(before.center().x(), before.bottom());
        e.input->press(bottom);
        e.input->move(bottom + QPointF(0, 30));
        e.input->release(bottom + QPointF(0, 30));
        const QRectF after = e.doc->itemSceneBox(caption);
        QCOMPARE(after.topLeft(), before.topLeft());
        QCOMPARE(after.height(), before.height() + 30);
        QCOMPARE(box->rect(), QRectF(50, 50, 200, 100));
        QVERIFY(box->isSelected());
    }

    // A blur box made with radius 0 (the slider's floor) still blurs: one drawn
    // by hand at least with 1, an automatic one at least with the default 8.
    void blurBoxesKeepTheirRadiusButNeverShowClear()
    {
        Editor e;
        const QRect r(10, 10, 60, 40);
        for (const auto& [kind, applied] : {std::pair{SensitiveKind::Manual, 1}, std::pair{SensitiveKind::Face, 8}}) {
            QGraphicsPixmapItem* box = e.doc->commitBlurRect(r, 0, kind, true);
            QVERIFY(box);
            QCOMPARE(blurRadius(box), 0);
            const QImage source = box->data(ItemKeyBlurSource).value<QImage>();
            QCOMPARE(box->pixmap().toImage().convertToFormat(QImage::Format_ARGB32), boxBlur(source, applied));
            QVERIFY(boxBlur(source, applied) != source);
        }
    }
};

QTEST_MAIN(TestCanvasInput)
#include "test_canvas_input.moc"
