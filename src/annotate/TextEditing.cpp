/*
 * Opens and closes in-place editing for one AnnotateTextItem at a time, and turns each finished
 * edit into at most one undo step. beginNewText and beginFillTextCaption create an item styled
 * from the current tool settings and hand it to beginEditText. beginEditText commits any other
 * open edit, records the text before editing and enables keyboard input on the next event-loop
 * turn. commitTextEdit decides the step: a new draft is added by AddItemCommand and changed text
 * gets ChangeTextCommand. An emptied text is removed by RemoveItemCommand, and an empty new one is
 * retired without a step.
 */
#include "annotate/TextEditing.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorTypes.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/GeometryCommands.h"
#include "annotate/model/ItemCommands.h"

#include <QDebug>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

TextEditing::TextEditing(EditorDocument* doc, ToolSettings* settings, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_settings(settings)
{
}

void TextEditing::beginNewText(const QPointF& raw)
{
    const QRectF e = m_doc->editRect();
    // The click is clamped into the edit rectangle: in a rectangle from x 0, 800 wide, a click at
    // x 900 lands at 800.
    const QPointF p(std::clamp(raw.x(), e.left(), e.left() + e.width()),
                    std::clamp(raw.y(), e.top(), e.top() + e.height()));
    auto* item = new AnnotateTextItem(QString());
    item->setPos(p);
    item->setDefaultTextColor(m_settings->annotateColor);
    item->setTextSize(m_settings->textSize);
    item->setTextOutline(m_settings->textOutline);
    // The width is capped so the box ends at the rectangle's right edge, but never below the
    // item's minimum width.
    item->setTextWidth(std::min(item->textWidth(), maxTextWidthOnShot(item)));
    // The draft enters the scene directly, not through the undo stack; its commit takes it out and
    // adds it back by command.
    m_doc->scene()->addItem(item);
    qInfo() << "AnnotateWindow: new text draft at" << p << "raw=" << raw << "color=" << m_settings->annotateColor
            << "width=" << item->textWidth() << "size=" << m_settings->textSize << "outline=" << m_settings->textOutline
            << "editRect=" << e << "bg=" << m_doc->hasBackground();
    beginEditText(item, true, p);
}

void TextEditing::beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos, QGraphicsRectItem* caption)
{
    if (!item) {
        qWarning() << "AnnotateWindow: beginEditText null";
        return;
    }
    // Opening a different item first commits the one still open, so at most one edit is open.
    if (m_editing && m_editing != item)
        commitTextEdit();
    m_editing = item;
    m_draft = draft;
    m_oldText = item->toPlainText();
    m_fillTextRect = caption;
    emit editOpened(item);
    item->beginEdit(item->mapFromScene(scenePos));

    // The item takes the keys once the event that opened the edit is done.
    QPointer<AnnotateTextItem> guarded(item);
    // The deferred call does nothing if the item was deleted, or another edit replaced it, before
    // the event loop ran it.
    QTimer::singleShot(0, this, [this, guarded] {
        if (!guarded || guarded != m_editing) {
            qInfo() << "AnnotateWindow: skip deferred text focus gone";
            return;
        }
        guarded->setFlag(QGraphicsItem::ItemIsFocusable, true);
        guarded->setTextInteractionFlags(Qt::TextEditorInteraction);
        emit editOpened(guarded);
        qInfo() << "AnnotateWindow: deferred text focus hasFocus=" << guarded->hasFocus()
                << "flags=" << guarded->textInteractionFlags();
    });
    qInfo() << "AnnotateWindow: text edit begin draft=" << draft << "oldLen=" << m_oldText.size()
            << "itemPos=" << item->pos() << "cursor=" << item->textCursor().position();
}

void TextEditing::beginFillTextCaption(QGraphicsRectItem* box)
{
    if (!box) {
        qWarning() << "AnnotateWindow: beginFillTextCaption null rect";
        return;
    }
    // The caption sits 4 inside the box's top-left corner and is 8 narrower than the box. A box
    // 100 wide gives width 92, but never less than the minimum. It is parented to the box and
    // opened as a non-draft, so the caption branch of commitTextEdit decides its fate.
    const QRectF r = box->rect();
    auto* caption = new AnnotateTextItem(QString());
    caption->setParentItem(box);
    caption->setPos(r.left() + 4, r.top() + 4);
    caption->setTextWidth(std::max(caption->minTextWidth(), r.width() - 8));
    caption->setDefaultTextColor(m_settings->annotateColor);
    caption->setTextSize(m_settings->textSize);
    caption->setTextOutline(m_settings->textOutline);
    qInfo() << "AnnotateWindow: Fill+text caption start rect=" << r;
    beginEditText(caption, false, caption->mapToScene(QPointF(4, 4)), box);
}

bool TextEditing::isOpenDraft(const QGraphicsItem* item) const
{
    return m_draft && item && item == m_editing;
}

void TextEditing::placeCaret(const QPointF& scenePos)
{
    if (!m_editing)
        return;
    m_editing->beginEdit(m_editing->mapFromScene(scenePos));
    qInfo() << "AnnotateWindow: caret placed at" << m_editing->textCursor().position();
}

void TextEditing::removeEmptied(AnnotateTextItem* item)
{
    item->setPlainText(m_oldText);
    item->applyTextStyle();
    m_doc->undoStack()->push(new RemoveItemCommand(m_doc->scene(), item));
}

void TextEditing::commitTextEdit()
{
    if (!m_editing)
        return;
    // The open-edit fields are cleared before any command is pushed or editClosed emitted, so a
    // handler calling commitTextEdit again returns at once.
    AnnotateTextItem* item = m_editing;
    const QString text = item->toPlainText();
    const bool blank = text.trimmed().isEmpty();
    const bool draft = m_draft;
    QGraphicsRectItem* box = m_fillTextRect;
    qInfo() << "AnnotateWindow: text commit empty=" << blank << "draft=" << draft << "fillText=" << (box != nullptr)
            << "len=" << text.size();
    item->endEdit();
    m_editing = nullptr;
    m_draft = false;
    m_fillTextRect = nullptr;
    QUndoStack* undo = m_doc->undoStack();

    // A caption never becomes its own add step. If it was empty before and after, it is retired.
    // If it was emptied, it is removed as a step. Changed text gets a text step, and unchanged
    // text gets none. Then the box is named for selection.
    if (box) {
        if (blank && m_oldText.trimmed().isEmpty()) {
            // A size or colour change made while it was open may name it.
            m_doc->retire(item);
            qInfo() << "AnnotateWindow: Fill+text empty caption discarded, rect kept";
        } else if (blank) {
            removeEmptied(item);
            qInfo() << "AnnotateWindow: Fill+text emptied caption removed, rect kept";
        } else if (text != m_oldText) {
            undo->push(new ChangeTextCommand(item, m_oldText, text));
            qInfo() << "AnnotateWindow: Fill+text caption committed";
        }
        emit editClosed(box);
        return;
    }
    if (draft) {
        if (blank) {
            // No step names a draft, but a handle drag may still hold it
            // (Escape mid-drag commits).
            m_doc->retire(item);
            qInfo() << "AnnotateWindow: empty draft text discarded";
        } else {
            // Taken out of the scene so that pushing AddItemCommand puts it back.
            m_doc->scene()->removeItem(item);
            undo->push(new AddItemCommand(m_doc->scene(), item));
            qInfo() << "AnnotateWindow: committed text add";
        }
    } else if (blank) {
        removeEmptied(item);
        qInfo() << "AnnotateWindow: emptied text removed";
    } else if (text != m_oldText) {
        undo->push(new ChangeTextCommand(item, m_oldText, text));
        qInfo() << "AnnotateWindow: committed text edit";
    }
    emit editClosed(nullptr);
}

double TextEditing::maxTextWidthOnShot(const AnnotateTextItem* item) const
{
    // With no item the width is 40. Otherwise it is the room from the item's x to the rectangle's
    // right edge, at least the minimum: a rectangle 0..800 with the item at 650 gives 150.
    if (!item)
        return 40.0;
    const QRectF e = m_doc->editRect();
    return std::max(item->minTextWidth(), e.left() + e.width() - item->scenePos().x());
}
