// Select gestures of canvas input: the body move of an annotation and its
// commit as one undo step. Resize handles are not built yet: nothing reports
// a handle, so every press on an annotation's body moves it.
#include "annotate/CanvasInput.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorFuzzy.h"
#include "annotate/TextEditing.h"

#include "annotate/model/AnnotatePhotoItem.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/GeometryCommands.h"

#include <QDebug>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QUndoStack>

double CanvasInput::selectHandleHalfScene() const
{
    return 4.0 / viewScale();
}

bool CanvasInput::hitsScenePoint(const QPointF& target, const QPointF& pos) const
{
    const double pad = 1.0 / viewScale();
    const double half = selectHandleHalfScene() + pad;
    return QRectF(target - QPointF(half, half), QSizeF(2 * half, 2 * half)).contains(pos);
}

bool CanvasInput::hitsSceneEdge(const QPointF&, const QPointF&, const QPointF&) const
{
    return false;
}

SelectHandle CanvasInput::hitSelectHandle(QGraphicsItem*, const QPointF&) const
{
    return SelectHandle::None;
}

bool CanvasInput::tryStartHandleGesture(QGraphicsItem* item, const QPointF& pos)
{
    if (!item) {
        qInfo() << "AnnotateWindow: tryStartHandleGesture null item pos=" << pos;
        return false;
    }
    return hitSelectHandle(item, pos) != SelectHandle::None;
}

void CanvasInput::recordGestureStart(QGraphicsItem* item, const QPointF& pos, SelectHandle handle)
{
    m_gestureItem = item;
    m_gestureHandle = handle;
    m_gesturePressPos = pos;
    m_gestureOldPos = item->pos();
    m_gestureMoved = false;
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item))
        m_gestureOldRect = rect->rect();
    m_gestureOldP1 = annotateP1(item);
    m_gestureOldP2 = annotateP2(item);
    if (auto* pixmap = qgraphicsitem_cast<QGraphicsPixmapItem*>(item)) {
        m_gestureOldBlurPos = pixmap->pos();
        m_gestureOldBlurSource = pixmap->data(ItemKeyBlurSource).value<QImage>();
    }
    if (item->type() == AnnotateTextItem::Type) {
        auto* text = static_cast<AnnotateTextItem*>(item);
        m_gestureOldWidth = text->textWidth() < 0 ? text->boundingRect().width() : text->textWidth();
        m_gestureOldHeight = text->boxHeight();
        m_gestureOldRect = text->mapRectToScene(text->boundingRect());
    }
    qInfo() << "AnnotateWindow: gesture start kind=" << int(annotateKind(item)) << "handle=" << int(handle)
            << "wasSelected=" << m_wasSelected;
}

void CanvasInput::clampItemToShot(QGraphicsItem* item) const
{
    if (!item)
        return;
    const QRectF e = m_doc->editRect();
    QRectF b = m_doc->itemSceneBox(item);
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
    q += QPointF(dx, dy);
    item->setPos(q);
}

void CanvasInput::applySelectMove(const QPointF& pos)
{
    if (!m_gestureItem) {
        qWarning() << "AnnotateWindow: applySelectMove no item";
        return;
    }
    m_gestureItem->setPos(m_gestureOldPos + (pos - m_gesturePressPos));
    clampItemToShot(m_gestureItem);
}

void CanvasInput::applySelectResize(const QPointF& pos)
{
    qWarning() << "AnnotateWindow: applySelectResize not available yet pos=" << pos;
}

void CanvasInput::applyBlurSceneRect(QGraphicsPixmapItem* item, const QRectF& sceneRect)
{
    qWarning() << "AnnotateWindow: applyBlurSceneRect not available yet item=" << (item != nullptr)
               << "rect=" << sceneRect;
}

void CanvasInput::applyPhotoScaleFromHandle(AnnotatePhotoItem* photo, const QPointF& pos)
{
    qWarning() << "AnnotateWindow: applyPhotoScaleFromHandle not available yet photo=" << (photo != nullptr)
               << "pos=" << pos;
}

void CanvasInput::commitSelectGesture()
{
    if (!m_gestureItem)
        return;
    qInfo() << "AnnotateWindow: commitSelectGesture kind=" << int(m_gestureHandle) << "didMove=" << m_gestureMoved
            << "wasSelected=" << m_wasSelected;

    if (m_gestureMoved) {
        if (m_gestureHandle == SelectHandle::Move) {
            const QPointF now = m_gestureItem->pos();
            if (!editorFuzzyEqual(now, m_gestureOldPos)) {
                m_moveGesture += 1;
                m_doc->undoStack()->push(new ChangePhotoPosCommand(m_gestureItem, m_gestureOldPos, now, m_moveGesture));
                qInfo() << "AnnotateWindow: select move committed from=" << m_gestureOldPos << "to=" << now;
            }
        }
    } else if (m_wasSelected) {
        if (m_gestureItem->type() == AnnotateTextItem::Type) {
            qInfo() << "AnnotateWindow: select second click edits text";
            beginEditTextAt(static_cast<AnnotateTextItem*>(m_gestureItem), m_gesturePressPos);
        } else if (m_gestureItem->type() == QGraphicsRectItem::Type) {
            const QList<QGraphicsItem*> children = m_gestureItem->childItems();
            for (QGraphicsItem* child : children) {
                if (child->type() == AnnotateTextItem::Type) {
                    qInfo() << "AnnotateWindow: select second click edits fill+text caption";
                    m_text->beginEditText(static_cast<AnnotateTextItem*>(child), false, m_gesturePressPos,
                                          static_cast<QGraphicsRectItem*>(m_gestureItem));
                    break;
                }
            }
        }
    }

    m_gestureHandle = SelectHandle::None;
    m_gestureMoved = false;
    m_wasSelected = false;
    m_gestureItem = nullptr;
    emit repaintWanted();
}

void CanvasInput::paintSelectHandles(QPainter*) const
{
    // No handles to show until they can be dragged; the selected item shows
    // the scene's own selection outline meanwhile.
}
