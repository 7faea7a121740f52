// Select gestures: the body move of an annotation and its commit as one undo
// step. Resize handles are not built yet: nothing reports a handle, so every
// press on an annotation's body moves it.
#include "annotate/AnnotateWindow.h"

#include "annotate/EditorFuzzy.h"

#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/GeometryCommands.h"

#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QUndoStack>

#include <cmath>


double AnnotateWindow::selectHandleHalfScene() const
{
    // m11 is the view's horizontal scale, so 4 screen pixels become 4/m11 scene units. At zoom 2
    // that is 2.0. Without a view, or at a non-positive scale, it is 4.
    const double m11 = view ? view->transform().m11() : 0.0;
    return m11 > 0.0 ? 4.0 / m11 : 4.0;
}

bool AnnotateWindow::hitsScenePoint(const QPointF& target, const QPointF& pos) const
{
    const double m11 = view ? view->transform().m11() : 0.0;
    // Adds one screen pixel of slack. At zoom 1, half = 4 + 1 = 5, giving a 10x10 box centred on
    // target.
    const double pad = m11 > 0.0 ? 1.0 / m11 : 1.0;
    const double half = selectHandleHalfScene() + pad;
    return QRectF(target - QPointF(half, half), QSizeF(2 * half, 2 * half)).contains(pos);
}

bool AnnotateWindow::hitsSceneEdge(const QPointF&, const QPointF&, const QPointF&) const
{
    return false;
}

SelectHandle AnnotateWindow::hitSelectHandle(QGraphicsItem*, const QPointF&) const
{
    return SelectHandle::None;
}

bool AnnotateWindow::tryStartHandleGesture(QGraphicsItem* item, const QPointF& pos)
{
    if (!item) {
        qInfo() << "AnnotateWindow: tryStartHandleGesture null item pos=" << pos;
        return false;
    }
    return hitSelectHandle(item, pos) != SelectHandle::None;
}

void AnnotateWindow::recordGestureStart(QGraphicsItem* item, const QPointF& pos, SelectHandle handle)
{
    // Snapshots the item's state before the gesture, so commit can compare against it and an undo
    // step can restore it.
    gestureItem = item;
    gestureHandle = handle;
    gesturePressPos = pos;
    gestureOldPos = item->pos();
    gestureMoved = false;
    // Only rect items set gestureOldRect here; text items overwrite it below with their scene
    // rect. Other items keep the value from an earlier gesture.
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
        gestureOldRect = rect->rect();
    gestureOldP1 = annotateP1(item);
    gestureOldP2 = annotateP2(item);
    if (auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item)) {
        gestureOldBlurPos = pixmap->pos();
        gestureOldBlurSource = pixmap->data(ItemKeyBlurSource).value<QImage>();
    }
    if (item->type() == AnnotateTextItem::Type) {
        auto* text = static_cast<AnnotateTextItem*>(item);
        // A negative textWidth means no fixed width, so the current bounding width is recorded
        // instead.
        gestureOldWidth = text->textWidth() < 0 ? text->boundingRect().width() : text->textWidth();
        gestureOldHeight = text->boxHeight();
        gestureOldRect = text->mapRectToScene(text->boundingRect());
    }
    qInfo() << "AnnotateWindow: gesture start kind=" << int(annotateKind(item)) << "handle=" << int(handle)
            << "wasSelected=" << wasSelected;
}

void AnnotateWindow::clampItemToShot(QGraphicsItem* item) const
{
    if (!item)
        return;
    // First shifts the box right or down to clear the left and top edges, then pulls it back by
    // any overflow past the right or bottom. For an oversized box the right and bottom win: with e
    // spanning 0..100 and a box 120 wide at 0, dx = -20.
    const QRectF e = editRect();
    QRectF b = itemSceneBox(item);
    QPointF q = item->pos();
    double dx = 0.0;
    double dy = 0.0;
    if (b.left() < e.left())
        dx = e.left() - b.left();
    if (b.top() < e.top())
        dy = e.top() - b.top();
    b.translate(dx, dy);
    const double overRight = (b.left() + b.width()) - (e.left() + e.width());
    if (overRight > 0)
        dx -= overRight;
    const double overBottom = (b.top() + b.height()) - (e.top() + e.height());
    if (overBottom > 0)
        dy -= overBottom;
    // Only the position changes, so the clamp holds for any item whose scene box moves with pos.
    q += QPointF(dx, dy);
    item->setPos(q);
}

void AnnotateWindow::applySelectMove(const QPointF& pos)
{
    if (!gestureItem) {
        qWarning() << "AnnotateWindow: applySelectMove no item";
        return;
    }
    // Recomputed from the press point each time, not added step by step, so small moves do not
    // build up error before the clamp.
    gestureItem->setPos(gestureOldPos + (pos - gesturePressPos));
    clampItemToShot(gestureItem);
}

void AnnotateWindow::applySelectResize(const QPointF& pos)
{
    qWarning() << "AnnotateWindow: applySelectResize not available yet pos=" << pos;
}

void AnnotateWindow::applyBlurSceneRect(QGraphicsPixmapItem* item, const QRectF& sceneRect)
{
    qWarning() << "AnnotateWindow: applyBlurSceneRect not available yet item=" << (item != nullptr)
               << "rect=" << sceneRect;
}

void AnnotateWindow::applyPhotoScaleFromHandle(AnnotatePhotoItem* photo, const QPointF& pos)
{
    qWarning() << "AnnotateWindow: applyPhotoScaleFromHandle not available yet photo=" << (photo != nullptr)
               << "pos=" << pos;
}

void AnnotateWindow::commitSelectGesture()
{
    if (!gestureItem)
        return;
    qInfo() << "AnnotateWindow: commitSelectGesture kind=" << int(gestureHandle) << "didMove=" << gestureMoved
            << "wasSelected=" << wasSelected;

    // Only a Move drag is recorded. A drag that ends within editorFuzzyEqual of where it began
    // adds no undo step.
    if (gestureMoved) {
        if (gestureHandle == SelectHandle::Move) {
            const QPointF now = gestureItem->pos();
            if (!editorFuzzyEqual(now, gestureOldPos)) {
                // moveGesture rises on each committed move, giving every command its own number.
                moveGesture += 1;
                undoStack->push(new ChangePhotoPosCommand(gestureItem, gestureOldPos, now, moveGesture));
                qInfo() << "AnnotateWindow: select move committed from=" << gestureOldPos << "to=" << now;
            }
        }
    } else if (wasSelected) {
        if (gestureItem->type() == AnnotateTextItem::Type) {
            qInfo() << "AnnotateWindow: select second click edits text";
            beginEditText(static_cast<AnnotateTextItem*>(gestureItem), false, gesturePressPos);
        } else if (gestureItem->type() == QGraphicsRectItem::Type) {
            const QList<QGraphicsItem*> children = gestureItem->childItems();
            for (QGraphicsItem* child : children) {
                if (child->type() == AnnotateTextItem::Type) {
                    qInfo() << "AnnotateWindow: select second click edits fill+text caption";
                    // Records the owning rect before editing of its caption begins.
                    fillTextRect = static_cast<QGraphicsRectItem*>(gestureItem);
                    beginEditText(static_cast<AnnotateTextItem*>(child), false, gesturePressPos);
                    break;
                }
            }
        }
    }

    // The gesture state is cleared on every commit, so the next press starts fresh, and the
    // viewport repaints.
    gestureHandle = SelectHandle::None;
    gestureMoved = false;
    wasSelected = false;
    gestureItem = nullptr;
    if (view)
        view->viewport()->update();
}

void AnnotateWindow::paintSelectHandles(QPainter*) const
{
    // No handles to show until they can be dragged; the selected item shows
    // the scene's own selection outline meanwhile.
}
