#pragma once

// Text annotations edited in place: at most one text box or caption is open
// for typing at a time, and every change to the document first commits it.
#include <QObject>
#include <QPointF>
#include <QString>

class AnnotateTextItem;
class EditorDocument;
class QGraphicsRectItem;
struct ToolSettings;

class TextEditing : public QObject {
    Q_OBJECT

public:
    TextEditing(EditorDocument* doc, ToolSettings* settings, QObject* parent = nullptr);

    AnnotateTextItem* editingText() const { return m_editing; }
    bool editingDraft() const { return m_draft; }

    void beginNewText(const QPointF& scenePos);
    // `caption` is the FillText box whose caption `item` is, or null.
    void beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos,
                       QGraphicsRectItem* caption = nullptr);
    void beginFillTextCaption(QGraphicsRectItem* box);
    void commitTextEdit();
    double maxTextWidthOnShot(const AnnotateTextItem* item) const;

private:
    EditorDocument* m_doc;
    ToolSettings* m_settings;
    AnnotateTextItem* m_editing = nullptr;
    bool m_draft = false;
    QGraphicsRectItem* m_fillTextRect = nullptr;
    QString m_oldText;
};
