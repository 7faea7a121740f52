/*
 * Recolours annotation items and reads their colour back, choosing the route by annotation kind
 * first and by graphics type second. applyItemColor switches on annotateKind: highlights are
 * redrawn with their current style, text has the colour merged into every character, step badges
 * recolour themselves, and blur boxes and photos are left alone. Anything the switch does not
 * settle goes to applyFallbackColor, which tests type() for rect, line and path, then tries a text
 * cast. itemColor reads colour in the same order, from the pen or the default text colour, and
 * answers red when nothing matches or the item is null.
 */
#include "annotate/model/ItemColor.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/StepBadgeItem.h"

#include <QDebug>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QPen>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Lines and paths share this 3-wide stroke with round caps and joins, so a recoloured arrow or
// line keeps the same stroke shape.
QPen linePen(const QColor& color)
{
    return QPen(QBrush(color), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Answers true only when the type matched and the item was recoloured; a path is also filled with
// the colour, so a closed shape changes colour inside as well as on its outline.
bool colorLineOrPath(QGraphicsItem* item, const QColor& color)
{
    if (item->type() == AnnotateItemType::Line) {
        static_cast<QGraphicsLineItem*>(item)->setPen(linePen(color));
        return true;
    }
    if (item->type() == AnnotateItemType::Path) {
        auto* path = static_cast<QGraphicsPathItem*>(item);
        path->setPen(linePen(color));
        path->setBrush(QBrush(color));
        return true;
    }
    return false;
}

// Reached when the kind was unknown or the kind's own cast failed. A rect keeps its own highlight
// style, so only its colour changes.
void applyFallbackColor(QGraphicsItem* item, const QColor& color)
{
    if (item->type() == AnnotateItemType::Rect) {
        auto* rect = static_cast<QGraphicsRectItem*>(item);
        applyHighlightAppearance(rect, color, highlightStyle(rect));
        return;
    }
    if (colorLineOrPath(item, color))
        return;
    // The dynamic_cast also catches text items whose type() is not one of the annotate ids.
    if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) {
        applyTextItemColor(text, color);
        return;
    }
    qInfo() << "applyItemColor: unsupported item type" << item->type();
}

} // namespace

// Undo is turned off while the format is merged, so the recolouring does not land in the
// document's own undo history. The item's cursor is saved first and set back afterwards, so the
// caret and selection stay as they were.
void applyTextItemColor(QGraphicsTextItem* item, const QColor& color)
{
    if (!item)
        return;
    QTextDocument* doc = item->document();
    // The earlier undo setting is remembered so it is put back as it was, not forced on.
    const bool undoWasEnabled = doc && doc->isUndoRedoEnabled();
    if (doc)
        doc->setUndoRedoEnabled(false);
    const QTextCursor kept = item->textCursor();

    // The default colour covers text typed later; the merge over the whole document also recolours
    // characters that carry their own foreground.
    item->setDefaultTextColor(color);
    if (doc) {
        QTextCharFormat format;
        format.setForeground(QBrush(color));
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
    }

    item->setTextCursor(kept);
    if (doc)
        doc->setUndoRedoEnabled(undoWasEnabled);
    qInfo() << "applyTextItemColor:" << color << "len=" << item->toPlainText().size()
            << "default=" << item->defaultTextColor();
}

// A null item is logged and ignored.
void applyItemColor(QGraphicsItem* item, const QColor& color)
{
    if (!item) {
        qWarning() << "applyItemColor: null item";
        return;
    }
    const AnnotateKind kind = annotateKind(item);
    qInfo() << "applyItemColor: kind=" << static_cast<int>(kind) << "color=" << color << "type=" << item->type();

    switch (kind) {
    case AnnotateKind::Highlight:
        if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item)) {
            applyHighlightAppearance(rect, color, highlightStyle(rect));
            return;
        }
        break;
    case AnnotateKind::Text:
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) {
            applyTextItemColor(text, color);
            // Only AnnotateTextItem re-applies its text style after the colour change; a plain
            // text item keeps only the new colour.
            if (item->type() == AnnotateTextItem::Type)
                static_cast<AnnotateTextItem*>(item)->applyTextStyle();
            return;
        }
        break;
    // Blur boxes and photos return here and never reach the fallback, so they are never
    // recoloured.
    case AnnotateKind::Blur:
        qInfo() << "applyItemColor: skip blur";
        return;
    case AnnotateKind::StepBadge:
        if (item->type() == StepBadgeItem::Type) {
            static_cast<StepBadgeItem*>(item)->applyColor(color);
            return;
        }
        break;
    case AnnotateKind::Photo:
        qInfo() << "applyItemColor: skip photo";
        return;
    case AnnotateKind::Arrow:
    case AnnotateKind::Line:
        if (colorLineOrPath(item, color))
            return;
        break;
    default:
        break;
    }
    // An Arrow or Line kind whose type is neither Line nor Path, and any case that broke out of
    // the switch, gets one more try by graphics type.
    applyFallbackColor(item, color);
}

// A step badge is a QGraphicsRectItem, so its colour is read from its pen, as a highlight's is.
QColor itemColor(const QGraphicsItem* item)
{
    if (!item)
        return QColor(Qt::red);
    const AnnotateKind kind = annotateKind(item);
    if (kind == AnnotateKind::Highlight || kind == AnnotateKind::StepBadge) {
        if (auto* rect = dynamic_cast<const QGraphicsRectItem*>(item))
            return rect->pen().color();
    }
    if (kind == AnnotateKind::Text) {
        if (auto* text = dynamic_cast<const QGraphicsTextItem*>(item))
            return text->defaultTextColor();
    }
    switch (item->type()) {
    case AnnotateItemType::Rect:
        return static_cast<const QGraphicsRectItem*>(item)->pen().color();
    case AnnotateItemType::Line:
        return static_cast<const QGraphicsLineItem*>(item)->pen().color();
    case AnnotateItemType::Path:
        return static_cast<const QGraphicsPathItem*>(item)->pen().color();
    default:
        break;
    }
    if (auto* text = dynamic_cast<const QGraphicsTextItem*>(item))
        return text->defaultTextColor();
    // Red is the answer for any item none of the tests above recognise.
    return QColor(Qt::red);
}
