#include "annotate/EditorTools.h"

#include "annotate/CanvasInput.h"
#include "annotate/EditorDocument.h"
#include "annotate/TextEditing.h"
#include "annotate/ToolsBar.h"

#include "annotate/model/AnnotateTextItem.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QUndoStack>

namespace {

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

QGraphicsItem* EditorTools::lastColorableItem() const
{
    if (AnnotateTextItem* editing = m_text->editingText())
        return editing;
    QGraphicsItem* selected = m_doc->selectedAnnotation();
    if (selected && isColorableKind(annotateKind(selected)))
        return selected;
    const QList<QGraphicsItem*> items = m_doc->scene()->items(Qt::AscendingOrder);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (!m_doc->isNonAnnotation(*it) && isColorableKind(annotateKind(*it)))
            return *it;
    }
    return nullptr;
}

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

// The Stroke, Fill, Size, Outline and blur radius controls only show once
// their changes reach the annotations; until then they stay hidden.
void EditorTools::updateStrokeFillVisibility()
{
    if (m_bar) {
        m_bar->showStroke(false);
        m_bar->showFill(false);
    }
    updateTextSizeVisibility();
    updateBlurSliderVisibility();
}

void EditorTools::updateTextSizeVisibility()
{
    if (m_bar)
        m_bar->showTextControls(false, false);
}

void EditorTools::updateBlurSliderVisibility()
{
    if (m_bar)
        m_bar->showBlurRadius(false);
    emit barChanged();
}

void EditorTools::setAnnotateColor(const QColor& color)
{
    qWarning() << "AnnotateWindow: setAnnotateColor not available yet color=" << color;
}

void EditorTools::onStrokePressed() {}
void EditorTools::onStrokeChanged(int width)
{
    qWarning() << "AnnotateWindow: stroke setting not available yet width=" << width;
}
void EditorTools::onStrokeReleased() {}
void EditorTools::onFillPressed() {}
void EditorTools::onFillChanged(int percent)
{
    qWarning() << "AnnotateWindow: fill setting not available yet percent=" << percent;
}
void EditorTools::onFillReleased() {}
void EditorTools::onBlurRadiusPressed() {}
void EditorTools::onBlurRadiusChanged(int radius)
{
    qWarning() << "AnnotateWindow: blur radius setting not available yet radius=" << radius;
}
void EditorTools::onBlurRadiusReleased() {}
void EditorTools::onTextSizePressed() {}
void EditorTools::onTextSizeChanged(int size)
{
    qWarning() << "AnnotateWindow: text size setting not available yet size=" << size;
}
void EditorTools::onTextSizeReleased() {}
void EditorTools::onTextOutlineToggled(bool on)
{
    qWarning() << "AnnotateWindow: text outline setting not available yet on=" << on;
}
