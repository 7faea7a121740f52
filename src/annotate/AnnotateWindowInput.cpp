// Canvas input: the press/move/release state machine that draws, selects and
// moves annotations, the canvas keys, hit tests and the edit rectangle.
#include "annotate/AnnotateWindow.h"

#include "annotate/EditorFuzzy.h"

#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/GeometryCommands.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/ItemCommands.h"
#include "annotate/model/ShotPhotoItem.h"

#include <QApplication>
#include <QDebug>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPen>
#include <QUndoStack>

#include <algorithm>

namespace {

QPen annotationLinePen(const QColor& color)
{
    // Every arrow and line is drawn 3 units wide with round caps and joins, whatever the stroke
    // setting.
    return QPen(QBrush(color), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPointF clampInto(const QRectF& r, const QPointF& p)
{
    // Clamps each axis to the rectangle, edges included, so a point past the right edge lands
    // exactly on left + width.
    return QPointF(std::clamp(p.x(), r.left(), r.left() + r.width()),
                   std::clamp(p.y(), r.top(), r.top() + r.height()));
}

Qt::CursorShape cursorForHandle(SelectHandle handle)
{
    switch (handle) {
    case SelectHandle::TopLeft:
    case SelectHandle::BottomRight:
        return Qt::SizeFDiagCursor;
    case SelectHandle::TopRight:
    case SelectHandle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case SelectHandle::Top:
    case SelectHandle::Bottom:
        return Qt::SizeVerCursor;
    case SelectHandle::Left:
    case SelectHandle::Right:
        return Qt::SizeHorCursor;
    default:
        // None and Move, and any other handle value, fall back to the text caret; viewMove uses
        // this only while a text box is being edited.
        return Qt::IBeamCursor;
    }
}

bool isDrawingTool(AnnotateTool tool)
{
    // Tools that create a draft by dragging; Select and Text never reach onSceneMoved's drafting
    // code.
    return tool == AnnotateTool::Highlight || tool == AnnotateTool::Arrow || tool == AnnotateTool::Line
        || tool == AnnotateTool::Blur;
}

} // namespace

QGraphicsPathItem* makeArrow(const QPointF& from, const QPointF& to, const QColor& color)
{
    // The new item is not added to any scene; the caller owns it and adds it.
    auto* item = new QGraphicsPathItem();
    setAnnotateKind(item, AnnotateKind::Arrow);
    item->setPen(annotationLinePen(color));
    item->setBrush(QBrush(color));
    setArrowEndpoints(item, from, to);
    qInfo() << "makeArrow: from=" << from << "to=" << to << "color=" << color;
    return item;
}

QGraphicsLineItem* makeLine(const QPointF& from, const QPointF& to, const QColor& color)
{
    auto* item = new QGraphicsLineItem(QLineF(from, to));
    setAnnotateKind(item, AnnotateKind::Line);
    item->setPen(annotationLinePen(color));
    // Stores the endpoints alongside the line geometry, through the same helper family
    // setArrowEndpoints belongs to.
    setAnnotateEndpoints(item, from, to);
    qInfo() << "makeLine: from=" << from << "to=" << to << "color=" << color;
    return item;
}

bool AnnotateWindow::isOnShot(const QPointF& p) const
{
    // With a background this accepts presses on the padding as well, since editRect is then the
    // whole canvas.
    return editRect().contains(p);
}

QPointF AnnotateWindow::clampToShot(const QPointF& p) const
{
    return clampInto(editRect(), p);
}

QRectF AnnotateWindow::clipDraftToShot(const QPointF& a, const QPointF& b) const
{
    // Normalizing first makes a drag in any direction yield a positive rectangle; the intersection
    // can be empty when the drag lies wholly outside.
    return QRectF(a, b).normalized().intersected(editRect());
}

// Priority for a left press: text-box handles, then the Select tool, then text editing and hits,
// photos, resize handles for the drawing tool's own kind, a new text box, and finally a draft;
// true is returned only for non-left presses, a press inside the edited text, and a new text box.
bool AnnotateWindow::viewPress(QMouseEvent* event, const QPointF& p)
{
    if (event->button() != Qt::LeftButton) {
        qInfo() << "AnnotateWindow: viewPress ignore non-left";
        return true;
    }
    // Presses are ignored while the photo overlay is in any phase other than Idle.
    if (photoPhase != PhotoPhase::Idle) {
        qInfo() << "AnnotateWindow: viewPress ignored during photo flash";
        return false;
    }
    if (pipSelected)
        setPhotoPipSelected(false);

    // Outside the editable area only existing items' handles are usable, so pending text is
    // committed and arrow, line and text fall back to Select.
    if (!isOnShot(p)) {
        qInfo() << "AnnotateWindow: press outside edit tool=" << int(tool) << "style=" << int(currentStyle) << "p=" << p
                << "editRect=" << editRect() << "shotRect=" << shotRect() << "bg=" << hasBackground();
        if (editingText)
            commitTextEdit();
        QGraphicsItem* selected = selectedAnnotation();
        const AnnotateKind selectedKind = annotateKind(selected);
        // Handles of a selected highlight or blur may lie outside the edit rectangle, so they are
        // tried before anything else.
        if ((selectedKind == AnnotateKind::Highlight || selectedKind == AnnotateKind::Blur)
            && tryStartHandleGesture(selected, p)) {
            drafting = false;
            return false;
        }
        if (tool == AnnotateTool::Arrow || tool == AnnotateTool::Line || tool == AnnotateTool::Text)
            setToolSelect();
    }

    // Handles of a text box win for every tool.
    AnnotateTextItem* text = editingText;
    // Handle candidates in order: the text being edited, else a selected text item, else a text
    // item under the point.
    if (!text) {
        QGraphicsItem* selected = selectedAnnotation();
        if (selected && selected->type() == AnnotateTextItem::Type)
            text = static_cast<AnnotateTextItem*>(selected);
        else
            text = textItemAt(p);
    }
    if (text && tryStartHandleGesture(text, p)) {
        drafting = false;
        viewOwnsMouse = false;
        return false;
    }

    if (tool == AnnotateTool::Select) {
        commitTextEdit();
        // The selected item's handles are tested before hit-testing, so a handle overlapping
        // another item resizes the selected one.
        if (QGraphicsItem* selected = selectedAnnotation(); selected && tryStartHandleGesture(selected, p)) {
            drafting = false;
            return false;
        }
        if (QGraphicsItem* q = annotationItemAt(p)) {
            // Recorded before selecting, since selectAnnotation makes every hit item selected.
            wasSelected = q->isSelected();
            selectAnnotation(q);
            if (tryStartHandleGesture(q, p)) {
                // a handle of the item just hit
            } else if (q->type() == AnnotatePhotoItem::Type) {
                startPhotoMove(q, p);
            } else {
                recordGestureStart(q, p, SelectHandle::Move);
            }
            drafting = false;
            return false;
        }
        // A press on empty canvas clears the selection and starts nothing.
        wasSelected = false;
        selectAnnotation(nullptr);
        drafting = false;
        return false;
    }

    if (editingText) {
        // A press inside the box being edited stays with the view, for the caret and text
        // selection; a press anywhere else commits the edit first.
        if (textItemAt(p) == editingText) {
            viewOwnsMouse = true;
            return true;
        }
        commitTextEdit();
    }
    if (AnnotateTextItem* hitText = textItemAt(p)) {
        QGraphicsItem* parent = hitText->parentItem();
        // A text item whose parent is a rect item is a fill caption, so editing it also tracks
        // that rect; any other text clears fillTextRect.
        fillTextRect = parent && parent->type() == QGraphicsRectItem::Type ? static_cast<QGraphicsRectItem*>(parent)
                                                                           : nullptr;
        beginEditText(hitText, false, p);
        viewOwnsMouse = false;
        return false;
    }
    if (QGraphicsItem* selected = selectedAnnotation();
        selected && selected->type() == AnnotatePhotoItem::Type && tryStartHandleGesture(selected, p)) {
        return false;
    }
    if (QGraphicsItem* photo = photoItemAt(p)) {
        commitTextEdit();
        if (!tryStartHandleGesture(photo, p))
            startPhotoMove(photo, p);
        return false;
    }
    // With the highlight or blur tool, a press on a handle of an item of that same kind resizes it
    // instead of starting a new rectangle, checking the selected item before the one under the
    // point.
    if (tool == AnnotateTool::Highlight || tool == AnnotateTool::Blur) {
        const AnnotateKind wanted = tool == AnnotateTool::Highlight ? AnnotateKind::Highlight : AnnotateKind::Blur;
        QGraphicsItem* selected = selectedAnnotation();
        bool resizing = selected && annotateKind(selected) == wanted && tryStartHandleGesture(selected, p);
        if (!resizing) {
            QGraphicsItem* hit = annotationItemAt(p);
            resizing = hit && annotateKind(hit) == wanted && tryStartHandleGesture(hit, p);
        }
        if (resizing) {
            drafting = false;
            return false;
        }
    }
    if (tool == AnnotateTool::Text) {
        beginNewText(p);
        viewOwnsMouse = true;
        return true;
    }
    // The draft item is created only by the first move of at least a point, so a plain click
    // leaves nothing behind.
    drafting = true;
    draftStart = p;
    draftItem = nullptr;
    qInfo() << "AnnotateWindow: press tool=" << int(tool) << p;
    return false;
}

void AnnotateWindow::startPhotoMove(QGraphicsItem* photo, const QPointF& p)
{
    // Each move gets a new gesture number, which goes into the ChangePhotoPosCommand pushed on
    // release.
    moveGesture += 1;
    photoMoveItem = photo;
    photoStartPos = photo->pos();
    photoPressPos = p;
    qInfo() << "AnnotateWindow: photo move start gesture=" << moveGesture << "pos=" << photoStartPos;
}

// Order mirrors the press: select gesture, photo scale, photo move, text editing, and only then
// the draft.
bool AnnotateWindow::viewMove(QMouseEvent*, const QPointF& p)
{
    if (gestureItem) {
        // Movement under 3 units is ignored until the gesture first moves, so a click does not
        // nudge the item; once it has moved, every move applies.
        if (!gestureMoved && QLineF(gesturePressPos, p).length() < 3.0) {
            qInfo() << "AnnotateWindow: select move ignore tiny dist=" << QLineF(gesturePressPos, p).length();
            return false;
        }
        gestureMoved = true;
        if (gestureHandle == SelectHandle::Move)
            applySelectMove(p);
        else
            applySelectResize(p);
        view->viewport()->update();
        return false;
    }
    if (photoScaleItem) {
        applyPhotoScaleFromHandle(static_cast<AnnotatePhotoItem*>(photoScaleItem), p);
        view->viewport()->update();
        return false;
    }
    if (photoMoveItem) {
        // The photo keeps its offset from the press point; only AnnotatePhotoItem instances are
        // clamped back inside the shot.
        photoMoveItem->setPos(photoStartPos + (p - photoPressPos));
        if (photoMoveItem->type() == AnnotatePhotoItem::Type)
            clampPhotoToShot(static_cast<AnnotatePhotoItem*>(photoMoveItem));
        qInfo() << "AnnotateWindow: photo move live" << photoMoveItem->pos();
        return false;
    }
    if (editingText) {
        const SelectHandle h = hitSelectHandle(editingText, p);
        view->viewport()->setCursor(cursorForHandle(h));
        // Over the body of the edited box the view's own handling decides, so a drag that began
        // inside it keeps selecting text.
        if (h == SelectHandle::None || h == SelectHandle::Move)
            return viewOwnsMouse;
        return false;
    }
    // The draft point is clamped into the edit rectangle, so dragging past the edge pins the draft
    // to it.
    onSceneMoved(clampToShot(p));
    return false;
}

void AnnotateWindow::onSceneMoved(const QPointF& p)
{
    if (!drafting || !isDrawingTool(tool))
        return;

    if (tool == AnnotateTool::Arrow || tool == AnnotateTool::Line) {
        // The start is clamped as well, since draftStart was taken from the raw press point.
        const QPointF from = clampToShot(draftStart);
        // Under one unit the previous draft is kept as it was, so a shaky click draws no
        // zero-length line.
        if (QLineF(from, p).length() < 1.0) {
            qInfo() << "AnnotateWindow: line clip too short tool=" << int(tool) << "from=" << from << "to=" << p;
            return;
        }
        // Lines and arrows are rebuilt on every move rather than edited in place.
        if (draftItem) {
            scene->removeItem(draftItem);
            delete draftItem;
            draftItem = nullptr;
        }
        if (tool == AnnotateTool::Arrow)
            draftItem = makeArrow(from, p, annotateColor);
        else
            draftItem = makeLine(from, p, annotateColor);
        scene->addItem(draftItem);
        return;
    }

    QRectF clip;
    // Highlights may cover the padding, but blurs are clipped to the shot itself, e.g. a drag from
    // (-50,-50) to (100,100) blurs only (0,0)-(100,100).
    if (tool == AnnotateTool::Highlight)
        clip = clipDraftToShot(draftStart, p);
    else
        clip = QRectF(draftStart, p).normalized().intersected(shotRect());

    auto* rectDraft = qgraphicsitem_cast<QGraphicsRectItem*>(draftItem);
    if (draftItem && !rectDraft) {
        // A line or arrow draft left over from a tool switch mid-drag.
        scene->removeItem(draftItem);
        delete draftItem;
        draftItem = nullptr;
    }
    // A clip thinner than one unit hides the draft instead of deleting it; onSceneReleased then
    // discards a draft that is still hidden.
    if (clip.width() < 1.0 || clip.height() < 1.0) {
        if (rectDraft)
            rectDraft->setVisible(false);
        return;
    }
    if (!rectDraft) {
        rectDraft = new QGraphicsRectItem();
        // A new highlight takes its style, stroke width and fill alpha from the current tool
        // settings; the color is applied to both kinds.
        if (tool == AnnotateTool::Highlight) {
            setAnnotateKind(rectDraft, AnnotateKind::Highlight);
            setHighlightStyle(rectDraft, currentHighlightStyle());
            setHighlightStrokeWidth(rectDraft, strokeWidth);
            setHighlightFillAlpha(rectDraft, fillAlpha);
        } else {
            setAnnotateKind(rectDraft, AnnotateKind::Blur);
        }
        applyItemColor(rectDraft, annotateColor);
        scene->addItem(rectDraft);
        draftItem = rectDraft;
        qInfo() << "AnnotateWindow: draft created tool=" << int(tool) << "clip=" << clip;
        // Run once, when the draft appears, so the stroke and fill controls match the new item.
        updateStrokeFillVisibility();
    }
    rectDraft->setVisible(true);
    rectDraft->setRect(clip);
}

bool AnnotateWindow::viewRelease(QMouseEvent*, const QPointF& p)
{
    if (gestureItem) {
        commitSelectGesture();
        return false;
    }
    if (photoScaleItem) {
        // The scale command is pushed only when scale or position actually changed, carrying both
        // the start and end values.
        auto* photo = static_cast<AnnotatePhotoItem*>(photoScaleItem);
        const double s = photo->photoScale();
        const QPointF q = photo->pos();
        if (!(editorFuzzyEqual(s, photoStartScale) && editorFuzzyEqual(q, photoStartPos)))
            undoStack->push(new ChangePhotoScaleCommand(photo, photoStartScale, s, photoStartPos, q, photoScaleGesture));
        qInfo() << "AnnotateWindow: photo scale commit scale=" << s << "pos=" << q;
        photoScaleItem = nullptr;
        photoScaleHandle = SelectHandle::None;
        return false;
    }
    if (photoMoveItem) {
        const QPointF q = photoMoveItem->pos();
        // A photo released where it started pushes no undo step.
        if (!editorFuzzyEqual(q, photoStartPos))
            undoStack->push(new ChangePhotoPosCommand(photoMoveItem, photoStartPos, q, moveGesture));
        qInfo() << "AnnotateWindow: photo move commit pos=" << q;
        photoMoveItem = nullptr;
        return false;
    }
    if (editingText) {
        // Reports whether the view owned this press-release pair and resets the flag for the next
        // one.
        const bool owned = viewOwnsMouse;
        viewOwnsMouse = false;
        return owned;
    }
    onSceneReleased(clampToShot(p));
    return false;
}

void AnnotateWindow::onSceneReleased(const QPointF& p)
{
    // The Text tool and presses that never produced a draft end here without adding anything.
    if (tool == AnnotateTool::Text || !draftItem) {
        drafting = false;
        qInfo() << "AnnotateWindow: release without draft";
        return;
    }

    QGraphicsItem* draft = draftItem;
    auto* rectDraft = qgraphicsitem_cast<QGraphicsRectItem*>(draft);

    if (annotateKind(draft) == AnnotateKind::Blur && rectDraft) {
        // The blur rectangle is rounded to whole pixels and clipped to the shot; the draft itself
        // is deleted and commitBlurRect builds the real item with the default radius as a manual
        // blur.
        const QRect r = rectDraft->rect().toRect().intersected(shotRect().toRect());
        scene->removeItem(draft);
        delete draft;
        draftItem = nullptr;
        commitBlurRect(r, defaultBlurRadius, SensitiveKind::Manual, true);
        drafting = false;
        return;
    }

    draftItem = nullptr;
    if (rectDraft) {
        // Clipped again here because the edit rectangle may differ from the one the draft was
        // clipped to while moving.
        const QRectF clip = rectDraft->rect().intersected(editRect());
        if (clip.width() < 1.0 || clip.height() < 1.0 || !rectDraft->isVisible()) {
            scene->removeItem(rectDraft);
            delete rectDraft;
            drafting = false;
            qInfo() << "AnnotateWindow: discard empty highlight clip=" << clip;
            return;
        }
        rectDraft->setRect(clip);
        rectDraft->setVisible(true);
    }

    // Arrow and line drafts have no rect item, so they always take the non-Steps branch.
    const bool steps = rectDraft && annotateKind(rectDraft) == AnnotateKind::Highlight
        && highlightStyle(rectDraft) == HighlightStyle::Steps;
    if (steps) {
        // The badge shows nextStepSeq, which advances only when a Steps highlight is committed.
        attachHighlightStepBadge(rectDraft, annotateColor, nextStepSeq, editRect(), p);
        applyAnnotateTextSize(rectDraft, textSize);
        applyAnnotateTextOutline(rectDraft, textOutline);
        placeHighlightStepBadge(rectDraft, editRect(), p);
        nextStepSeq += 1;
        qInfo() << "AnnotateWindow: highlight Steps seq assigned next=" << nextStepSeq;
    } else {
        // Every other item is taken out of the scene before AddItemCommand is pushed, while Steps
        // highlights stay in it.
        qInfo() << "AnnotateWindow: commit removed from scene before undo add kind=" << int(annotateKind(draft));
        scene->removeItem(draft);
    }
    undoStack->push(new AddItemCommand(scene, draft));
    drafting = false;
    qInfo() << "AnnotateWindow: committed item tool=" << int(tool) << "style=" << int(highlightStyle(draft));

    // A FillText highlight goes straight into caption editing once its add is on the undo stack.
    if (rectDraft && annotateKind(rectDraft) == AnnotateKind::Highlight
        && highlightStyle(rectDraft) == HighlightStyle::FillText)
        beginFillTextCaption(rectDraft);
}

bool AnnotateWindow::viewKeyPress(QKeyEvent* event)
{
    const int key = event->key();
    // While text is edited, delete keys are left unhandled so the text box receives them.
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        if (editingText)
            return false;
        QWidget* focus = QApplication::focusWidget();
        // Focus on any widget other than the view or its viewport keeps delete keys for that
        // widget.
        if (focus && focus != view && focus != view->viewport()) {
            qInfo() << "AnnotateWindow: delete skipped, focus=" << focus->metaObject()->className();
            return false;
        }
        qInfo() << "AnnotateWindow: delete key=" << key;
        deleteSelectedAnnotation();
        return true;
    }
    // Escape cancels a running photo cycle before it commits text; with neither, it is left
    // unhandled.
    if (key == Qt::Key_Escape) {
        if (photoCycle) {
            qInfo() << "AnnotateWindow: Escape cancels photo cycle";
            abortPhotoCycle(true, true);
            return true;
        }
        if (editingText) {
            qInfo() << "AnnotateWindow: Escape commits text";
            commitTextEdit();
            return true;
        }
    }
    return false;
}

void AnnotateWindow::deleteSelectedAnnotation()
{
    // Nothing is deleted mid-edit or mid-gesture, so no item vanishes under an active interaction.
    if (editingText || gestureItem) {
        qInfo() << "AnnotateWindow: delete skipped edit=" << (editingText != nullptr)
                << "gesture=" << (gestureItem != nullptr);
        return;
    }
    // With the photo pip selected, delete ends the photo cycle instead of removing an annotation.
    if (pipSelected && photoCycle) {
        qInfo() << "AnnotateWindow: delete turns off selected photo pip";
        abortPhotoCycle(true, true);
        return;
    }
    QGraphicsItem* a = selectedAnnotation();
    if (!a) {
        qInfo() << "AnnotateWindow: delete skipped, no selection";
        return;
    }
    qInfo() << "AnnotateWindow: delete selected kind=" << int(annotateKind(a));
    // Selection is cleared before removal; the removal is undoable through RemoveItemCommand.
    selectAnnotation(nullptr);
    undoStack->push(new RemoveItemCommand(scene, a));
}

QGraphicsItem* AnnotateWindow::annotationItemAt(const QPointF& p) const
{
    if (!scene)
        return nullptr;
    // Descending order puts the topmost item first, so the frontmost annotation wins.
    const QList<QGraphicsItem*> hits = scene->items(p, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    qInfo() << "AnnotateWindow: annotationItemAt hits=" << hits.size();
    for (QGraphicsItem* item : hits) {
        if (item == shotItem || item == backdrop || item == draftItem)
            continue;
        // A child resolves to its parent when the parent is an annotation, otherwise it is skipped
        // without checking the child's own kind; only one level of parent is followed.
        if (QGraphicsItem* parent = item->parentItem()) {
            if (annotateKind(parent) != AnnotateKind::None)
                return parent;
            continue;
        }
        if (annotateKind(item) != AnnotateKind::None)
            return item;
    }
    return nullptr;
}

void AnnotateWindow::selectAnnotation(QGraphicsItem* item)
{
    if (!scene) {
        qWarning() << "AnnotateWindow: selectAnnotation no scene";
        return;
    }
    scene->clearSelection();
    if (item) {
        item->setSelected(true);
        if (view) {
            view->setFocus(Qt::MouseFocusReason);
            view->viewport()->update();
        }
        qInfo() << "AnnotateWindow: selected kind=" << int(annotateKind(item));
    } else {
        if (view)
            view->viewport()->update();
        qInfo() << "AnnotateWindow: selection cleared";
    }
    updateStrokeFillVisibility();
}

QGraphicsItem* AnnotateWindow::lastAnnotationItem() const
{
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> items = scene->items(Qt::AscendingOrder);
    // Walking ascending order backwards also yields the topmost first; child items are skipped, so
    // only top-level annotations count.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QGraphicsItem* item = *it;
        if (item == shotItem || item == backdrop || item->parentItem())
            continue;
        if (annotateKind(item) != AnnotateKind::None)
            return item;
    }
    return nullptr;
}

QRectF AnnotateWindow::itemSceneBox(QGraphicsItem* item) const
{
    if (!item)
        return QRectF(0, 0, 0, 0);
    // Rect items report their rect without the pen width, unlike boundingRect, so highlights and
    // blurs measure their exact area.
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
        return rect->mapRectToScene(rect->rect());
    return item->mapRectToScene(item->boundingRect());
}
