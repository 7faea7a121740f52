/*
 * Undo commands for committed text and geometry edits. Each command keeps a raw item pointer plus
 * the before and after values: undo writes the old values and redo the new ones. A command built
 * with a null item does nothing. Move and scale commands merge when they share an item and a
 * gesture number, so one drag becomes one undo step. End-point and blur-box commands go through
 * shared helpers, so an item's stored data stays in step with what it shows.
 */
#include "annotate/model/GeometryCommands.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ArrowLine.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"

#include <QDebug>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>

// Chooses by item type. A line item gets its QLineF set and then its end points stored. A path
// item has its arrow path rebuilt and stored through setArrowEndpoints. Any other type is left
// untouched apart from a warning.
void applyEndpoints(QGraphicsItem* item, const QPointF& p1, const QPointF& p2)
{
    if (!item) {
        qWarning() << "applyEndpoints: null item";
        return;
    }
    if (item->type() == AnnotateItemType::Line) {
        static_cast<QGraphicsLineItem*>(item)->setLine(QLineF(p1, p2));
        // setLine does not write the item data that annotateP1 and annotateP2 read, so the points
        // are stored separately.
        setAnnotateEndpoints(item, p1, p2);
        qInfo() << "applyEndpoints: line p1=" << p1 << "p2=" << p2;
        return;
    }
    if (item->type() == AnnotateItemType::Path) {
        setArrowEndpoints(static_cast<QGraphicsPathItem*>(item), p1, p2);
        qInfo() << "applyEndpoints: arrow p1=" << p1 << "p2=" << p2;
        return;
    }
    qWarning() << "applyEndpoints: unsupported type=" << item->type();
}

// --- text

ChangeTextCommand::ChangeTextCommand(QGraphicsTextItem* item, const QString& oldText, const QString& newText,
                                     QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldText(oldText)
    , newText(newText)
{
    // This label is the command's text on the undo stack, for example in undo and redo menu
    // entries.
    setText(QStringLiteral("Edit text"));
    qInfo() << "ChangeTextCommand: construct oldLen=" << oldText.size() << "newLen=" << newText.size();
}

ChangeTextCommand::~ChangeTextCommand() = default;

void ChangeTextCommand::undo()
{
    qInfo() << "ChangeTextCommand: undo";
    if (item)
        item->setPlainText(oldText);
}

void ChangeTextCommand::redo()
{
    qInfo() << "ChangeTextCommand: redo";
    if (item)
        item->setPlainText(newText);
}

// --- text width

ChangeTextWidthCommand::ChangeTextWidthCommand(QGraphicsTextItem* item, double oldWidth, double newWidth,
                                               QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldWidth(oldWidth)
    , newWidth(newWidth)
{
    setText(QStringLiteral("Resize text"));
    qInfo() << "ChangeTextWidthCommand: construct" << oldWidth << "->" << newWidth;
}

ChangeTextWidthCommand::~ChangeTextWidthCommand() = default;

void ChangeTextWidthCommand::undo()
{
    qInfo() << "ChangeTextWidthCommand: undo" << oldWidth;
    if (item)
        item->setTextWidth(oldWidth);
}

void ChangeTextWidthCommand::redo()
{
    qInfo() << "ChangeTextWidthCommand: redo" << newWidth;
    if (item)
        item->setTextWidth(newWidth);
}

// --- text box height

ChangeTextHeightCommand::ChangeTextHeightCommand(AnnotateTextItem* item, double oldHeight, double newHeight,
                                                 QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldHeight(oldHeight)
    , newHeight(newHeight)
{
    setText(QStringLiteral("Resize text"));
    qInfo() << "ChangeTextHeightCommand: construct" << oldHeight << "->" << newHeight;
}

ChangeTextHeightCommand::~ChangeTextHeightCommand() = default;

void ChangeTextHeightCommand::undo()
{
    qInfo() << "ChangeTextHeightCommand: undo" << oldHeight;
    // The stored value is the requested height, not the drawn one, so a 0 puts the box back to
    // following its text.
    if (item)
        item->restoreRequestedBoxHeight(oldHeight);
}

void ChangeTextHeightCommand::redo()
{
    qInfo() << "ChangeTextHeightCommand: redo" << newHeight;
    if (item)
        item->restoreRequestedBoxHeight(newHeight);
}

// --- position

ChangePhotoPosCommand::ChangePhotoPosCommand(QGraphicsItem* item, const QPointF& oldPos, const QPointF& newPos,
                                             int gesture, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldPos(oldPos)
    , newPos(newPos)
    , gesture(gesture)
{
    setText(QStringLiteral("Move annotation"));
    qInfo() << "ChangePhotoPosCommand: construct old=" << oldPos << "new=" << newPos << "gesture=" << gesture;
}

ChangePhotoPosCommand::~ChangePhotoPosCommand() = default;

void ChangePhotoPosCommand::undo()
{
    qInfo() << "ChangePhotoPosCommand: undo" << oldPos;
    if (item)
        item->setPos(oldPos);
}

void ChangePhotoPosCommand::redo()
{
    qInfo() << "ChangePhotoPosCommand: redo" << newPos;
    if (item)
        item->setPos(newPos);
}

// QUndoStack calls this only for a command with the same id that is pushed on top of this one.
bool ChangePhotoPosCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangePhotoPosCommand*>(other);
    // Two drags of the same item with different gesture numbers stay as separate undo steps.
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangePhotoPosCommand: merge rejected";
        return false;
    }
    // oldPos is kept, so moves A to B and then B to C, made in one gesture, undo straight back to
    // A.
    newPos = o->newPos;
    qInfo() << "ChangePhotoPosCommand: merge new=" << newPos << "gesture=" << gesture;
    return true;
}

// --- photo scale

ChangePhotoScaleCommand::ChangePhotoScaleCommand(QGraphicsItem* item, double oldScale, double newScale,
                                                 const QPointF& oldPos, const QPointF& newPos, int gesture,
                                                 QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldScale(oldScale)
    , newScale(newScale)
    , oldPos(oldPos)
    , newPos(newPos)
    , gesture(gesture)
{
    setText(QStringLiteral("Scale photo"));
    qInfo() << "ChangePhotoScaleCommand: construct old=" << oldScale << "new=" << newScale << "oldPos=" << oldPos
            << "newPos=" << newPos << "gesture=" << gesture;
}

ChangePhotoScaleCommand::~ChangePhotoScaleCommand() = default;

void ChangePhotoScaleCommand::undo()
{
    qInfo() << "ChangePhotoScaleCommand: undo scale=" << oldScale << "pos=" << oldPos;
    if (!item)
        return;
    // The position belongs to the scale, so the scale goes first.
    item->setScale(oldScale);
    item->setPos(oldPos);
}

void ChangePhotoScaleCommand::redo()
{
    qInfo() << "ChangePhotoScaleCommand: redo scale=" << newScale << "pos=" << newPos;
    if (!item)
        return;
    // The scale is set before the position here as well, matching undo.
    item->setScale(newScale);
    item->setPos(newPos);
}

// Merges like the move command, taking both the newer scale and the newer position and keeping the
// first old pair.
bool ChangePhotoScaleCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangePhotoScaleCommand*>(other);
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangePhotoScaleCommand: merge rejected";
        return false;
    }
    newScale = o->newScale;
    newPos = o->newPos;
    qInfo() << "ChangePhotoScaleCommand: merge new=" << newScale << "newPos=" << newPos << "gesture=" << gesture;
    return true;
}

// --- rectangle

ChangeRectCommand::ChangeRectCommand(QGraphicsRectItem* item, const QRectF& oldRect, const QRectF& newRect,
                                     QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldRect(oldRect)
    , newRect(newRect)
{
    setText(QStringLiteral("Resize annotation"));
    qInfo() << "ChangeRectCommand: construct old=" << oldRect << "new=" << newRect;
}

ChangeRectCommand::~ChangeRectCommand() = default;

void ChangeRectCommand::undo()
{
    qInfo() << "ChangeRectCommand: undo" << oldRect;
    if (!item)
        return;
    item->setRect(oldRect);
    // The caption is re-laid out to the new rectangle. Step badges keep their positions.
    layoutHighlightChrome(item);
}

void ChangeRectCommand::redo()
{
    qInfo() << "ChangeRectCommand: redo" << newRect;
    if (!item)
        return;
    item->setRect(newRect);
    layoutHighlightChrome(item);
}

// --- end points

ChangeEndpointsCommand::ChangeEndpointsCommand(QGraphicsItem* item, const QPointF& oldP1, const QPointF& oldP2,
                                               const QPointF& newP1, const QPointF& newP2, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldP1(oldP1)
    , oldP2(oldP2)
    , newP1(newP1)
    , newP2(newP2)
{
    setText(QStringLiteral("Resize annotation"));
    qInfo() << "ChangeEndpointsCommand: construct old=" << oldP1 << oldP2 << "new=" << newP1 << newP2;
}

ChangeEndpointsCommand::~ChangeEndpointsCommand() = default;

void ChangeEndpointsCommand::undo()
{
    qInfo() << "ChangeEndpointsCommand: undo" << oldP1 << oldP2;
    // Goes through applyEndpoints, so undo and redo on an unsupported item type change nothing.
    applyEndpoints(item, oldP1, oldP2);
}

void ChangeEndpointsCommand::redo()
{
    qInfo() << "ChangeEndpointsCommand: redo" << newP1 << newP2;
    applyEndpoints(item, newP1, newP2);
}

// --- blur box

ChangeBlurBoxCommand::ChangeBlurBoxCommand(QGraphicsPixmapItem* item, const QPointF& oldPos, const QImage& oldSource,
                                           const QPointF& newPos, const QImage& newSource, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldPos(oldPos)
    , oldSource(oldSource)
    , newPos(newPos)
    , newSource(newSource)
{
    setText(QStringLiteral("Resize blur"));
    qInfo() << "ChangeBlurBoxCommand: construct oldPos=" << oldPos << "newPos=" << newPos
            << "oldSource=" << oldSource.size() << "newSource=" << newSource.size();
}

ChangeBlurBoxCommand::~ChangeBlurBoxCommand() = default;

void ChangeBlurBoxCommand::undo()
{
    qInfo() << "ChangeBlurBoxCommand: undo";
    apply(oldPos, oldSource);
}

void ChangeBlurBoxCommand::redo()
{
    qInfo() << "ChangeBlurBoxCommand: redo";
    apply(newPos, newSource);
}

// Shared by undo and redo: it moves the box, swaps its source patch, then re-blurs the patch.
void ChangeBlurBoxCommand::apply(const QPointF& pos, const QImage& source)
{
    if (!item) {
        qWarning() << "ChangeBlurBoxCommand: apply null item";
        return;
    }
    item->setPos(pos);
    // Must come before applyBlurRadius, which reads the patch back from item data. Without a patch
    // it only warns and leaves the pixmap unchanged.
    setBlurSource(item, source);
    // Re-blurred with the radius the box has now, not one remembered here.
    applyBlurRadius(item, blurRadius(item));
    qInfo() << "ChangeBlurBoxCommand: apply pos=" << pos << "source=" << source.size();
}
