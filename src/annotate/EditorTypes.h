#pragma once

// The editor's shared small types: the current tool, the part of an item under
// the pointer and the tool settings every new annotation takes.
#include "annotate/model/AnnotateItemData.h"

#include <QColor>

// The editor's current tool.
enum class AnnotateTool : int {
    Select = 0,
    Highlight = 1,
    Arrow = 2,
    Line = 3,
    Text = 4,
    Blur = 5,
};

// The part of an annotation under the pointer.
enum class SelectHandle : int {
    None = 0,
    Move = 1,
    TopLeft = 2,
    TopRight = 3,
    BottomLeft = 4,
    BottomRight = 5,
    Top = 6,
    Bottom = 7,
    Left = 8,
    Right = 9,
    P1 = 10,
    P2 = 11,
};

// What the tools bar has chosen; new annotations are made with these values.
struct ToolSettings {
    AnnotateTool tool = AnnotateTool::Highlight;
    HighlightStyle currentStyle = HighlightStyle::Square;
    QColor annotateColor = QColor(0xFF, 0x3B, 0x30);
    int strokeWidth = 2;
    int fillAlpha = 80;
    int textSize = 18;
    bool textOutline = false;
    int defaultBlurRadius = 8;
};
