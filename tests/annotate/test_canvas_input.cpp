// Canvas input as a state machine without a window: scene points go in, the
// document's items and undo steps come out.
#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QTest>
#include <QUndoStack>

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

    ToolSettings settings;
    std::unique_ptr<EditorDocument> doc;
    std::unique_ptr<TextEditing> text;
    std::unique_ptr<CanvasInput> input;
};

} // namespace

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
