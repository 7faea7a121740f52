/*
 * Undo commands that change one style property of one annotation: colour, highlight stroke width,
 * highlight fill alpha, blur radius, text size and text outline. Each constructor reads the item's
 * current value as the old one, so a command must be built before the item is changed. Redo
 * applies the new value and undo the old one through the model's setters; stroke and fill changes
 * are then redrawn through refreshHighlightLook. mergeWith takes a later command's new value and
 * keeps the first command's old value, so the steps of a single gesture make one undo step. Text
 * size and outline also keep the box height requested before the step and, from the first redo on,
 * the height requested after it.
 */
#include "annotate/model/PropertyCommands.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ItemColor.h"

#include <QDebug>
#include <QGraphicsRectItem>

namespace {

const char* boolText(bool on)
{
    return on ? "true" : "false";
}

// Any item that is not an AnnotateTextItem answers 0. For such items restoreRequestedBoxHeight
// does nothing either, so the stored heights have no effect.
double requestedBoxHeight(const QGraphicsItem* item)
{
    const auto* text = qgraphicsitem_cast<const AnnotateTextItem*>(item);
    return text ? text->requestedBoxHeight() : 0.0;
}

// A new size or outline may raise the height a box asked for; undo and redo
// put back the one from before or after the step exactly, 0 (the box follows
// its text) included, not raised to what the text needs at that moment.
void restoreRequestedBoxHeight(QGraphicsItem* item, double height)
{
    // qgraphicsitem_cast matches only AnnotateTextItem's type; every other item is left untouched.
    if (auto* text = qgraphicsitem_cast<AnnotateTextItem*>(item))
        text->restoreRequestedBoxHeight(height);
}

} // namespace

// Redraws the box with its current pen colour and style, so a stroke width or fill alpha just
// stored in the item's data takes effect. Anything that is not a highlight is logged and skipped.
void refreshHighlightLook(QGraphicsItem* item)
{
    if (!item || annotateKind(item) != AnnotateKind::Highlight) {
        qWarning() << "refreshHighlightLook: not a highlight";
        return;
    }
    // itemColor reads the pen colour, so the box keeps its colour while the rest of its look is
    // rebuilt.
    applyHighlightAppearance(dynamic_cast<QGraphicsRectItem*>(item), itemColor(item), highlightStyle(item));
}

// --- colour

ChangeColorCommand::ChangeColorCommand(QGraphicsItem* item, const QColor& newColor, int gesture,
                                       QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldColor(itemColor(item))
    , newColor(newColor)
    , gesture(gesture)
{
    setText(QStringLiteral("Change color"));
    qInfo() << "ChangeColorCommand: construct old=" << oldColor << "new=" << newColor << "gesture=" << gesture;
}

ChangeColorCommand::~ChangeColorCommand() = default;

void ChangeColorCommand::undo()
{
    qInfo() << "ChangeColorCommand: undo" << oldColor;
    applyItemColor(item, oldColor);
}

void ChangeColorCommand::redo()
{
    qInfo() << "ChangeColorCommand: redo" << newColor;
    applyItemColor(item, newColor);
}

// The undo stack offers a merge only between commands with the same id, and the dynamic_cast
// rejects any other class. Example: within gesture 7 the colour goes red to orange, then orange to
// yellow. The second command merges, so newColor becomes yellow while oldColor stays red, and a
// single undo goes back to red.
bool ChangeColorCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangeColorCommand*>(other);
    // Commands from different gestures stay separate undo steps, even when they change the same
    // item.
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangeColorCommand: merge rejected";
        return false;
    }
    newColor = o->newColor;
    qInfo() << "ChangeColorCommand: merge new=" << newColor << "gesture=" << gesture;
    return true;
}

// --- stroke width

ChangeStrokeWidthCommand::ChangeStrokeWidthCommand(QGraphicsItem* item, int newWidth, int gesture,
                                                   QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldWidth(highlightStrokeWidth(item))
    , newWidth(newWidth)
    , gesture(gesture)
{
    setText(QStringLiteral("Change stroke"));
    qInfo() << "ChangeStrokeWidthCommand: construct old=" << oldWidth << "new=" << newWidth << "gesture=" << gesture;
}

ChangeStrokeWidthCommand::~ChangeStrokeWidthCommand() = default;

void ChangeStrokeWidthCommand::undo()
{
    qInfo() << "ChangeStrokeWidthCommand: undo" << oldWidth;
    // The width is stored before the refresh because refreshHighlightLook builds the look from the
    // stored values. The same order is needed in redo and in both fill alpha methods.
    setHighlightStrokeWidth(item, oldWidth);
    refreshHighlightLook(item);
}

void ChangeStrokeWidthCommand::redo()
{
    qInfo() << "ChangeStrokeWidthCommand: redo" << newWidth;
    setHighlightStrokeWidth(item, newWidth);
    refreshHighlightLook(item);
}

bool ChangeStrokeWidthCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangeStrokeWidthCommand*>(other);
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangeStrokeWidthCommand: merge rejected";
        return false;
    }
    newWidth = o->newWidth;
    qInfo() << "ChangeStrokeWidthCommand: merge new=" << newWidth << "gesture=" << gesture;
    return true;
}

// --- fill alpha

ChangeFillAlphaCommand::ChangeFillAlphaCommand(QGraphicsItem* item, int newAlpha, int gesture, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldAlpha(highlightFillAlpha(item))
    , newAlpha(newAlpha)
    , gesture(gesture)
{
    setText(QStringLiteral("Change fill"));
    qInfo() << "ChangeFillAlphaCommand: construct old=" << oldAlpha << "new=" << newAlpha << "gesture=" << gesture;
}

ChangeFillAlphaCommand::~ChangeFillAlphaCommand() = default;

void ChangeFillAlphaCommand::undo()
{
    qInfo() << "ChangeFillAlphaCommand: undo" << oldAlpha;
    setHighlightFillAlpha(item, oldAlpha);
    refreshHighlightLook(item);
}

void ChangeFillAlphaCommand::redo()
{
    qInfo() << "ChangeFillAlphaCommand: redo" << newAlpha;
    setHighlightFillAlpha(item, newAlpha);
    refreshHighlightLook(item);
}

bool ChangeFillAlphaCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangeFillAlphaCommand*>(other);
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangeFillAlphaCommand: merge rejected";
        return false;
    }
    newAlpha = o->newAlpha;
    qInfo() << "ChangeFillAlphaCommand: merge new=" << newAlpha << "gesture=" << gesture;
    return true;
}

// --- blur radius

ChangeBlurRadiusCommand::ChangeBlurRadiusCommand(QGraphicsItem* item, int newRadius, int gesture,
                                                 QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldRadius(blurRadius(item))
    , newRadius(newRadius)
    , gesture(gesture)
{
    setText(QStringLiteral("Change blur"));
    qInfo() << "ChangeBlurRadiusCommand: construct old=" << oldRadius << "new=" << newRadius << "gesture=" << gesture;
}

ChangeBlurRadiusCommand::~ChangeBlurRadiusCommand() = default;

void ChangeBlurRadiusCommand::undo()
{
    qInfo() << "ChangeBlurRadiusCommand: undo" << oldRadius;
    // The blur radius needs no separate refresh; applyBlurRadius does the whole change.
    applyBlurRadius(item, oldRadius);
}

void ChangeBlurRadiusCommand::redo()
{
    qInfo() << "ChangeBlurRadiusCommand: redo" << newRadius;
    applyBlurRadius(item, newRadius);
}

bool ChangeBlurRadiusCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangeBlurRadiusCommand*>(other);
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangeBlurRadiusCommand: merge rejected";
        return false;
    }
    newRadius = o->newRadius;
    qInfo() << "ChangeBlurRadiusCommand: merge new=" << newRadius << "gesture=" << gesture;
    return true;
}

// --- text size

ChangeTextSizeCommand::ChangeTextSizeCommand(QGraphicsItem* item, int newSize, int gesture, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldSize(annotateTextSize(item))
    , newSize(newSize)
    , gesture(gesture)
    , oldBoxHeight(requestedBoxHeight(item))
{
    setText(QStringLiteral("Change text size"));
    qInfo() << "ChangeTextSizeCommand: construct old=" << oldSize << "new=" << newSize << "gesture=" << gesture;
}

ChangeTextSizeCommand::~ChangeTextSizeCommand() = default;

void ChangeTextSizeCommand::undo()
{
    qInfo() << "ChangeTextSizeCommand: undo" << oldSize;
    applyAnnotateTextSize(item, oldSize);
    // The size is applied first, then the height from before the step is put back exactly, 0
    // included, instead of whatever the old size would need now.
    restoreRequestedBoxHeight(item, oldBoxHeight);
}

void ChangeTextSizeCommand::redo()
{
    qInfo() << "ChangeTextSizeCommand: redo" << newSize;
    applyAnnotateTextSize(item, newSize);
    // A negative newBoxHeight means this is the first redo. Applying the size may raise the height
    // the box asks for, and that result is recorded. Later redos put the recorded height back
    // instead of working it out again. Example: a box asking 0 grows to ask 120, so 120 is
    // recorded; undo restores 0 and redo restores 120.
    if (newBoxHeight < 0.0)
        newBoxHeight = requestedBoxHeight(item);
    else
        restoreRequestedBoxHeight(item, newBoxHeight);
}

bool ChangeTextSizeCommand::mergeWith(const QUndoCommand* other)
{
    const auto* o = dynamic_cast<const ChangeTextSizeCommand*>(other);
    if (!o || o->item != item || o->gesture != gesture) {
        qInfo() << "ChangeTextSizeCommand: merge rejected";
        return false;
    }
    newSize = o->newSize;
    // The undo stack has already done the later command before it merges it, so that command's
    // after-height is known. The first command's oldBoxHeight still marks the state before the
    // gesture.
    newBoxHeight = o->newBoxHeight;
    qInfo() << "ChangeTextSizeCommand: merge new=" << newSize << "gesture=" << gesture;
    return true;
}

// --- text outline

ChangeTextOutlineCommand::ChangeTextOutlineCommand(QGraphicsItem* item, bool newOutline, QUndoCommand* parent)
    : QUndoCommand(parent)
    , item(item)
    , oldOutline(annotateTextOutline(item))
    , newOutline(newOutline)
    , oldBoxHeight(requestedBoxHeight(item))
{
    setText(QStringLiteral("Change text outline"));
    qInfo() << "ChangeTextOutlineCommand: construct old=" << boolText(oldOutline) << "new=" << boolText(newOutline);
}

ChangeTextOutlineCommand::~ChangeTextOutlineCommand() = default;

void ChangeTextOutlineCommand::undo()
{
    qInfo() << "ChangeTextOutlineCommand: undo" << boolText(oldOutline);
    applyAnnotateTextOutline(item, oldOutline);
    // The outline is applied first, then the height from before the step is put back exactly.
    restoreRequestedBoxHeight(item, oldBoxHeight);
}

void ChangeTextOutlineCommand::redo()
{
    qInfo() << "ChangeTextOutlineCommand: redo" << boolText(newOutline);
    applyAnnotateTextOutline(item, newOutline);
    // On the first redo the height requested after the step is recorded; on later redos that
    // recorded height is put back, as in the text size command.
    if (newBoxHeight < 0.0)
        newBoxHeight = requestedBoxHeight(item);
    else
        restoreRequestedBoxHeight(item, newBoxHeight);
}
