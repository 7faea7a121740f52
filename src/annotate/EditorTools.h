#pragma once

// Tools and tool settings: the current tool, the colour and the slider
// values, what each setting reaches on the document (as undo steps), which
// controls the tools bar shows, and undo and redo.
#include "annotate/EditorTypes.h"

#include <QObject>

class CanvasInput;
class EditorDocument;
class QGraphicsItem;
class TextEditing;
class ToolsBar;

class EditorTools : public QObject {
    Q_OBJECT

public:
    // `bar` may be null: then no control follows the settings.
    EditorTools(EditorDocument* doc, ToolSettings* settings, TextEditing* text, CanvasInput* input, ToolsBar* bar,
                QObject* parent = nullptr);

    void setTool(AnnotateTool tool, HighlightStyle style);
    void setToolSelect();
    void setToolHighlight();
    void setHighlightStyleTool(HighlightStyle style);
    void setToolArrow();
    void setToolLine();
    void setToolText();
    void setToolBlur();
    void undo();
    void redo();

    void setAnnotateColor(const QColor& color);
    void onStrokePressed();
    void onStrokeChanged(int width);
    void onStrokeReleased();
    void onFillPressed();
    void onFillChanged(int percent);
    void onFillReleased();
    void onBlurRadiusPressed();
    void onBlurRadiusChanged(int radius);
    void onBlurRadiusReleased();
    void onTextSizePressed();
    void onTextSizeChanged(int size);
    void onTextSizeReleased();
    void onTextOutlineToggled(bool on);

    // The items the settings reach.
    QGraphicsItem* lastColorableItem() const;
    QGraphicsItem* lastHighlightItem() const;
    QGraphicsItem* lastTextSizedItem() const;
    bool isSquareOrStepsItem(const QGraphicsItem* item) const;

    void updateStrokeFillVisibility();
    void updateTextSizeVisibility();
    void updateBlurSliderVisibility();

signals:
    // The Blur tool shows the blur sidebar while it is on.
    void blurSidebarWanted(bool on);
    // Controls were shown or hidden: the bar needs placing again.
    void barChanged();

private:
    void syncToolActions();
    void stepHistory(bool forward);

    EditorDocument* m_doc;
    ToolSettings* m_settings;
    TextEditing* m_text;
    CanvasInput* m_input;
    ToolsBar* m_bar;

    // One slider's drag: the last gesture id handed out and whether a drag is open.
    struct SliderGesture {
        int id = 0;
        bool active = false;
    };
    void beginSliderGesture(SliderGesture& g, const char* name);
    void endSliderGesture(SliderGesture& g, const char* name);
    int changeGestureId(SliderGesture& g);
    bool reachTarget(QGraphicsItem* target, bool same, const char* noTarget);

    int m_colorGesture = 0;
    SliderGesture m_stroke;
    SliderGesture m_fill;
    SliderGesture m_blur;
    SliderGesture m_textSize;
};
