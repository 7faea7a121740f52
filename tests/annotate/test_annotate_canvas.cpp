// Canvas input: real mouse and key events on the editor's view draw, select,
// move and delete annotations, each as one undo step.
#include "AnnotateWindowTestAccess.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/StepBadgeItem.h"

#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ItemColor.h"
#include "core/LocalStore.h"

#include <QAction>
#include <QCheckBox>
#include <QSlider>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using A = AnnotateWindowTestAccess;

namespace {

// An untagged item that counts the presses the scene delivers to it.
class PressProbe : public QGraphicsRectItem {
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    // Counted by mousePressEvent; the canvas test expects it to stay zero, which shows that
    // presses the editor handles never reach items under them.
    int presses = 0;

protected:
    // Accepting the press makes this item the scene's mouse grabber, so a press that did get
    // through would land here and be counted rather than fall to items below.
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A plain opaque grey shot in ARGB32, so any annotation colour read back from an export stands out
// against it.
QImage makeShot(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 200, 200));
    return image;
}

} // namespace

class TestAnnotateCanvas : public QObject {
    Q_OBJECT

private:
    // A fresh editor per test: init builds and shows it and cleanup destroys it; tests that need
    // another shot size assign a new one, which destroys the one init made.
    std::unique_ptr<AnnotateWindow> window;

    // Mouse events go to the viewport, not the view, because QGraphicsView receives them through
    // its viewport widget.
    QWidget* viewport() { return A::view(window.get())->viewport(); }
    // mapFromScene rounds to whole view pixels, so checks compare against mapToScene(vp(p)) rather
    // than p itself; the two differ whenever the view's scale is not one.
    QPoint vp(const QPointF& scenePoint) { return A::view(window.get())->mapFromScene(scenePoint); }

    // Fires the editor's action with this text and fails with the text as the message when none
    // was found.
    void trigger(const QString& text) { QVERIFY2(A::trigger(window.get(), text), qPrintable(text)); }

    // Press at `from`, move through `steps` points to `to`, release there (view pixels).
    void dragView(const QPoint& from, const QPoint& to, int steps = 4, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(viewport(), button, Qt::NoModifier, from);
        // Each step moves to from + (to - from) * i / steps, rounded by QPoint division; for from
        // (0,0), to (10,0) and 4 steps the moves land on x 3, 5, 8 and 10, so the last move is
        // exactly at the release point.
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(viewport(), from + (to - from) * i / steps);
        QTest::mouseRelease(viewport(), button, Qt::NoModifier, to);
    }

    // Scene-coordinate wrapper over dragView with its four intermediate moves.
    void drag(const QPointF& from, const QPointF& to) { dragView(vp(from), vp(to)); }

    // Sliders are found by accessible name; nullptr comes back when none matches, which only the
    // seeded test guards against.
    QSlider* slider(const QString& name)
    {
        for (QSlider* s : window->findChildren<QSlider*>()) {
            if (s->accessibleName() == name)
                return s;
        }
        return nullptr;
    }

    // Returned as a QWidget; callers that toggle or set it cast it back to QCheckBox.
    QWidget* outlineCheck()
    {
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            if (box->accessibleName() == QLatin1String("Text outline"))
                return box;
        }
        return nullptr;
    }

    // A drag of the slider's handle: pressed, several values, released.
    static void dragSlider(QSlider* s, const QList<int>& values)
    {
        // setSliderDown(true) and setSliderDown(false) emit sliderPressed and sliderReleased
        // around the values, which is how the editor tells a drag, one step, from lone value
        // changes, a step each.
        s->setSliderDown(true);
        for (int v : values)
            s->setValue(v);
        s->setSliderDown(false);
    }

    // Tests read first() and last() of this list as the earliest and latest item drawn.
    QList<QGraphicsItem*> annotations() { return A::annotations(window.get()); }

private slots:
    // Waiting for exposure and then draining events lets the window lay out and fit the view
    // before the first mapFromScene.
    void init()
    {
        window = std::make_unique<AnnotateWindow>(makeShot(400, 300), nullptr, nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }

    void cleanup() { window.reset(); }

    // Only actions in a group count, so stand-alone actions such as Undo don't appear; sorting
    // makes the check independent of creation order. Square is a highlight tool, hence the
    // Highlight tool check.
    void startsWithSquareRedAndNoBackground()
    {
        const auto actions = window->findChildren<QAction*>();
        QStringList checked;
        for (QAction* a : actions) {
            if (a->actionGroup() && a->isChecked())
                checked << a->text();
        }
        checked.sort();
        QCOMPARE(checked, (QStringList{"None", "Red", "Square"}));
        QCOMPARE(A::tool(window.get()), AnnotateTool::Highlight);
        // Only the length of the shot id is checked, not its content.
        QCOMPARE(window->shotFileId().size(), 12);
    }

    // Square and Steps both make Highlight items; the test below tells them apart by their
    // highlight style and a step badge child.
    void drawsEachKindAsOneUndoStep_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("kind");
        QTest::newRow("square") << "Square" << int(AnnotateKind::Highlight);
        QTest::newRow("steps") << "Steps" << int(AnnotateKind::Highlight);
        QTest::newRow("arrow") << "Arrow" << int(AnnotateKind::Arrow);
        QTest::newRow("line") << "Line" << int(AnnotateKind::Line);
        QTest::newRow("blur") << "Blur" << int(AnnotateKind::Blur);
    }

    void drawsEachKindAsOneUndoStep()
    {
        QFETCH(QString, action);
        QFETCH(int, kind);
        trigger(action);
        QUndoStack* undo = A::undoStack(window.get());

        const QPointF from(50, 60);
        const QPointF to(170, 140);
        // A 120 by 80 scene-unit drag, well past any tiny-drag threshold, so every tool commits an
        // item.
        drag(from, to);

        QCOMPARE(undo->count(), 1);
        const QList<QGraphicsItem*> items = annotations();
        QCOMPARE(items.size(), 1);
        QGraphicsItem* item = items.first();
        QCOMPARE(int(annotateKind(item)), kind);
        const QRectF box = item->mapRectToScene(item->boundingRect());
        // Expected ends go through the same rounding as the drag's view points, so an exact
        // QCOMPARE holds at any view scale.
        const QPointF a = A::view(window.get())->mapToScene(vp(from));
        const QPointF b = A::view(window.get())->mapToScene(vp(to));

        switch (AnnotateKind(kind)) {
        case AnnotateKind::Highlight: {
            auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item);
            QVERIFY(rect);
            // The rect is stored in scene coordinates with pos left at zero, normalized so the
            // drag direction does not matter.
            QCOMPARE(rect->rect(), QRectF(a, b).normalized());
            const bool steps = action == "Steps";
            QCOMPARE(highlightStyle(rect) == HighlightStyle::Steps, steps);
            bool hasBadge = false;
            for (QGraphicsItem* child : rect->childItems())
                hasBadge = hasBadge || child->type() == StepBadgeItem::Type;
            QCOMPARE(hasBadge, steps);
            // The next step number advances only when a Steps box was drawn: 2 after one Steps
            // box, still 1 after a plain square.
            QCOMPARE(A::nextStepSeq(window.get()), steps ? 2 : 1);
            break;
        }
        case AnnotateKind::Arrow:
        case AnnotateKind::Line:
            QCOMPARE(item->mapToScene(annotateP1(item)), a);
            QCOMPARE(item->mapToScene(annotateP2(item)), b);
            break;
        case AnnotateKind::Blur: {
            auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item);
            QVERIFY(pixmap);
            QVERIFY(item->isSelected());
            // A blur's pos is the integer top-left of the dragged rectangle, and its stored source
            // image has that rectangle's size. Radius 8 is the starting slider value, and redact
            // kind 0 marks a hand-drawn box, unlike the non-zero kinds autoBlurBoxCount counts as
            // automatic.
            QCOMPARE(pixmap->pos(), QPointF(QRectF(a, b).normalized().toRect().topLeft()));
            QCOMPARE(pixmap->data(ItemKeyBlurSource).value<QImage>().size(), QRectF(a, b).normalized().toRect().size());
            QCOMPARE(blurRadius(item), 8);
            QCOMPARE(blurRedactKind(item), 0);
            break;
        }
        default:
            QFAIL("unexpected kind");
        }
        // Width is taken from the bounding rect in scene units, so it holds for lines and arrows
        // too.
        QVERIFY(box.width() > 50);

        // Undo must take the item off the scene and redo must put one back, which shows the draw
        // is a single command.
        undo->undo();
        QVERIFY(annotations().isEmpty());
        undo->redo();
        QCOMPARE(annotations().size(), 1);
    }

    // Fifteen rows: a click, a one-pixel nudge and a right-button drag for each drawing tool, none
    // of which may add an item or an undo step.
    void tinyDragsAndOtherButtonsDrawNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("button");
        for (const char* tool : {"Square", "Steps", "Arrow", "Line", "Blur"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 click").arg(tool))) << tool << QPoint(0, 0) << int(Qt::LeftButton);
            // Under one scene unit at this view's scale.
            QTest::newRow(qPrintable(QStringLiteral("%1 nudge").arg(tool))) << tool << QPoint(1, 0) << int(Qt::LeftButton);
            // A right drag as big as a real draw, to show that only the left button draws.
            QTest::newRow(qPrintable(QStringLiteral("%1 right drag").arg(tool)))
                << tool << QPoint(120, 90) << int(Qt::RightButton);
        }
    }

    void tinyDragsAndOtherButtonsDrawNothing()
    {
        QFETCH(QString, action);
        QFETCH(QPoint, delta);
        QFETCH(int, button);
        trigger(action);
        // The nudge row needs the view zoomed in so that one view pixel is under one scene unit;
        // this is checked for the two tools whose drafts are lines.
        if (action == "Arrow" || action == "Line")
            QVERIFY(A::view(window.get())->transform().m11() > 1.0);
        const QPoint start = vp(QPointF(100, 100));
        // Two intermediate moves; with a zero delta both land on the press point.
        dragView(start, start + delta, 2, Qt::MouseButton(button));
        QCOMPARE(A::undoStack(window.get())->count(), 0);
        QVERIFY(annotations().isEmpty());
    }

    // Dragged out and back onto the start column: the draft is hidden at the
    // end. A blur still commits the rectangle it showed last; a box is dropped.
    void dragBackToTheStartColumn_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("commits");
        QTest::newRow("blur keeps the last shown rectangle") << "Blur" << true;
        QTest::newRow("square is discarded") << "Square" << false;
    }

    void dragBackToTheStartColumn()
    {
        QFETCH(QString, action);
        QFETCH(bool, commits);
        trigger(action);
        const QPoint start = vp(QPointF(100, 100));
        const QPoint out = vp(QPointF(180, 160));
        // Same x as the press with y further down, so the final rectangle has zero width.
        const QPoint back(start.x(), vp(QPointF(100, 170)).y());
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(viewport(), out);
        QTest::mouseMove(viewport(), back);
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, back);

        // The blur pushes one step for its last non-empty rectangle; the square pushes nothing.
        QCOMPARE(A::undoStack(window.get())->count(), commits ? 1 : 0);
        QCOMPARE(annotations().size(), commits ? 1 : 0);
        if (!commits)
            return;
        auto* blur = qgraphicsitem_cast<QGraphicsPixmapItem*>(annotations().first());
        QVERIFY(blur);
        const QGraphicsView* view = A::view(window.get());
        // The expected rectangle runs from the press to the outward point, the last one with area,
        // rounded the way the blur rounds it.
        const QRect shown = QRectF(view->mapToScene(start), view->mapToScene(out)).normalized().toRect();
        QCOMPARE(blur->pos(), QPointF(shown.topLeft()));
        QCOMPARE(blur->data(ItemKeyBlurSource).value<QImage>().size(), shown.size());
    }

    void selectMovesPastThresholdAndDeletes()
    {
        trigger("Square");
        drag(QPointF(100, 100), QPointF(200, 160));
        QUndoStack* undo = A::undoStack(window.get());
        QCOMPARE(undo->count(), 1);
        QGraphicsItem* box = annotations().first();

        trigger("Select");
        QCOMPARE(A::tool(window.get()), AnnotateTool::Select);

        // Under 3 scene units: the box stays where it is and nothing is pushed.
        const QPoint inside = vp(QPointF(150, 130));
        // Three view pixels over three moves; with the view's scale above one this stays under the
        // 3 scene-unit threshold.
        dragView(inside, inside + QPoint(3, 0), 3);
        QVERIFY(box->isSelected());
        // The box was drawn with pos zero, so any move would show up as a non-zero pos.
        QCOMPARE(box->pos(), QPointF(0, 0));
        QCOMPARE(undo->count(), 1);

        // A real drag moves it, as one undo step however many moves it took.
        dragView(inside, inside + QPoint(40, 20), 8);
        const QPointF moved = box->pos();
        // Loose bounds, since 40 by 20 view pixels map to fewer scene units at this zoom.
        QVERIFY(moved.x() > 25 && moved.y() > 10);
        // Eight moves give one undo step: the move is pushed once, on release.
        QCOMPARE(undo->count(), 2);
        undo->undo();
        QCOMPARE(box->pos(), QPointF(0, 0));
        undo->redo();
        QCOMPARE(box->pos(), moved);

        // Dragged far left, the box stops flush with the shot's left edge.
        dragView(vp(QPointF(150, 130) + moved), vp(QPointF(-300, 130)), 4);
        // The clamp keeps the box on the scene rather than removing it, and the clamped drag still
        // counts as one move step.
        QCOMPARE(A::scene(window.get())->items().contains(box), true);
        QCOMPARE(box->mapRectToScene(static_cast<QGraphicsRectItem*>(box)->rect()).left(), 0.0);
        QCOMPARE(undo->count(), 3);

        // Delete with the canvas focused removes it in one step.
        A::view(window.get())->setFocus();
        // Delete is taken by the focused view; the removal is the fourth step, and undo restores
        // the box.
        QTest::keyClick(A::view(window.get()), Qt::Key_Delete);
        QVERIFY(annotations().isEmpty());
        QCOMPARE(undo->count(), 4);
        undo->undo();
        QCOMPARE(annotations().size(), 1);

        // A click on empty shot clears the selection; Delete then removes nothing.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(350, 40)));
        // (350,40) lies outside the box, so the click lands on bare shot.
        QVERIFY(!A::selectedAnnotation(window.get()));
        QTest::keyClick(A::view(window.get()), Qt::Key_Delete);
        QCOMPARE(annotations().size(), 1);
    }

    // Undo with the mouse still down would take the dragged box off the scene
    // under the gesture; the release then pushed a move onto a box that the
    // push itself deleted.
    void undoAndRedoWaitWhileABoxIsDragged()
    {
        trigger("Square");
        drag(QPointF(100, 100), QPointF(200, 160));
        QUndoStack* undo = A::undoStack(window.get());
        QGraphicsItem* box = annotations().first();
        trigger("Select");

        const QPoint inside = vp(QPointF(150, 130));
        // The press and first move start a drag of the box that stays open while Undo and Redo are
        // fired.
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, inside);
        QTest::mouseMove(viewport(), inside + QPoint(20, 10));
        for (const char* action : {"Undo", "Redo"}) {
            trigger(action);
            // Both actions leave the same single box on the scene and the undo index at the draw
            // step.
            QCOMPARE(annotations(), QList<QGraphicsItem*>{box});
            QCOMPARE(undo->index(), 1);
        }
        QTest::mouseMove(viewport(), inside + QPoint(40, 20));
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, inside + QPoint(40, 20));
        // The release then pushes the move as the second step, and both steps undo and redo in
        // order afterwards.
        QCOMPARE(undo->count(), 2);

        trigger("Undo");
        QCOMPARE(box->pos(), QPointF(0, 0));
        trigger("Undo");
        QVERIFY(annotations().isEmpty());
        trigger("Redo");
        trigger("Redo");
        QCOMPARE(annotations().size(), 1);
        // After the double redo the box is back at its moved position, over 25 units to the right.
        QVERIFY(box->pos().x() > 25);
    }

    // An item that leaves the scene while selected (a blur box drawn and
    // undone, a text emptied) comes back unselected: with another item
    // selected meanwhile, Delete removes that one alone.
    void anItemThatLeftComesBackUnselected_data()
    {
        QTest::addColumn<QString>("leaver");
        QTest::newRow("blur box, undone and redone") << "blur";
        QTest::newRow("emptied text, brought back") << "text";
    }

    void anItemThatLeftComesBackUnselected()
    {
        QFETCH(QString, leaver);
        trigger("Square");
        // The square sits in the lower right, away from the blur at the top left and the text at
        // (60,60), so a click on one never hits another.
        drag(QPointF(250, 150), QPointF(350, 250));
        QGraphicsItem* square = annotations().first();
        QGraphicsItem* other = nullptr;
        if (leaver == "blur") {
            trigger("Blur");
            drag(QPointF(40, 40), QPointF(140, 110));
            other = annotations().last();
            QVERIFY(other->isSelected());
            // The freshly drawn blur is selected; undoing its draw takes it off the scene while it
            // is still selected.
            trigger("Undo");
        } else {
            trigger("Text");
            // A click with the Text tool opens a new text for editing at that point.
            QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(60, 60)));
            auto* text = A::text(window.get())->editingText();
            QVERIFY(text);
            text->setPlainText(QStringLiteral("note"));
            // Escape ends the edit and commits "note" as an annotation.
            QTest::keyClick(A::view(window.get()), Qt::Key_Escape);
            const QPointF middle = A::doc(window.get())->itemSceneBox(text).center();
            // A click in the middle of the committed text with the Text tool reopens that same
            // text for editing and selects it.
            QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(middle));
            QCOMPARE(A::text(window.get())->editingText(), text);
            QVERIFY(text->isSelected());
            // Emptied and then ended, the text leaves the scene while selected, the second way of
            // leaving.
            text->setPlainText(QString());
            QTest::keyClick(A::view(window.get()), Qt::Key_Escape);
            other = text;
        }
        QCOMPARE(annotations(), QList<QGraphicsItem*>{square});
        QVERIFY(!other->isSelected());

        trigger("Select");
        // (300,200) is inside the square, selecting it in place of whatever was selected before.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(300, 200)));
        QVERIFY(square->isSelected());
        // The blur returns by redoing its draw; the text returns by undoing the step that emptied
        // it.
        trigger(leaver == "blur" ? "Redo" : "Undo");
        QCOMPARE(annotations().size(), 2);
        // Only the square is selected, even though the returning item was selected when it left.
        QCOMPARE(A::scene(window.get())->selectedItems(), QList<QGraphicsItem*>{square});

        A::view(window.get())->setFocus();
        QTest::keyClick(A::view(window.get()), Qt::Key_Delete);
        QCOMPARE(annotations(), QList<QGraphicsItem*>{other});
    }

    // A red box under a blue arrow, deleted and brought back, lies under the
    // arrow again: the exported pixel on the arrow stays blue.
    void undoPutsAnItemBackWhereItWasStacked()
    {
        trigger("Square");
        // The box is drawn first so it lies under the arrow; the arrow turns blue while the box
        // keeps the starting red.
        drag(QPointF(50, 100), QPointF(250, 200));
        QGraphicsItem* box = annotations().first();
        trigger("Arrow");
        drag(QPointF(100, 150), QPointF(300, 150));
        // The colour applies to the arrow just drawn, as the following check shows.
        trigger("Blue");
        QGraphicsItem* arrow = annotations().last();
        QCOMPARE(itemColor(arrow), QColor(0x007AFF));
        // (150,150) lies both inside the box and on the arrow's shaft, so the exported pixel shows
        // whichever is on top.
        const QColor onArrow = window->exportedImage().pixelColor(150, 150);
        QCOMPARE(onArrow, QColor(0x007AFF));

        trigger("Select");
        // (70,120) is inside the box but clear of the arrow, which runs along y 150.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(70, 120)));
        QVERIFY(box->isSelected());
        A::view(window.get())->setFocus();
        QTest::keyClick(A::view(window.get()), Qt::Key_Delete);
        QCOMPARE(annotations(), QList<QGraphicsItem*>{arrow});

        trigger("Undo");
        QCOMPARE(annotations(), (QList<QGraphicsItem*>{box, arrow}));
        // The restored box must again be under the arrow, so the pixel is still blue; a redo and
        // another undo then check that the order survives a second round trip.
        QCOMPARE(window->exportedImage().pixelColor(150, 150), onArrow);
        trigger("Redo");
        trigger("Undo");
        QCOMPARE(annotations(), (QList<QGraphicsItem*>{box, arrow}));
    }

    // An end dragged onto the other stops short of it: the arrow or line stays
    // long enough to see and to click, and the drag is one undo step.
    void anArrowOrLineKeepsAMinimumLength_data()
    {
        QTest::addColumn<QString>("action");
        // shortBy 0 drops one end exactly on the other; 3 stops it just short, still inside the
        // minimum length.
        QTest::addColumn<double>("shortBy"); // where the drag stops, from the other end
        QTest::newRow("arrow") << "Arrow" << 0.0;
        QTest::newRow("line") << "Line" << 0.0;
        QTest::newRow("arrow stopped 3 px short of the other end") << "Arrow" << 3.0;
        QTest::newRow("line stopped 3 px short of the other end") << "Line" << 3.0;
    }

    void anArrowOrLineKeepsAMinimumLength()
    {
        QFETCH(QString, action);
        QFETCH(double, shortBy);
        trigger(action);
        drag(QPointF(100, 100), QPointF(200, 100));
        QGraphicsItem* item = annotations().first();
        // Recomputed on each call, so later checks see the ends after the edit and after undo.
        const auto ends = [item] { return QLineF(item->mapToScene(annotateP1(item)), item->mapToScene(annotateP2(item))); };
        const QLineF drawn = ends();

        trigger("Select");
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(drawn.center()));
        QVERIFY(item->isSelected());
        // The p2 end is dragged onto p1 plus shortBy, over eight moves.
        dragView(vp(drawn.p2()), vp(drawn.p1() + QPointF(shortBy, 0)), 8);
        QVERIFY2(ends().length() >= 8, qPrintable(QString::number(ends().length())));
        // The draw and the end drag make two steps; the drag is not split by its eight moves.
        QCOMPARE(A::undoStack(window.get())->count(), 2);
        // The bounding box in scene units is also at least 8 wide, so the item still shows.
        const QRectF shown = item->mapRectToScene(item->boundingRect());
        QVERIFY(shown.width() >= 8);

        // (350,250) is empty shot and clears the selection; the click on the shortened item's
        // centre then selects it again.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(350, 250)));
        QVERIFY(!item->isSelected());
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(ends().center()));
        QVERIFY(item->isSelected());

        trigger("Undo");
        // Undo gives back exactly the ends from before the drag.
        QCOMPARE(ends(), drawn);
    }

    void backspaceDeletesLikeDelete()
    {
        trigger("Line");
        drag(QPointF(100, 100), QPointF(200, 160));
        // Selected through the test accessor, not by a click, so the tool stays Line.
        A::selectAnnotation(window.get(), annotations().first());
        QTest::keyClick(A::view(window.get()), Qt::Key_Backspace);
        QVERIFY(annotations().isEmpty());
        // The draw and the delete: Backspace removes the line as one step, just as Delete does.
        QCOMPARE(A::undoStack(window.get())->count(), 2);
        A::undoStack(window.get())->undo();
        QCOMPARE(annotations().size(), 1);
    }

    void deleteGoesNowhereWhileAnotherWidgetHasFocus()
    {
        trigger("Square");
        drag(QPointF(100, 100), QPointF(200, 160));
        QGraphicsItem* box = annotations().first();
        A::selectAnnotation(window.get(), box);
        // A child line edit of the editor takes the focus, so the key goes to it rather than to
        // the canvas.
        auto* other = new QLineEdit(window.get());
        other->show();
        other->setFocus();
        QTest::keyClick(other, Qt::Key_Delete);
        QCOMPARE(annotations().size(), 1);
        QCOMPARE(A::undoStack(window.get())->count(), 1);
    }

    void onlyPressesTheCanvasPassesOnReachTheItems()
    {
        // The probe covers the whole 400 by 300 shot and sits at z 10 above it, so any press on
        // the shot that the scene received would reach the probe first.
        auto* probe = new PressProbe(QRectF(0, 0, 400, 300));
        probe->setZValue(10);
        A::scene(window.get())->addItem(probe);
        for (const char* tool : {"Select", "Square"}) {
            trigger(tool);
            // A click with Select and a click with Square must both be handled by the editor and
            // not reach the probe.
            QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(200, 150)));
            QCOMPARE(probe->presses, 0);
        }
        // Another button starts nothing and reaches nothing: the scene would
        // clear the selection and the keyboard focus.
        for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            QTest::mouseClick(viewport(), button, Qt::NoModifier, vp(QPointF(200, 150)));
            QCOMPARE(probe->presses, 0);
        }
    }

    void pressInsideABoxStartsANewOne()
    {
        trigger("Square");
        drag(QPointF(50, 50), QPointF(250, 200));
        // The second drag starts inside the first box, yet it draws a second box rather than
        // moving or selecting the first.
        drag(QPointF(100, 100), QPointF(150, 150));
        QCOMPARE(annotations().size(), 2);
        QCOMPARE(A::undoStack(window.get())->count(), 2);
    }

    void arrowPressOffTheShotActsAsSelect()
    {
        trigger("Arrow");
        // With no background padding the editable rect equals the shot, 400 by 300.
        const QRectF edit = A::editRect(window.get());
        QCOMPARE(edit, QRectF(0, 0, 400, 300));
        const QPoint outside = vp(QPointF(-20, 100));
        // The press point at x -20 is off the shot but still inside the viewport, so the view
        // receives it.
        QVERIFY(viewport()->rect().contains(outside));
        // A drag from off the shot into it switches to Select and draws nothing.
        dragView(outside, vp(QPointF(150, 150)));
        QCOMPARE(A::tool(window.get()), AnnotateTool::Select);
        QVERIFY(annotations().isEmpty());
    }

    void stepsAreNumberedInOrderAndKeepTheirSequence()
    {
        trigger("Steps");
        drag(QPointF(20, 20), QPointF(80, 80));
        drag(QPointF(120, 20), QPointF(180, 80));
        drag(QPointF(220, 20), QPointF(280, 80));
        // Three Steps boxes advance the counter from 1 to 4.
        QCOMPARE(A::nextStepSeq(window.get()), 4);
        // Gathers badge numbers box by box, in annotation order.
        const auto numbers = [this] {
            QList<int> out;
            for (QGraphicsItem* box : annotations()) {
                for (QGraphicsItem* child : box->childItems()) {
                    if (child->type() == StepBadgeItem::Type)
                        out << static_cast<StepBadgeItem*>(child)->number();
                }
            }
            return out;
        };
        QCOMPARE(numbers(), (QList<int>{1, 2, 3}));

        trigger("Select");
        // (150,50) is inside the middle box, the one numbered 2.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(150, 50)));
        QTest::keyClick(A::view(window.get()), Qt::Key_Delete);
        // After step 2 is deleted, the remaining badges read 1 and 2, so the old 3 is renumbered.
        QCOMPARE(numbers(), (QList<int>{1, 2}));

        trigger("Steps");
        drag(QPointF(120, 150), QPointF(180, 220));
        // The counter does not go back on a delete: it was 4 and the new box moves it to 5, while
        // the badges read 1, 2, 3 again.
        QCOMPARE(A::nextStepSeq(window.get()), 5);
        QCOMPARE(numbers(), (QList<int>{1, 2, 3}));
    }

    void backgroundPaddingTakesHighlightsButNotBlur()
    {
        // Preset 2 adds padding around the shot, which widens the edit rect beyond x -40.
        A::setBackgroundPreset(window.get(), 2);
        QCoreApplication::processEvents();
        const QRectF edit = A::editRect(window.get());
        QVERIFY(edit.left() < -40);

        trigger("Square");
        drag(QPointF(-30, -30), QPointF(60, 60));
        QCOMPARE(annotations().size(), 1);
        auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(annotations().first());
        // A highlight may start on the padding, keeping its negative left edge.
        QVERIFY(rect->rect().left() < -20);

        trigger("Blur");
        drag(QPointF(-40, 100), QPointF(-10, 150)); // wholly on the padding
        // A blur wholly on the padding adds neither an item nor a step.
        QCOMPARE(annotations().size(), 1);
        QCOMPARE(A::undoStack(window.get())->count(), 1);

        drag(QPointF(-40, 100), QPointF(40, 150)); // cut to the shot
        QCOMPARE(annotations().size(), 2);
        auto* blur = qgraphicsitem_cast<QGraphicsPixmapItem*>(annotations().last());
        QVERIFY(blur);
        // A blur partly on the padding is cut to the shot, so it starts at x 0.
        QCOMPARE(blur->pos().x(), 0.0);
    }

    // A slider drag is one undo step that restores the value from before it;
    // wheel steps (changes with no drag open) are steps of their own.
    void strokeSliderDragIsOneStepWheelStepsAreSeparate()
    {
        trigger("Square");
        drag(QPointF(100, 100), QPointF(200, 160));
        auto* box = annotations().first();
        QSlider* stroke = slider("Stroke");
        QVERIFY(stroke->isVisible());
        QUndoStack* undo = A::undoStack(window.get());
        // The box starts at width 2, as the fourth undo shows; the three values form one step.
        dragSlider(stroke, {3, 5, 9});
        QCOMPARE(highlightStrokeWidth(box), 9);
        QCOMPARE(undo->count(), 2);
        // A second drag is a step of its own.
        dragSlider(stroke, {10, 11});
        QCOMPARE(undo->count(), 3);
        stroke->setValue(12);
        stroke->setValue(13);
        // Two value changes with no drag open push two steps, five in all.
        QCOMPARE(undo->count(), 5);
        undo->undo();
        undo->undo();
        undo->undo();
        // Three undos take back 13, 12 and the 10-to-11 drag, leaving the 9 of the first drag; the
        // fourth undo restores the 2 from before it.
        QCOMPARE(highlightStrokeWidth(box), 9);
        undo->undo();
        QCOMPARE(highlightStrokeWidth(box), 2);
        // The next box gets the slider's value whatever happened to the old one.
        drag(QPointF(20, 20), QPointF(80, 80));
        // Undo changed the box, not the slider, which still reads 13.
        QCOMPARE(highlightStrokeWidth(annotations().last()), 13);
    }

    void fillSliderPercentToAlpha_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("alpha");
        QTest::newRow("0") << 0 << 0;
        // The table matches percent times 255 over 100, rounded: 31 gives 79.05, so 79; 50 gives
        // 127.5, so 128; 100 gives 255.
        QTest::newRow("31") << 31 << 79;
        QTest::newRow("50") << 50 << 128;
        QTest::newRow("100") << 100 << 255;
    }

    void fillSliderPercentToAlpha()
    {
        QFETCH(int, percent);
        QFETCH(int, alpha);
        trigger("Square");
        drag(QPointF(100, 100), QPointF(200, 160));
        QSlider* fill = slider("Fill");
        // A new square starts with the fill slider at 31.
        QCOMPARE(fill->value(), 31);
        // The first value always differs from the target, so the final change fires even in the 50
        // row; in the 31 row the drag leaves 31 and comes back, and it still counts as one step.
        dragSlider(fill, {percent == 50 ? 49 : 50, percent});
        QCOMPARE(highlightFillAlpha(annotations().first()), alpha);
        QCOMPARE(A::undoStack(window.get())->count(), 2);
    }

    // Selecting a blur box shows its radius and makes it the next box's radius;
    // the slider then changes the selected box as one step.
    void blurRadiusSliderFollowsTheSelectedBox()
    {
        trigger("Blur");
        drag(QPointF(50, 50), QPointF(150, 120));
        QGraphicsItem* blur = annotations().first();
        QSlider* radius = slider("Blur");
        QVERIFY(radius->isVisible());
        // The new blur starts at radius 8; the drag makes it 12 in one step.
        dragSlider(radius, {10, 12});
        QCOMPARE(blurRadius(blur), 12);
        QCOMPARE(A::undoStack(window.get())->count(), 2);
        A::selectAnnotation(window.get(), nullptr);
        // With nothing selected and the Blur tool still on, the slider is hidden.
        QVERIFY(!radius->isVisible());
        drag(QPointF(200, 50), QPointF(300, 120));
        // The next blur drawn takes the radius last set, 12.
        QCOMPARE(blurRadius(annotations().last()), 12);
    }

    // Size and Outline show for an open edit, a selected text and a FillText box
    // with a caption; not for a Steps box or with nothing selected.
    void sizeAndOutlineVisibility()
    {
        QSlider* size = slider("Text size");
        QWidget* outline = outlineCheck();
        // Both widgets must be visible together; either one alone counts as hidden.
        const auto shown = [&] { return size->isVisible() && outline->isVisible(); };
        QVERIFY(!shown());

        trigger("Steps");
        drag(QPointF(20, 20), QPointF(80, 80));
        // A Steps box is a highlight, yet selecting it does not show them.
        A::selectAnnotation(window.get(), annotations().last());
        QVERIFY(!shown());

        trigger("Text");
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(150, 150)));
        AnnotateTextItem* draft = A::text(window.get())->editingText();
        QVERIFY(draft);
        QVERIFY(shown());
        draft->setPlainText(QStringLiteral("note"));
        // Switching to Select ends the open edit.
        trigger("Select");
        QVERIFY(!A::text(window.get())->editingText());
        A::selectAnnotation(window.get(), draft);
        QVERIFY(shown());
        draft->setTextSize(30);
        A::selectAnnotation(window.get(), nullptr);
        A::selectAnnotation(window.get(), draft);
        // The size set on the item itself is picked up when the text is selected again: the slider
        // reads the selected item.
        QCOMPARE(size->value(), 30);

        // A FillText box built by hand and added straight to the scene, with no undo step, to
        // check visibility alone.
        auto* box = new QGraphicsRectItem(200, 200, 100, 60);
        setAnnotateKind(box, AnnotateKind::Highlight);
        setHighlightStyle(box, HighlightStyle::FillText);
        A::scene(window.get())->addItem(box);
        A::selectAnnotation(window.get(), box);
        QVERIFY(!shown());
        (new AnnotateTextItem(QStringLiteral("caption")))->setParentItem(box);
        // With a text child as its caption, the same box now shows them.
        A::selectAnnotation(window.get(), box);
        QVERIFY(shown());
        A::selectAnnotation(window.get(), nullptr);
        QVERIFY(!shown());
    }

    // Colour, size and outline changes reach a new text at once with no step
    // of their own; its commit is the one step.
    void changesOnADraftTextAddNoStep()
    {
        trigger("Text");
        // A click with the Text tool opens a draft.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(150, 150)));
        AnnotateTextItem* draft = A::text(window.get())->editingText();
        QVERIFY(draft);
        draft->setPlainText(QStringLiteral("hello"));
        trigger("Blue");
        QCOMPARE(itemColor(draft), QColor(0x007AFF));
        dragSlider(slider("Text size"), {30, 32});
        QCOMPARE(draft->textSize(), 32);
        // Sets the outline checkbox to the opposite of the draft's state, so the change always
        // takes effect.
        static_cast<QCheckBox*>(outlineCheck())->setChecked(!draft->textOutline());
        QUndoStack* undo = A::undoStack(window.get());
        // The colour, size and outline changes on the draft pushed nothing.
        QCOMPARE(undo->count(), 0);
        trigger("Undo"); // ends the edit only
        QCOMPARE(undo->count(), 1);
        // After that first Undo the committed text is the only annotation.
        QCOMPARE(annotations(), QList<QGraphicsItem*>{draft});
        trigger("Undo");
        QVERIFY(annotations().isEmpty());
    }

    // A text with the outline on, drawn, resized, then undone away and freed
    // by the next step: nothing the canvas paints or hits afterwards may
    // reach it, wherever it lay.
    void aFreedTextIsGoneFromTheCanvas_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("undoMidDrag");
        // The rows differ in the tool active when the text is undone away and in whether the last
        // undo comes as Ctrl+Z in the middle of a drag.
        QTest::newRow("square") << "Square" << false;
        QTest::newRow("Ctrl+Z during the square's drag") << "Square" << true;
        QTest::newRow("Fill+text") << "Fill+text" << false;
    }

    void aFreedTextIsGoneFromTheCanvas()
    {
        QFETCH(QString, tool);
        QFETCH(bool, undoMidDrag);
        // Puts the stored text outline and size back to false and 18 when the test ends, however
        // it ends.
        const auto restore = qScopeGuard([] {
            LocalStore::setTextOutline(false);
            LocalStore::setTextSize(18);
        });
        // A bigger 500 by 360 shot replaces the one init made.
        window = std::make_unique<AnnotateWindow>(makeShot(500, 360), nullptr, nullptr);
        window->show();
        window->activateWindow(); // for its Ctrl+Z
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QGraphicsView* view = A::view(window.get());
        QUndoStack* undo = A::undoStack(window.get());
        const auto paint = [&] {
            viewport()->repaint();
            QCoreApplication::processEvents();
        };

        // Outline is turned on before the Text tool, so the new text is drawn with it.
        static_cast<QCheckBox*>(outlineCheck())->setChecked(true);
        trigger("Text");
        // A text drawn by dragging up and to the left, then typed into and committed with Escape.
        drag(QPointF(237, 117), QPointF(154, 158));
        QCoreApplication::processEvents(); // the text takes the keys
        QTest::keyClicks(viewport(), QStringLiteral("P1 p2"));
        QTest::keyClick(view, Qt::Key_Escape);
        paint();
        QCOMPARE(annotations().size(), 1);
        auto* text = static_cast<AnnotateTextItem*>(annotations().first());
        QCOMPARE(text->toPlainText(), QStringLiteral("P1 p2"));
        QVERIFY(text->textOutline());
        // The scene box of the text at its first size; big below is taken after the resize.
        const QRectF small = text->sceneBoundingRect();

        A::selectAnnotation(window.get(), text);
        // A single value, so the resize to 42 is one step.
        dragSlider(slider("Text size"), {42});
        QCOMPARE(text->textSize(), 42);
        paint();
        const QRectF big = text->sceneBoundingRect();

        if (tool == QLatin1String("Fill+text"))
            A::setHighlightStyleTool(window.get(), HighlightStyle::FillText);
        else
            trigger(tool);
        // Undoing the resize brings the text back to its small box.
        trigger("Undo");
        paint();
        QCOMPARE(text->sceneBoundingRect(), small);
        const QPoint from = vp(QPointF(214, 237));
        const QPoint to = vp(QPointF(150, 261));
        if (!undoMidDrag) {
            // Undoing the add takes the text off the scene; the next drag draws a new box.
            trigger("Undo");
            QVERIFY(annotations().isEmpty());
            paint();
            dragView(from, to);
        } else {
            // Here the add is undone by Ctrl+Z while the new box's drag is open, and the release
            // then commits the box.
            QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, from);
            QTest::mouseMove(viewport(), (from + to) / 2);
            paint();
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            paint();
            QTest::mouseMove(viewport(), to);
            QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, to);
        }
        // The new box's step dropped the undone add, and the text with it.
        QCOMPARE(undo->count(), 1);
        paint();
        // (200,130) lies where the text was; the click must not reach it.
        QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, vp(QPointF(200, 130)));
        paint();
        QCOMPARE(annotations().size(), 1);
        // The only item left is the new highlight box.
        QCOMPARE(annotateKind(annotations().first()), AnnotateKind::Highlight);
        for (const QRectF& box : {small, big}) {
            // Any text item still found over either old box must be a child, such as a FillText
            // caption, not a free text.
            for (QGraphicsItem* item : A::scene(window.get())->items(box))
                QVERIFY(item->type() != AnnotateTextItem::Type || item->parentItem());
        }
    }

    // The editor driven as a user drives it, from a seed: tools, drags, typing,
    // the size and stroke sliders, the outline switch, Delete, undo and redo
    // (also in the middle of a drag), the canvas painted after every step.
    // Nothing may crash; undoing everything gives the bare shot back, and
    // redoing gives the same items in the same places, both where the run
    // ended and at the end of the history.
    void seededGesturesUndoAndRedoWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        // Runs that end with steps of their own undone, so that redo goes
        // past where they ended.
        for (quint32 seed : {18u, 26u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void seededGesturesUndoAndRedoWhole()
    {
        QFETCH(quint32, seed);
        const auto restore = qScopeGuard([] {
            LocalStore::setTextOutline(false);
            LocalStore::setTextSize(18);
        });
        window = std::make_unique<AnnotateWindow>(makeShot(500, 360), nullptr, nullptr);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QGraphicsView* view = A::view(window.get());
        QUndoStack* undo = A::undoStack(window.get());
        QRandomGenerator random(seed);
        // Points run from -20 to 519 by -20 to 379 in scene units, reaching up to 20 units past
        // each side of the 500 by 360 shot.
        const auto point = [&] { return vp(QPointF(random.bounded(-20, 520), random.bounded(-20, 380))); };
        const auto paint = [&] {
            viewport()->repaint();
            QCoreApplication::processEvents();
        };
        // Fill+text has no action of its own and is set through the accessor.
        const QStringList tools{"Select", "Square", "Steps", "Arrow", "Line", "Blur", "Text", "Fill+text"};

        for (int step = 0; step < 120; ++step) {
            // Ten cases: a tool change, a drag (two cases), a typed text, a slider or outline
            // change, undo, redo, Ctrl+Z mid-drag, Delete, and a click for the rest.
            switch (random.bounded(10)) {
            case 0: {
                const QString tool = tools.at(random.bounded(int(tools.size())));
                if (tool == QLatin1String("Fill+text"))
                    A::setHighlightStyleTool(window.get(), HighlightStyle::FillText);
                else
                    trigger(tool);
                break;
            }
            case 1:
            case 2:
                // One to four intermediate moves.
                dragView(point(), point(), 1 + random.bounded(4));
                break;
            case 3:
                trigger("Text");
                dragView(point(), point(), 1 + random.bounded(2));
                QCoreApplication::processEvents(); // the text takes the keys
                QTest::keyClicks(viewport(), QStringLiteral("P1 p2"));
                // Half the texts are left open, so the next action meets an open edit.
                if (random.bounded(2))
                    QTest::keyClick(view, Qt::Key_Escape);
                break;
            case 4: {
                QSlider* s = slider(random.bounded(2) ? "Text size" : "Stroke");
                QWidget* outline = outlineCheck();
                // Two times in three a visible slider gets one random value across its full range,
                // bounded being exclusive at the top; otherwise the outline is toggled if it
                // shows.
                if (random.bounded(3) && s && s->isVisible())
                    dragSlider(s, {s->minimum() + random.bounded(s->maximum() - s->minimum() + 1)});
                else if (outline && outline->isVisible())
                    static_cast<QCheckBox*>(outline)->toggle();
                break;
            }
            case 5:
                trigger("Undo");
                break;
            case 6:
                trigger("Redo");
                break;
            case 7: {
                const QPoint from = point();
                const QPoint to = point();
                QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, from);
                QTest::mouseMove(viewport(), (from + to) / 2);
                paint();
                // Ctrl+Z goes through the window's shortcut, which is why the window was
                // activated.
                QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
                paint();
                QTest::mouseMove(viewport(), to);
                QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, to);
                break;
            }
            case 8:
                QTest::keyClick(view, Qt::Key_Delete);
                break;
            default:
                QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, point());
                break;
            }
            // Painting after every step makes a dangling item fail during the run, not only at the
            // end.
            paint();
        }
        QTest::keyClick(view, Qt::Key_Escape); // ends an open text as its own step
        paint();

        const auto itemsNow = [&] {
            QList<QPair<QGraphicsItem*, QRectF>> out;
            for (QGraphicsItem* item : annotations())
                out.append({item, item->sceneBoundingRect()});
            // Sorted by pointer so the comparison ignores stacking order; equal lists mean the
            // same item objects are back, each with the same scene box.
            std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            return out;
        };
        // Steps the run undid itself are still on the redo side: redoing them
        // goes past where the run ended.
        const auto done = itemsNow();
        // The index where the run ended, to redo back up to after everything is undone.
        const int doneIndex = undo->index();
        while (undo->canRedo()) {
            trigger("Redo");
            paint();
        }
        const auto whole = itemsNow();
        while (undo->canUndo()) {
            trigger("Undo");
            paint();
        }
        // Undoing every step leaves no annotation: the bare shot.
        QVERIFY(annotations().isEmpty());
        while (undo->index() < doneIndex) {
            trigger("Redo");
            paint();
        }
        // Redoing up to the run's end index must give exactly what the run ended with.
        QCOMPARE(itemsNow(), done);
        while (undo->canRedo()) {
            trigger("Redo");
            paint();
        }
        // Redoing the rest must match the state recorded at the end of the history.
        QCOMPARE(itemsNow(), whole);
    }

    void blurToggleReturnsToSelectAndShowsTheSidebarMeanwhile()
    {
        trigger("Blur");
        QCoreApplication::processEvents();
        // The Blur tool brings up the blur sidebar, which narrows the canvas.
        QVERIFY(A::blurSidebar(window.get())->isVisible());
        const int canvasWithSidebar = A::editorCanvasRect(window.get()).width();
        // Triggering Blur again turns it off and returns to Select.
        trigger("Blur");
        QCoreApplication::processEvents();
        QCOMPARE(A::tool(window.get()), AnnotateTool::Select);
        QVERIFY(!A::blurSidebar(window.get())->isVisible());
        // The canvas grows by 240 when the sidebar hides.
        QCOMPARE(A::editorCanvasRect(window.get()).width(), canvasWithSidebar + 240);
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test, with init and
// cleanup around each one.
QTEST_MAIN(TestAnnotateCanvas)
#include "test_annotate_canvas.moc"
