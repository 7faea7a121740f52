// Text annotations edited in place. Typing texts is not built yet: the Text
// tool is disabled, so no edit is ever open and committing has nothing to do.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/AnnotateTextItem.h"

#include <QDebug>
#include <QGraphicsScene>

#include <algorithm>

// Walks the scene's items topmost first and tests only items of the text type against their
// bounding rectangle mapped to scene coordinates, so where text items overlap the one drawn on top
// wins; returns null when there is no scene or no text box contains the point.
AnnotateTextItem* AnnotateWindow::textItemAt(const QPointF& scenePos) const
{
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> items = scene->items(Qt::DescendingOrder);
    for (QGraphicsItem* item : items) {
        if (item->type() != AnnotateTextItem::Type)
            continue;
        const QRectF box = item->mapRectToScene(item->boundingRect());
        if (box.contains(scenePos)) {
            qInfo() << "AnnotateWindow: textItemAt hit box=" << box;
            return static_cast<AnnotateTextItem*>(item);
        }
    }
    qInfo() << "AnnotateWindow: textItemAt none at" << scenePos;
    return nullptr;
}

void AnnotateWindow::beginNewText(const QPointF& scenePos)
{
    qWarning() << "AnnotateWindow: text editing not available yet at" << scenePos;
}

void AnnotateWindow::beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos)
{
    qWarning() << "AnnotateWindow: text editing not available yet item=" << (item != nullptr) << "draft=" << draft
               << "at" << scenePos;
    fillTextRect = nullptr;
}

void AnnotateWindow::beginFillTextCaption(QGraphicsRectItem* box)
{
    qWarning() << "AnnotateWindow: caption editing not available yet box=" << (box != nullptr);
}

void AnnotateWindow::commitTextEdit()
{
    if (!editingText)
        return;
}

// Room from the item's scene x to the right edge of editRect, but never below the item's
// minTextWidth; a null item gets 40. Example: editRect left 0, width 800, item at x 650 gives 150,
// and a minTextWidth of 200 raises that to 200.
double AnnotateWindow::maxTextWidthOnShot(const AnnotateTextItem* item) const
{
    if (!item)
        return 40.0;
    const QRectF e = editRect();
    return std::max(item->minTextWidth(), e.left() + e.width() - item->scenePos().x());
}
