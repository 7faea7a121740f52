/*
 * Turns toolbar actions and slider moves into tool changes and undoable property edits on the
 * editor's annotations. Each tool setter first commits any open text edit, then writes the shared
 * ToolSettings and calls syncToolActions, which updates the bar and emits blurSidebarWanted.
 * Slider handlers store the new default in ToolSettings and pick a target with one of the
 * last...Item lookups. They filter that target through reachTarget and push a change command whose
 * gesture id comes from a SliderGesture, so changes made in one press, drag and release share an
 * id. Text still open as a draft is changed directly, with no command.
 */
#include "annotate/EditorTools.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"
#include "annotate/ToolsBar.h"

#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/AnnotateTextStyle.h"
#include "annotate/model/BlurBox.h"
#include "annotate/model/ItemColor.h"
#include "annotate/model/PropertyCommands.h"
#include "core/LocalStore.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {

// Used only for the log line; the final return covers a value outside the listed enumerators.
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

} // namespace

EditorTools::EditorTools(EditorDocument* doc, ToolSettings* settings, TextEditing* text, CanvasInput* input,
                         ToolsBar* bar, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_settings(settings)
    , m_text(text)
    , m_input(input)
    , m_bar(bar)
{
}

// Square goes through setToolHighlight, which also resets the current style to Square; every other
// highlight style is stored as given by setHighlightStyleTool.
void EditorTools::setTool(AnnotateTool tool, HighlightStyle style)
{
    switch (tool) {
    case AnnotateTool::Select:
        setToolSelect();
        break;
    case AnnotateTool::Highlight:
        if (style == HighlightStyle::Square)
            setToolHighlight();
        else
            setHighlightStyleTool(style);
        break;
    case AnnotateTool::Arrow:
        setToolArrow();
        break;
    case AnnotateTool::Line:
        setToolLine();
        break;
    case AnnotateTool::Text:
        setToolText();
        break;
    case AnnotateTool::Blur:
        setToolBlur();
        break;
    }
}

void EditorTools::setToolSelect()
{
    // The tool setters commit an open text edit before the tool changes, so typing in progress is
    // kept; Select, Highlight and Blur also stop any draft of the old tool.
    m_text->commitTextEdit();
    m_settings->tool = AnnotateTool::Select;
    m_input->stopDrafting();
    qInfo() << "AnnotateWindow: tool=Select";
    syncToolActions();
}

void EditorTools::setToolHighlight()
{
    m_text->commitTextEdit();
    m_settings->tool = AnnotateTool::Highlight;
    // The plain Highlight action always sets the Square style, whatever style was current before.
    m_settings->currentStyle = HighlightStyle::Square;
    m_input->stopDrafting();
    qInfo() << "AnnotateWindow: tool=Highlight style=Fill stroke=" << m_settings->strokeWidth
            << " fillAlpha=" << m_settings->fillAlpha;
    syncToolActions();
}

void EditorTools::setHighlightStyleTool(HighlightStyle style)
{
    m_text->commitTextEdit();
    m_settings->currentStyle = style;
    m_settings->tool = AnnotateTool::Highlight;
    m_input->stopDrafting();
    qInfo() << "AnnotateWindow: tool=Highlight style=" << int(style);
    syncToolActions();
}

void EditorTools::setToolArrow()
{
    m_text->commitTextEdit();
    m_settings->tool = AnnotateTool::Arrow;
    qInfo() << "AnnotateWindow: tool=Arrow";
    syncToolActions();
}

void EditorTools::setToolLine()
{
    m_text->commitTextEdit();
    m_settings->tool = AnnotateTool::Line;
    qInfo() << "AnnotateWindow: tool=Line";
    syncToolActions();
}

void EditorTools::setToolText()
{
    m_text->commitTextEdit();
    m_settings->tool = AnnotateTool::Text;
    qInfo() << "AnnotateWindow: tool=Text";
    syncToolActions();
}

void EditorTools::setToolBlur()
{
    m_text->commitTextEdit();
    // Blur works as a toggle: a second click while it is active switches to Select, whose
    // syncToolActions emits blurSidebarWanted(false) and so closes the sidebar. The text commit
    // above runs in both cases.
    if (m_settings->tool == AnnotateTool::Blur) {
        qInfo() << "AnnotateWindow: Blur clicked while active, close sidebar";
        setToolSelect();
        return;
    }
    m_settings->tool = AnnotateTool::Blur;
    m_input->stopDrafting();
    qInfo() << "AnnotateWindow: tool=Blur";
    syncToolActions();
}

void EditorTools::syncToolActions()
{
    // The bar may be null, so only the log and the signal always run; the signal fires on every
    // sync and is true only for Blur.
    if (m_bar)
        m_bar->syncTool(m_settings->tool, m_settings->currentStyle);
    qInfo() << "AnnotateWindow: syncToolActions tool=" << toolName(m_settings->tool);
    emit blurSidebarWanted(m_settings->tool == AnnotateTool::Blur);
}

void EditorTools::undo()
{
    stepHistory(false);
}

void EditorTools::redo()
{
    stepHistory(true);
}

// Shared by undo and redo. An open text edit takes priority: the press only commits it and leaves
// the stack untouched, so a second press is needed to move through history.
void EditorTools::stepHistory(bool forward)
{
    const char* what = forward ? "redo" : "undo";
    if (m_text->editingText()) {
        qInfo().noquote() << QStringLiteral("AnnotateWindow: %1 during text edit commits only").arg(QLatin1String(what));
        m_text->commitTextEdit();
        return;
    }
    // A dragged item must stay on the scene until its gesture is committed.
    if (m_input->dragging()) {
        qInfo().noquote() << QStringLiteral("AnnotateWindow: %1 ignored while an item is dragged").arg(QLatin1String(what));
        return;
    }
    QUndoStack* stack = m_doc->undoStack();
    if (forward) {
        qInfo() << "AnnotateWindow: redo canRedo=" << stack->canRedo();
        stack->redo();
    } else {
        qInfo() << "AnnotateWindow: undo canUndo=" << stack->canUndo();
        stack->undo();
    }
}

// Target of a color pick, in this order: the text being edited, then the selected annotation if
// its kind takes color, then the topmost colorable annotation; nullptr when there is none.
QGraphicsItem* EditorTools::lastColorableItem() const
{
    if (AnnotateTextItem* editing = m_text->editingText())
        return editing;
    QGraphicsItem* selected = m_doc->selectedAnnotation();
    if (selected && isColorableKind(annotateKind(selected)))
        return selected;
    const QList<QGraphicsItem*> items = m_doc->scene()->items(Qt::AscendingOrder);
    // Walking the ascending list backwards visits the topmost item first.
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!m_doc->isNonAnnotation(*it) && isColorableKind(annotateKind(*it)))
            return *it;
    }
    return nullptr;
}

// The same order without the edited text: the selected highlight, else the topmost one, so stroke
// and fill can change a highlight that is not selected.
QGraphicsItem* EditorTools::lastHighlightItem() const
{
    QGraphicsItem* selected = m_doc->selectedAnnotation();
    if (selected && annotateKind(selected) == AnnotateKind::Highlight)
        return selected;
    const QList<QGraphicsItem*> items = m_doc->scene()->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!m_doc->isNonAnnotation(*it) && annotateKind(*it) == AnnotateKind::Highlight)
            return *it;
    }
    return nullptr;
}

// A selected FillText box resolves to its caption child; if it has none, the search falls through
// to the scan, which accepts only Text items and Steps boxes.
QGraphicsItem* EditorTools::lastTextSizedItem() const
{
    if (AnnotateTextItem* editing = m_text->editingText())
        return editing;
    if (QGraphicsItem* selected = m_doc->selectedAnnotation()) {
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
    const QList<QGraphicsItem*> items = m_doc->scene()->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        QGraphicsItem* item = *it;
        if (m_doc->isNonAnnotation(item))
            continue;
        const AnnotateKind kind = annotateKind(item);
        if (kind == AnnotateKind::Text
            || (kind == AnnotateKind::Highlight && highlightStyle(item) == HighlightStyle::Steps))
            return item;
    }
    return nullptr;
}

bool EditorTools::isSquareOrStepsItem(const QGraphicsItem* item) const
{
    if (!item || annotateKind(item) != AnnotateKind::Highlight)
        return false;
    return int(highlightStyle(item)) < 4;
}

void EditorTools::updateStrokeFillVisibility()
{
    QGraphicsItem* item = m_doc->selectedAnnotation();
    if (!item)
        item = m_doc->lastAnnotationItem();
    const bool on = isSquareOrStepsItem(item);
    if (m_bar) {
        m_bar->showStroke(on);
        m_bar->showFill(on);
    }
    updateTextSizeVisibility();
    updateBlurSliderVisibility();
}

void EditorTools::updateTextSizeVisibility()
{
    QGraphicsItem* sel = m_doc->selectedAnnotation();
    QGraphicsItem* caption = nullptr;
    if (sel && annotateKind(sel) == AnnotateKind::Highlight && highlightStyle(sel) == HighlightStyle::FillText) {
        const QList<QGraphicsItem*> children = sel->childItems();
        for (QGraphicsItem* child : children) {
            if (child->type() == AnnotateTextItem::Type) {
                caption = child;
                break;
            }
        }
    }
    const bool selText = sel && annotateKind(sel) == AnnotateKind::Text;
    // Shown for an open text edit, a selected Text item, or a selected FillText box with a
    // caption; the values shown come from the edited text first, then the selected text, then the
    // caption.
    const bool on = m_text->editingText() || selText || caption;
    if (!m_bar)
        return;
    m_bar->showTextControls(on);
    if (!on)
        return;
    QGraphicsItem* shown = m_text->editingText();
    if (!shown)
        shown = selText ? sel : caption;
    if (!shown) {
        qWarning() << "AnnotateWindow: Size/Outline visible but no sized item";
        return;
    }
    m_bar->setTextSizeValue(annotateTextSize(shown));
    m_bar->setTextOutlineValue(annotateTextOutline(shown));
}

void EditorTools::updateBlurSliderVisibility()
{
    QGraphicsItem* sel = m_doc->selectedAnnotation();
    const bool on = sel && annotateKind(sel) == AnnotateKind::Blur;
    if (m_bar)
        m_bar->showBlurRadius(on);
    if (on) {
        // The next new blur box gets the radius of the last selected one.
        m_settings->defaultBlurRadius = blurRadius(sel);
        if (m_bar)
            m_bar->setBlurRadiusValue(m_settings->defaultBlurRadius);
    }
    // Fires on every call, whether or not the slider is shown, so each updateStrokeFillVisibility
    // ends with exactly one barChanged.
    emit barChanged();
}

void EditorTools::setAnnotateColor(const QColor& color)
{
    if (!color.isValid()) {
        qWarning() << "AnnotateWindow: setAnnotateColor invalid color";
        return;
    }
    // Rebuilding the color from red, green and blue drops any alpha of the picked color.
    m_settings->annotateColor = QColor(color.red(), color.green(), color.blue());
    if (m_bar)
        m_bar->setColor(m_settings->annotateColor);
    QGraphicsItem* target = lastColorableItem();
    // The same-color test compares rgb(), which treats alpha as opaque, so an item of the picked
    // hue with a different alpha counts as unchanged.
    if (!reachTarget(target, target && itemColor(target).rgb() == m_settings->annotateColor.rgb(),
                     "no last colorable item, next stroke will use picked color"))
        return;
    // A text still being typed is recolored in place, with no command.
    if (m_text->isOpenDraft(target)) {
        applyItemColor(target, m_settings->annotateColor);
        qInfo() << "AnnotateWindow: color on draft text, no undo";
        return;
    }
    // Each pick takes a new id, so no two picks share a gesture id.
    ++m_colorGesture;
    m_doc->undoStack()->push(new ChangeColorCommand(target, m_settings->annotateColor, m_colorGesture));
}

void EditorTools::beginSliderGesture(SliderGesture& g, const char* name)
{
    // A press starts a new id and marks the gesture active; changes until the release reuse it.
    // For example, a press gives id 4, three moves all use 4, and a wheel step after the release
    // gives 5.
    ++g.id;
    g.active = true;
    qInfo().noquote() << QStringLiteral("AnnotateWindow: %1 gesture start id=%2").arg(QLatin1String(name)).arg(g.id);
}

void EditorTools::endSliderGesture(SliderGesture& g, const char* name)
{
    g.active = false;
    qInfo().noquote() << QStringLiteral("AnnotateWindow: %1 gesture end id=%2").arg(QLatin1String(name)).arg(g.id);
}

int EditorTools::changeGestureId(SliderGesture& g)
{
    // A change outside a drag (a wheel step) is a step of its own.
    if (!g.active)
        ++g.id;
    return g.id;
}

// The shared tail of every setting change: nothing without a target or when
// it already has the value; a new text still being typed takes it directly
// (its commit is its one step); anything else gets the command.
bool EditorTools::reachTarget(QGraphicsItem* target, bool same, const char* noTarget)
{
    if (!target) {
        qInfo().noquote() << QStringLiteral("AnnotateWindow: %1").arg(QLatin1String(noTarget));
        return false;
    }
    if (same) {
        qInfo() << "AnnotateWindow: setting unchanged on target kind=" << int(annotateKind(target));
        return false;
    }
    return true;
}

void EditorTools::onStrokePressed()
{
    beginSliderGesture(m_stroke, "stroke");
}

void EditorTools::onStrokeChanged(int width)
{
    // Clamped to 1..16 before it is stored, so 20 becomes 16; the default updates even when no
    // highlight exists.
    m_settings->strokeWidth = std::clamp(width, 1, 16);
    QGraphicsItem* target = lastHighlightItem();
    if (!reachTarget(target, target && highlightStrokeWidth(target) == m_settings->strokeWidth,
                     "no highlight, next box will use the stroke"))
        return;
    m_doc->undoStack()->push(new ChangeStrokeWidthCommand(target, m_settings->strokeWidth, changeGestureId(m_stroke)));
}

void EditorTools::onStrokeReleased()
{
    endSliderGesture(m_stroke, "stroke");
}

void EditorTools::onFillPressed()
{
    beginSliderGesture(m_fill, "fill");
}

void EditorTools::onFillChanged(int percent)
{
    // Half away from zero: 50 % is 128.
    m_settings->fillAlpha = std::clamp(int(std::lround(percent * 255.0 / 100.0)), 0, 255);
    QGraphicsItem* target = lastHighlightItem();
    if (!reachTarget(target, target && highlightFillAlpha(target) == m_settings->fillAlpha,
                     "no highlight, next box will use the fill"))
        return;
    m_doc->undoStack()->push(new ChangeFillAlphaCommand(target, m_settings->fillAlpha, changeGestureId(m_fill)));
}

void EditorTools::onFillReleased()
{
    endSliderGesture(m_fill, "fill");
}

void EditorTools::onBlurRadiusPressed()
{
    beginSliderGesture(m_blur, "blur radius");
}

void EditorTools::onBlurRadiusChanged(int radius)
{
    // Clamped to 0..20. Unlike stroke and fill, only a selected blur box is changed; with none
    // selected, the value only becomes the default for the next box.
    m_settings->defaultBlurRadius = std::clamp(radius, 0, 20);
    QGraphicsItem* sel = m_doc->selectedAnnotation();
    if (sel && annotateKind(sel) != AnnotateKind::Blur)
        sel = nullptr;
    if (!reachTarget(sel, sel && blurRadius(sel) == m_settings->defaultBlurRadius,
                     "no blur box selected, next box will use the radius"))
        return;
    m_doc->undoStack()->push(new ChangeBlurRadiusCommand(sel, m_settings->defaultBlurRadius, changeGestureId(m_blur)));
}

void EditorTools::onBlurRadiusReleased()
{
    endSliderGesture(m_blur, "blur radius");
}

void EditorTools::onTextSizePressed()
{
    beginSliderGesture(m_textSize, "text size");
}

void EditorTools::onTextSizeChanged(int size)
{
    m_settings->textSize = std::clamp(size, 10, 48);
    // Clamped to 10..48 and saved to LocalStore before the target check, so the preference is kept
    // even when no item takes it.
    LocalStore::setTextSize(m_settings->textSize);
    QGraphicsItem* target = lastTextSizedItem();
    if (!reachTarget(target, target && annotateTextSize(target) == m_settings->textSize,
                     "no last text or steps, next item will use slider size"))
        return;
    if (m_text->isOpenDraft(target)) {
        applyAnnotateTextSize(target, m_settings->textSize);
        return;
    }
    m_doc->undoStack()->push(new ChangeTextSizeCommand(target, m_settings->textSize, changeGestureId(m_textSize)));
}

void EditorTools::onTextSizeReleased()
{
    // Ends the gesture as endSliderGesture does, but also logs the saved size.
    m_textSize.active = false;
    qInfo() << "AnnotateWindow: text size gesture end id=" << m_textSize.id << "persistedSize=" << m_settings->textSize;
}

void EditorTools::onTextOutlineToggled(bool on)
{
    m_settings->textOutline = on;
    // Saved as the preference before any target is looked up.
    LocalStore::setTextOutline(on);
    QGraphicsItem* target = lastTextSizedItem();
    if (!reachTarget(target, target && annotateTextOutline(target) == on,
                     "no last text or steps, next item will use outline"))
        return;
    if (m_text->isOpenDraft(target)) {
        applyAnnotateTextOutline(target, on);
        return;
    }
    // The outline is a toggle, not a drag, so its command carries no gesture id.
    m_doc->undoStack()->push(new ChangeTextOutlineCommand(target, on));
}
