/*
 * Per-item annotation state lives in QGraphicsItem data slots: setters write a kind, highlight
 * style, stroke width or fill alpha under fixed keys and getters read them back, with null items
 * giving a default on read and a warning on write. Widths and alphas are clamped both when stored
 * and when read, so a value written to the slot directly is still bounded. Two helpers pick the
 * kinds that take a colour and a readable ink for a colour.
 */
#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QGraphicsItem>
#include <QVariant>

namespace {

// Registers HighlightStyle with Qt's meta-type system during static initialisation; the returned
// id is never read.
[[maybe_unused]] const int kHighlightStyleMetaType = qRegisterMetaType<HighlightStyle>("HighlightStyle");

constexpr int kDefaultStrokeWidth = 2;
constexpr int kDefaultFillAlpha = 80;

// A key that was never written reads as the default; anything else is
// converted (a non-number reads 0) and then clamped.
int clampedIntKey(const QGraphicsItem* item, int key, int fallback, int lo, int hi)
{
    if (!item)
        return fallback;
    // item->data() returns an invalid QVariant for a key that was never set, which is what selects
    // the fallback here.
    const QVariant v = item->data(key);
    if (!v.isValid())
        return fallback;
    // For example, a stroke width slot holding 40 reads 16, and one never written reads 2.
    return qBound(lo, v.toInt(), hi);
}

} // namespace

void setAnnotateKind(QGraphicsItem* item, AnnotateKind kind)
{
    if (!item) {
        qWarning() << "setAnnotateKind: null item";
        return;
    }
    item->setData(ItemKeyKind, static_cast<int>(kind));
    // Every annotation given a kind also becomes selectable.
    item->setFlag(QGraphicsItem::ItemIsSelectable, true);
    qInfo() << "setAnnotateKind:" << static_cast<int>(kind) << "type=" << item->type()
            << "selectable=" << ((item->flags() & QGraphicsItem::ItemIsSelectable) ? "true" : "false");
}

AnnotateKind annotateKind(const QGraphicsItem* item)
{
    if (!item)
        return AnnotateKind::None;
    return static_cast<AnnotateKind>(item->data(ItemKeyKind).toInt());
}

void setHighlightStyle(QGraphicsItem* item, HighlightStyle style)
{
    if (!item) {
        qWarning() << "setHighlightStyle: null item";
        return;
    }
    item->setData(ItemKeyHighlightStyle, static_cast<int>(style));
    qInfo() << "setHighlightStyle:" << static_cast<int>(style);
}

HighlightStyle highlightStyle(const QGraphicsItem* item)
{
    if (!item)
        return HighlightStyle::Square;
    return static_cast<HighlightStyle>(item->data(ItemKeyHighlightStyle).toInt());
}

void setHighlightStrokeWidth(QGraphicsItem* item, int width)
{
    if (!item) {
        qWarning() << "setHighlightStrokeWidth: null item";
        return;
    }
    const int stored = qBound(1, width, 16);
    item->setData(ItemKeyStrokeWidth, stored);
    qInfo() << "setHighlightStrokeWidth:" << stored;
}

int highlightStrokeWidth(const QGraphicsItem* item)
{
    return clampedIntKey(item, ItemKeyStrokeWidth, kDefaultStrokeWidth, 1, 16);
}

void setHighlightFillAlpha(QGraphicsItem* item, int alpha)
{
    if (!item) {
        qWarning() << "setHighlightFillAlpha: null item";
        return;
    }
    const int stored = qBound(0, alpha, 255);
    item->setData(ItemKeyFillAlpha, stored);
    qInfo() << "setHighlightFillAlpha:" << stored;
}

int highlightFillAlpha(const QGraphicsItem* item)
{
    return clampedIntKey(item, ItemKeyFillAlpha, kDefaultFillAlpha, 0, 255);
}

bool isColorableKind(AnnotateKind kind)
{
    switch (kind) {
    case AnnotateKind::Highlight:
    case AnnotateKind::Arrow:
    case AnnotateKind::Text:
    case AnnotateKind::StepBadge:
    case AnnotateKind::Line:
        return true;
    default:
        // None, Blur and Photo take no colour.
        return false;
    }
}

QColor contrastInk(const QColor& color)
{
    // qGray weights green most and blue least; pure yellow (255,255,0) gives 215, which is above
    // 140 and so gets the near-black ink.
    const int gray = qGray(color.rgb());
    const QColor ink = gray > 140 ? QColor(20, 20, 20) : QColor(250, 250, 250);
    qInfo() << "contrastInk: gray=" << gray << "ink=" << ink;
    return ink;
}
