/*
 * A text box typed into in place: the constructor fixes word wrapping, a pixel font size and a
 * 160-unit starting width, and editing is switched on and off by beginEdit and endEdit. Text size,
 * sticker outline and a requested box height are the extra box state; each is stored through
 * storeBoxState and then drives boundingRect, minTextHeight and the outline stroke. applyTextStyle
 * pushes the size and colour into every character of the document, and paint strokes a glyph path
 * under the normal text when the outline is on. Pasted, dropped and middle-clicked text is
 * narrowed to plain text or refused.
 */
#include "annotate/model/AnnotateTextItem.h"

#include "annotate/model/AnnotateItemData.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDebug>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>

AnnotateTextItem::AnnotateTextItem(const QString& text)
    : QGraphicsTextItem(text)
{
    setAnnotateKind(this, AnnotateKind::Text);
    // The box starts inert; beginEdit is what turns on editing and focus.
    setTextInteractionFlags(Qt::NoTextInteraction);

    if (QTextDocument* doc = document()) {
        QTextOption option = doc->defaultTextOption();
        // Long words with no break point still wrap inside the box width instead of overflowing
        // it.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc->setDefaultTextOption(option);
        qInfo() << "AnnotateTextItem: wrap mode=" << static_cast<int>(option.wrapMode());
    } else {
        qWarning() << "AnnotateTextItem: created without document";
    }

    QFont f = font();
    f.setPixelSize(m_textSize);
    setFont(f);

    setTextWidth(160);
    qInfo() << "AnnotateTextItem: created width=" << textWidth()
            << "docW=" << (document() ? document()->size().width() : -1.0);
}

AnnotateTextItem::~AnnotateTextItem() = default;

double AnnotateTextItem::stickerStrokeWidth() const
{
    // Size 18 gives 5.76; below size 12.5 the 4.0 floor applies, so size 10 gets 4.
    return qMax(0.32 * m_textSize, 4.0);
}

double AnnotateTextItem::outlineMargin() const
{
    // Half the stroke lies outside the glyph edge, plus one unit: size 18 gives 3.88.
    return stickerStrokeWidth() / 2.0 + 1.0;
}

double AnnotateTextItem::minTextHeight() const
{
    const double docHeight = QGraphicsTextItem::boundingRect().height();
    // The outline margin is counted on top and bottom; the 16 floor holds even for an empty
    // document.
    const double result = qMax(docHeight + (m_textOutline ? 2.0 * outlineMargin() : 0.0), 16.0);
    qInfo() << "AnnotateTextItem: minTextHeight=" << result << "outline=" << m_textOutline;
    return result;
}

double AnnotateTextItem::boxHeight() const
{
    // A requested height of 0 is below any minimum, so the box then follows its text.
    return qMax(m_boxHeight, minTextHeight());
}

void AnnotateTextItem::setBoxHeight(double height)
{
    const double m = minTextHeight();
    const double h = qMax(height, m);
    // Adding 1.0 to both sides lets qFuzzyCompare work when either height is zero, where a plain
    // comparison of near-zero values would fail.
    if (qFuzzyCompare(m_boxHeight + 1.0, h + 1.0)) {
        qInfo() << "AnnotateTextItem: setBoxHeight unchanged=" << h << "min=" << m;
        return;
    }
    storeBoxState(m_boxHeight, h);
    // The shown height is also mirrored into the item's data slot.
    setData(ItemKeyBoxHeight, h);
    qInfo() << "AnnotateTextItem: setBoxHeight=" << h << "min=" << m;
}

void AnnotateTextItem::restoreRequestedBoxHeight(double height)
{
    height = qMax(height, 0.0);
    if (qFuzzyCompare(m_boxHeight + 1.0, height + 1.0)) {
        qInfo() << "AnnotateTextItem: restoreRequestedBoxHeight unchanged=" << height;
        return;
    }
    storeBoxState(m_boxHeight, height);
    // A height of 0 clears the data slot with an invalid QVariant instead of storing zero.
    setData(ItemKeyBoxHeight, height > 0.0 ? QVariant(height) : QVariant());
    qInfo() << "AnnotateTextItem: restoreRequestedBoxHeight=" << height << "shown=" << boxHeight();
}

void AnnotateTextItem::setTextSize(int size)
{
    // Sizes are clamped to 10 through 48 before the unchanged test, so asking for 60 twice changes
    // nothing the second time.
    size = qBound(10, size, 48);
    if (size == m_textSize) {
        qInfo() << "AnnotateTextItem: setTextSize unchanged=" << size;
        return;
    }
    // The outline's margin grows with the size.
    storeBoxState(m_textSize, size);
    setData(ItemKeyTextSize, size);
    applyTextStyle();
    qInfo() << "AnnotateTextItem: setTextSize=" << size;
}

void AnnotateTextItem::setTextOutline(bool on)
{
    if (on == m_textOutline) {
        qInfo() << "AnnotateTextItem: setTextOutline unchanged=" << (on ? "true" : "false");
        return;
    }
    // The outline adds or removes its margin on every side of the box.
    storeBoxState(m_textOutline, on);
    setData(ItemKeyTextOutline, on);
    applyTextStyle();
    qInfo() << "AnnotateTextItem: setTextOutline=" << on << "stroke=" << stickerStrokeWidth();
}

void AnnotateTextItem::applyTextStyle()
{
    // The font and format change the document's size, which the base item
    // announces itself; what this item adds to its box is stored through
    // storeBoxState.
    QFont f = font();
    f.setPixelSize(m_textSize);
    setFont(f);

    // The style must stay out of the document's own undo history, so that
    // typing-undo inside the box never reverts a size or colour change.
    QTextDocument* doc = document();
    const bool undoWasEnabled = doc && doc->isUndoRedoEnabled();
    if (doc)
        doc->setUndoRedoEnabled(false);

    // The item's own cursor and selection are set back after the document-wide merge below.
    const QTextCursor kept = textCursor();

    QTextCharFormat format;
    format.setFont(f, QTextCharFormat::FontPropertiesAll);
    format.setForeground(QBrush(defaultTextColor()));
    // The document's own glyph outline stays off; the sticker outline is stroked separately in
    // paint.
    format.setTextOutline(QPen(Qt::NoPen));
    if (doc) {
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        all.mergeCharFormat(format);
    }

    setTextCursor(kept);
    if (doc)
        doc->setUndoRedoEnabled(undoWasEnabled);
    update();

    // Only an explicitly requested height is raised to fit the restyled text; a box following its
    // text keeps 0.
    if (m_boxHeight > 0.0) {
        const double m = minTextHeight();
        if (m > m_boxHeight) {
            storeBoxState(m_boxHeight, m);
            setData(ItemKeyBoxHeight, m);
            qInfo() << "AnnotateTextItem: applyTextStyle grew boxHeight=" << m;
        }
    }

    qInfo() << "AnnotateTextItem: applyTextStyle size=" << m_textSize << "outline=" << m_textOutline
            << "color=" << defaultTextColor() << "stroke=" << stickerStrokeWidth()
            << "boxHeight=" << boxHeight();
}

QRectF AnnotateTextItem::boundingRect() const
{
    QRectF r = QGraphicsTextItem::boundingRect();
    if (m_textOutline) {
        const double m = outlineMargin();
        // With the outline on, the margin is added on all four sides, so the box extends into
        // negative item coordinates.
        r.adjust(-m, -m, m, m);
    }
    if (m_boxHeight > r.height())
        r.setHeight(m_boxHeight);
    return r;
}

QPainterPath AnnotateTextItem::shape() const
{
    QPainterPath path;
    // The whole box is the hit shape, so clicks on empty space inside it still select the item.
    path.addRect(boundingRect());
    return path;
}

void AnnotateTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    if (m_textOutline) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QPainterPath glyphs = stickerGlyphPath();
        if (!glyphs.isEmpty()) {
            // The stroke is drawn before the base paint so the normal glyphs sit on top of it, in
            // ink chosen to contrast with the text colour; round caps and joins keep corners from
            // spiking.
            painter->strokePath(glyphs, QPen(QBrush(contrastInk(defaultTextColor())), stickerStrokeWidth(),
                                             Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
        painter->restore();
    }
    QGraphicsTextItem::paint(painter, option, widget);
}

QPainterPath AnnotateTextItem::stickerGlyphPath() const
{
    QPainterPath path;
    const QTextDocument* doc = document();
    if (!doc) {
        qWarning() << "AnnotateTextItem: stickerGlyphPath no document";
        return path;
    }
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    if (!layout) {
        qWarning() << "AnnotateTextItem: stickerGlyphPath no layout";
        return path;
    }
    const QFont f = font();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* textLayout = block.layout();
        if (!textLayout)
            continue;
        // Each line's glyphs are placed at its baseline: the block's top-left in the layout plus
        // the line's offset and ascent.
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const QString blockText = block.text();
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            QString lineText = blockText.mid(line.textStart(), line.textLength());
            // Line break characters are removed so they never turn into glyph outlines.
            lineText.remove(QLatin1Char('\n'));
            lineText.remove(QLatin1Char('\r'));
            if (lineText.isEmpty())
                continue;
            // Every line is drawn in the item's font, which applyTextStyle merges into the whole
            // document.
            path.addText(origin.x() + line.x(), origin.y() + line.y() + line.ascent(), f, lineText);
        }
    }
    return path;
}

bool AnnotateTextItem::isEditing() const
{
    const Qt::TextInteractionFlags editing =
        Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    // Any one of the selecting or editing flags counts as editing.
    return (textInteractionFlags() & editing) != 0;
}

bool AnnotateTextItem::isResizeHandle(const QPointF& point) const
{
    const QRectF r = boundingRect();
    // The handle is the rightmost 10 units of the box, with the point in item coordinates.
    const bool hit = point.x() >= r.right() - 10.0 && r.contains(point);
    qInfo() << "AnnotateTextItem: resize handle hit=" << hit << point << r;
    return hit;
}

void AnnotateTextItem::beginEdit(const QPointF& point)
{
    // The item must be focusable before setFocus, or it cannot take the keyboard.
    setFlag(QGraphicsItem::ItemIsFocusable, true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setFocus(Qt::OtherFocusReason);

    QTextCursor cursor = textCursor();
    cursor.clearSelection();

    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc ? doc->documentLayout() : nullptr;
    if (layout) {
        // FuzzyHit gives the nearest cursor position even for a point outside the text; a negative
        // result falls back to the start.
        const int pos = layout->hitTest(point, Qt::FuzzyHit);
        qInfo() << "AnnotateTextItem: beginEdit hitTest=" << pos << "itemPos=" << point
                << "docSize=" << doc->size();
        if (pos < 0)
            cursor.movePosition(QTextCursor::Start);
        else
            cursor.setPosition(pos);
    } else {
        qWarning() << "AnnotateTextItem: beginEdit no document layout";
        cursor.movePosition(QTextCursor::Start);
    }

    setTextCursor(cursor);
    qInfo() << "AnnotateTextItem: beginEdit cursor=" << textCursor().position() << "hasFocus=" << hasFocus()
            << "flags=" << textInteractionFlags()
            << "focusable=" << bool(flags() & QGraphicsItem::ItemIsFocusable);
}

void AnnotateTextItem::endEdit()
{
    QTextCursor cursor = textCursor();
    const bool hadSelection = cursor.hasSelection();
    const int selStart = cursor.selectionStart();
    const int selEnd = cursor.selectionEnd();
    // The selection is dropped and the cursor moved to the end so no selection stays drawn once
    // editing is off.
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);

    setTextInteractionFlags(Qt::NoTextInteraction);
    clearFocus();
    update();

    // The typed text is the user's own and stays out of the log.
    qInfo() << "AnnotateTextItem: endEdit textLen=" << toPlainText().size() << "hadSelection=" << hadSelection
            << "selStart=" << selStart << "selEnd=" << selEnd << "width=" << textWidth();
}

void AnnotateTextItem::insertPlainText(const QString& text)
{
    // Typed with the box's own style, as if it came from the keyboard.
    QTextCursor cursor = textCursor();
    // insertText uses the cursor's current character format, so the pasted text takes the box's
    // style.
    cursor.insertText(text);
    setTextCursor(cursor);
    qInfo() << "AnnotateTextItem: inserted plain text len=" << text.size();
}

void AnnotateTextItem::keyPressEvent(QKeyEvent* event)
{
    // Paste is intercepted only while the text is editable; otherwise the key goes to the base
    // handler.
    if (event->matches(QKeySequence::Paste) && (textInteractionFlags() & Qt::TextEditable)) {
        if (const QClipboard* clipboard = QGuiApplication::clipboard())
            insertPlainText(clipboard->text(QClipboard::Clipboard));
        event->accept();
        return;
    }
    QGraphicsTextItem::keyPressEvent(event);
}

void AnnotateTextItem::dropEvent(QGraphicsSceneDragDropEvent* event)
{
    const QMimeData* dropped = event->mimeData();
    QMimeData plain;
    if (dropped && dropped->hasText())
        plain.setText(dropped->text());
    // The base handler sees a copy holding only the text, or nothing when the drop carries none.
    event->setMimeData(&plain);
    QGraphicsTextItem::dropEvent(event);
    // The original data is put back because the local copy is destroyed when this handler returns.
    event->setMimeData(dropped);
    qInfo() << "AnnotateTextItem: drop as plain text len=" << plain.text().size();
}

// The text control's own menu would paste rich text.
void AnnotateTextItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    qInfo() << "AnnotateTextItem: context menu skipped";
    // Accepting the event without showing a menu keeps the text control from opening its own.
    event->accept();
}

// The text control pastes the selection on any middle-button release that
// reaches it, rich text included.
void AnnotateTextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        qInfo() << "AnnotateTextItem: middle-button paste skipped";
        event->accept();
        // Accepted here, the release never reaches the base handler; other buttons pass through.
        return;
    }
    QGraphicsTextItem::mouseReleaseEvent(event);
}
