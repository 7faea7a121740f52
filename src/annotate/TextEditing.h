#pragma once

// Text annotations edited in place: at most one text box or caption is open
// for typing at a time, and every change to the document first commits it.
// A new text or caption dropped empty at a commit is retired, never freed,
// since a command or a drag may still name it.
#include <QObject>
#include <QPointF>
#include <QString>

class AnnotateTextItem;
class EditorDocument;
class QGraphicsItem;
class QGraphicsRectItem;
struct ToolSettings;

class TextEditing : public QObject {
    Q_OBJECT

public:
    TextEditing(EditorDocument* doc, ToolSettings* settings, QObject* parent = nullptr);

    AnnotateTextItem* editingText() const { return m_editing; }
    bool editingDraft() const { return m_draft; }
    // `item` is a new text still being typed: not on the undo stack, so its
    // changes go straight onto it and its commit is its one step.
    bool isOpenDraft(const QGraphicsItem* item) const;

    void beginNewText(const QPointF& scenePos);
    // `caption` is the FillText box whose caption `item` is, or null.
    void beginEditText(AnnotateTextItem* item, bool draft, const QPointF& scenePos,
                       QGraphicsRectItem* caption = nullptr);
    void beginFillTextCaption(QGraphicsRectItem* box);
    // Moves the open text's caret to a scene point; the edit goes on as it was.
    void placeCaret(const QPointF& scenePos);
    void commitTextEdit();
    double maxTextWidthOnShot(const AnnotateTextItem* item) const;

signals:
    // An edit opened: the item is to be selected and, with the canvas, focused;
    // the window's Undo and Redo keys stay out of the text meanwhile.
    void editOpened(AnnotateTextItem* item);
    // The edit became its undo step (or none); `select` is what to select now, or null.
    void editClosed(QGraphicsItem* select);

private:
    // An emptied text or caption goes as one undo step that brings it back with its text.
    void removeEmptied(AnnotateTextItem* item);

    EditorDocument* m_doc;
    ToolSettings* m_settings;
    AnnotateTextItem* m_editing = nullptr;
    bool m_draft = false;
    QGraphicsRectItem* m_fillTextRect = nullptr;
    QString m_oldText;
};
