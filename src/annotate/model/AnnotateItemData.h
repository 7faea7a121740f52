#pragma once

#include <QColor>
#include <QMetaType>

class QGraphicsItem;

// What an annotation item is; stored under ItemKeyKind.
enum class AnnotateKind : int {
    None = 0,
    Highlight = 1,
    Arrow = 2,
    Text = 3,
    Blur = 4,
    StepBadge = 5,
    Line = 6,
    Photo = 7,
};

// Look of a highlight box; stored under ItemKeyHighlightStyle.
enum class HighlightStyle : int {
    Square = 1,
    FillText = 2,
    Steps = 3,
};
Q_DECLARE_METATYPE(HighlightStyle)

// Item data slots the model keeps its per-item state in.
enum ItemDataKey : int {
    ItemKeyKind = 32,
    ItemKeyHighlightStyle = 33,
    ItemKeyStepSeq = 34,
    ItemKeyStrokeWidth = 35,
    ItemKeyFillAlpha = 36,
    ItemKeyBlurRadius = 37,
    ItemKeyBlurSource = 38,
    ItemKeyP1 = 39,
    ItemKeyP2 = 40,
    ItemKeyTextSize = 41,
    ItemKeyTextOutline = 42,
    ItemKeyBoxHeight = 43,
    ItemKeyRedactKind = 44,
};

// Qt's own item type numbers the model tests against.
namespace AnnotateItemType {
constexpr int Path = 2;
constexpr int Rect = 3;
constexpr int Line = 6;
constexpr int Pixmap = 7;
constexpr int TextItem = 65536 + 21;
constexpr int StepBadge = 65536 + 22;
constexpr int ShotPhoto = 65536 + 23;
constexpr int Photo = 65536 + 24;
}

void setAnnotateKind(QGraphicsItem* item, AnnotateKind kind);
AnnotateKind annotateKind(const QGraphicsItem* item);

void setHighlightStyle(QGraphicsItem* item, HighlightStyle style);
HighlightStyle highlightStyle(const QGraphicsItem* item);

void setHighlightStrokeWidth(QGraphicsItem* item, int width);
int highlightStrokeWidth(const QGraphicsItem* item);

void setHighlightFillAlpha(QGraphicsItem* item, int alpha);
int highlightFillAlpha(const QGraphicsItem* item);

bool isColorableKind(AnnotateKind kind);

// Dark or light ink that stays readable on the colour.
QColor contrastInk(const QColor& color);
