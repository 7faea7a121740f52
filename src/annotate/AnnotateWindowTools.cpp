// The current tool, the tool actions and the items that tool settings reach.
#include "annotate/AnnotateWindow.h"

#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/ShotPhotoItem.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSlider>
#include <QUndoStack>

namespace {

// Only used in log lines; "?" is returned just for a value outside the six listed tools.
const char* toolName(AnnotateTool tool)
{
    switch (tool) {
    case AnnotateTool::Select:
        return "Select";
    case AnnotateTool::Highlight:
        return "Highlight";
    case AnnotateTool::Arrow:
        return "Arrow";
    case AnnotateTool::Line:
        return "Line";
    case AnnotateTool::Text:
        return "Text";
    case AnnotateTool::Blur:
        return "Blur";
    }
    return "?";
}

// Hides and disables together, so a hidden control also stops taking input; a null widget is
// skipped.
void setControlShown(QWidget* widget, bool on)
{
    if (!widget)
        return;
    widget->setVisible(on);
    widget->setEnabled(on);
}

} // namespace

// The 44×44 pixmap at device pixel ratio 2 is 22×22 logical units; the 19-unit circle starts at
// 1.5, so it and its 1.5-wide pen stay inside that. An invalid colour is drawn with a fixed
// fallback colour instead.
QIcon colorCircleIcon(const QColor& color)
{
    QPixmap pixmap(44, 44);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(180, 180, 180), 1.5));
    painter.setBrush(color.isValid() ? color : QColor(0xFF, 0x3B, 0x30));
    painter.drawEllipse(QRectF(1.5, 1.5, 19, 19));
    painter.end();
    return QIcon(pixmap);
}

// Every tool setter commits any open text edit before switching, then syncToolActions checks the
// matching action and shows or hides the blur sidebar; Select, Highlight and Blur also clear
// drafting, while Arrow, Line and Text leave it as it was.
void AnnotateWindow::setToolSelect()
{
    commitTextEdit();
    tool = AnnotateTool::Select;
    drafting = false;
    qInfo() << "AnnotateWindow: tool=Select";
    syncToolActions();
}

// Each call resets the style to Square, so a Steps style chosen earlier is not kept when the plain
// Highlight tool is picked.
void AnnotateWindow::setToolHighlight()
{
    commitTextEdit();
    tool = AnnotateTool::Highlight;
    currentStyle = HighlightStyle::Square;
    drafting = false;
    qInfo() << "AnnotateWindow: tool=Highlight style=Fill stroke=" << strokeWidth << " fillAlpha=" << fillAlpha;
    syncToolActions();
}

// The style is set before syncToolActions runs because that is what decides between stepsAction
// and squareAction.
void AnnotateWindow::setHighlightStyleTool(HighlightStyle style)
{
    commitTextEdit();
    currentStyle = style;
    tool = AnnotateTool::Highlight;
    drafting = false;
    qInfo() << "AnnotateWindow: tool=Highlight style=" << int(style);
    syncToolActions();
}

void AnnotateWindow::setToolArrow()
{
    commitTextEdit();
    tool = AnnotateTool::Arrow;
    qInfo() << "AnnotateWindow: tool=Arrow";
    syncToolActions();
}

void AnnotateWindow::setToolLine()
{
    commitTextEdit();
    tool = AnnotateTool::Line;
    qInfo() << "AnnotateWindow: tool=Line";
    syncToolActions();
}

void AnnotateWindow::setToolText()
{
    commitTextEdit();
    tool = AnnotateTool::Text;
    qInfo() << "AnnotateWindow: tool=Text";
    syncToolActions();
}

// Works as a toggle: picking Blur while it is already active switches to Select, and Select's
// syncToolActions then hides the blur sidebar.
void AnnotateWindow::setToolBlur()
{
    commitTextEdit();
    if (tool == AnnotateTool::Blur) {
        qInfo() << "AnnotateWindow: Blur clicked while active, close sidebar";
        setToolSelect();
        return;
    }
    tool = AnnotateTool::Blur;
    drafting = false;
    qInfo() << "AnnotateWindow: tool=Blur";
    syncToolActions();
}

// Highlight maps to stepsAction only for the Steps style and to squareAction for any other style.
// If the chosen action is null the method returns early, so the blur sidebar is left as it was.
void AnnotateWindow::syncToolActions()
{
    QAction* action = nullptr;
    switch (tool) {
    case AnnotateTool::Select:
        action = selectAction;
        break;
    case AnnotateTool::Highlight:
        action = currentStyle == HighlightStyle::Steps ? stepsAction : squareAction;
        break;
    case AnnotateTool::Arrow:
        action = arrowAction;
        break;
    case AnnotateTool::Line:
        action = lineAction;
        break;
    case AnnotateTool::Text:
        action = textAction;
        break;
    case AnnotateTool::Blur:
        action = blurAction;
        break;
    }
    if (!action) {
        qWarning() << "AnnotateWindow: syncToolActions no action tool=" << int(tool);
        return;
    }
    {
        // Blocks toolGroup's signals while the action is checked from code, so nothing connected
        // to the group reacts to this programmatic check.
        const QSignalBlocker blocker(toolGroup);
        action->setChecked(true);
    }
    qInfo() << "AnnotateWindow: syncToolActions tool=" << toolName(tool);
    setBlurSidebarVisible(tool == AnnotateTool::Blur);
}

// While a text edit is open, undo only commits that edit and pops nothing from the stack; asking
// an empty stack to undo does nothing.
void AnnotateWindow::undo()
{
    if (editingText) {
        qInfo() << "AnnotateWindow: undo during text edit commits only";
        commitTextEdit();
        return;
    }
    // A dragged item must stay on the scene until its gesture is committed.
    if (gestureItem || photoMoveItem || photoScaleItem) {
        qInfo() << "AnnotateWindow: undo ignored while an item is dragged";
        return;
    }
    qInfo() << "AnnotateWindow: undo canUndo=" << undoStack->canUndo();
    undoStack->undo();
}

// Mirrors undo: an open text edit is committed instead, and a drag in progress blocks the redo.
void AnnotateWindow::redo()
{
    if (editingText) {
        qInfo() << "AnnotateWindow: redo during text edit commits only";
        commitTextEdit();
        return;
    }
    // A dragged item must stay on the scene until its gesture is committed.
    if (gestureItem || photoMoveItem || photoScaleItem) {
        qInfo() << "AnnotateWindow: redo ignored while an item is dragged";
        return;
    }
    qInfo() << "AnnotateWindow: redo canRedo=" << undoStack->canRedo();
    undoStack->redo();
}

// Only top-level items of a known kind count as annotations; the shot, the backdrop, the draft
// item and any child item are excluded, so a caption living inside a highlight is reached through
// its parent.
bool AnnotateWindow::isNonAnnotation(const QGraphicsItem* item) const
{
    return !item || item == shotItem || item == backdrop || item == draftItem || item->parentItem()
        || annotateKind(item) == AnnotateKind::None;
}

// Returns the first annotation in the scene's selection list, skipping selected items that are not
// annotations.
QGraphicsItem* AnnotateWindow::selectedAnnotation() const
{
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> selected = scene->selectedItems();
    for (QGraphicsItem* item : selected) {
        if (!isNonAnnotation(item))
            return item;
    }
    return nullptr;
}

// Choice order: the open text edit, then the selected annotation if its kind takes a colour, then
// the topmost colourable annotation, since reversing the ascending stacking order visits the top
// item first.
QGraphicsItem* AnnotateWindow::lastColorableItem() const
{
    if (editingText)
        return editingText;
    QGraphicsItem* selected = selectedAnnotation();
    if (selected && isColorableKind(annotateKind(selected)))
        return selected;
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> items = scene->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!isNonAnnotation(*it) && isColorableKind(annotateKind(*it)))
            return *it;
    }
    return nullptr;
}

// Same order as lastColorableItem without the text edit step: selected highlight first, else the
// topmost highlight on the scene.
QGraphicsItem* AnnotateWindow::lastHighlightItem() const
{
    QGraphicsItem* selected = selectedAnnotation();
    if (selected && annotateKind(selected) == AnnotateKind::Highlight)
        return selected;
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> items = scene->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!isNonAnnotation(*it) && annotateKind(*it) == AnnotateKind::Highlight)
            return *it;
    }
    return nullptr;
}

// A selected FillText highlight stands for its first text child; if it has none, the scene scan
// below runs. That scan accepts only Text items and Steps highlights, never a FillText highlight,
// whose text child is skipped by isNonAnnotation as a child item.
QGraphicsItem* AnnotateWindow::lastTextSizedItem() const
{
    if (editingText)
        return editingText;
    if (QGraphicsItem* selected = selectedAnnotation()) {
        const AnnotateKind kind = annotateKind(selected);
        if (kind == AnnotateKind::Highlight && highlightStyle(selected) == HighlightStyle::FillText) {
            const QList<QGraphicsItem*> children = selected->childItems();
            for (QGraphicsItem* child : children) {
                if (child->type() == AnnotateTextItem::Type)
                    return child;
            }
        } else if (kind == AnnotateKind::Highlight && highlightStyle(selected) == HighlightStyle::Steps) {
            return selected;
        } else if (kind == AnnotateKind::Text) {
            return selected;
        }
    }
    if (!scene)
        return nullptr;
    const QList<QGraphicsItem*> items = scene->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QGraphicsItem* item = *it;
        if (isNonAnnotation(item))
            continue;
        const AnnotateKind kind = annotateKind(item);
        if (kind == AnnotateKind::Text
            || (kind == AnnotateKind::Highlight && highlightStyle(item) == HighlightStyle::Steps))
            return item;
    }
    return nullptr;
}

// Only highlight items can pass, and then only by the numeric value of their style.
bool AnnotateWindow::isSquareOrStepsItem(const QGraphicsItem* item) const
{
    if (!item || annotateKind(item) != AnnotateKind::Highlight)
        return false;
    return int(highlightStyle(item)) < 4;
}

// The Stroke, Fill, Size, Outline and blur radius controls only show once
// their changes reach the annotations; until then they stay hidden.
void AnnotateWindow::updateStrokeFillVisibility()
{
    // Both the toolbar actions and the widgets behind them are hidden; the chain ends in
    // updateBlurSliderVisibility, whose layoutToolsBar lays the bar out again without them.
    for (QAction* action : {strokeLabelAction, strokeSliderAction, fillLabelAction, fillSliderAction}) {
        if (action)
            action->setVisible(false);
    }
    setControlShown(strokeLabel, false);
    setControlShown(strokeSlider, false);
    setControlShown(fillLabel, false);
    setControlShown(fillSlider, false);
    updateTextSizeVisibility();
    updateBlurSliderVisibility();
}

void AnnotateWindow::updateTextSizeVisibility()
{
    // All three text controls are hidden together, whatever the tool or selection.
    setControlShown(textSizeLabel, false);
    setControlShown(textSizeSlider, false);
    setControlShown(textOutlineCheck, false);
}

void AnnotateWindow::updateBlurSliderVisibility()
{
    // layoutToolsBar runs after the slider is hidden so the bar is laid out without it.
    if (blurRadiusAction)
        blurRadiusAction->setVisible(false);
    setControlShown(blurRadiusSlider, false);
    layoutToolsBar();
}

void AnnotateWindow::setAnnotateColor(QColor color)
{
    qWarning() << "AnnotateWindow: setAnnotateColor not available yet color=" << color;
}

// The stroke, fill, blur radius and text size sliders each have pressed, changed and released
// handlers; the pressed and released ones are empty and the changed ones, like the outline toggle,
// only log a warning.
void AnnotateWindow::onStrokePressed() {}
void AnnotateWindow::onStrokeChanged(int width)
{
    qWarning() << "AnnotateWindow: stroke setting not available yet width=" << width;
}
void AnnotateWindow::onStrokeReleased() {}
void AnnotateWindow::onFillPressed() {}
void AnnotateWindow::onFillChanged(int percent)
{
    qWarning() << "AnnotateWindow: fill setting not available yet percent=" << percent;
}
void AnnotateWindow::onFillReleased() {}
void AnnotateWindow::onBlurRadiusPressed() {}
void AnnotateWindow::onBlurRadiusChanged(int radius)
{
    qWarning() << "AnnotateWindow: blur radius setting not available yet radius=" << radius;
}
void AnnotateWindow::onBlurRadiusReleased() {}
void AnnotateWindow::onTextSizePressed() {}
void AnnotateWindow::onTextSizeChanged(int size)
{
    qWarning() << "AnnotateWindow: text size setting not available yet size=" << size;
}
void AnnotateWindow::onTextSizeReleased() {}
void AnnotateWindow::onTextOutlineToggled(bool on)
{
    qWarning() << "AnnotateWindow: text outline setting not available yet on=" << on;
}
