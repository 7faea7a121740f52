#include "annotate/TextEditing.h"

#include "annotate/EditorDocument.h"
#include "annotate/EditorTypes.h"
#include "annotate/model/AnnotateTextItem.h"

#include <QDebug>

#include <algorithm>

TextEditing::TextEditing(EditorDocument* doc, ToolSettings* settings, QObject* parent)
    : QObject(parent)
    , m_doc(doc)
    , m_settings(settings)
{
}

void TextEditing::beginNewText(const QPointF& scenePos)
{
    qWarning() << "AnnotateWindow: text editing not available yet at" << scenePos;
}

void TextEditing::beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos, QGraphicsRectItem* caption)
{
    qWarning() << "AnnotateWindow: text editing not available yet item=" << (item != nullptr) << "draft=" << draft
               << "at" << scenePos << "caption=" << (caption != nullptr);
    m_fillTextRect = nullptr;
}

void TextEditing::beginFillTextCaption(QGraphicsRectItem* box)
{
    qWarning() << "AnnotateWindow: caption editing not available yet box=" << (box != nullptr);
}

void TextEditing::commitTextEdit()
{
    if (!m_editing)
        return;
}

double TextEditing::maxTextWidthOnShot(const AnnotateTextItem* item) const
{
    if (!item)
        return 40.0;
    const QRectF e = m_doc->editRect();
    return std::max(item->minTextWidth(), e.left() + e.width() - item->scenePos().x());
}
