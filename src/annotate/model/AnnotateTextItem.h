#pragma once

#include <QGraphicsTextItem>
#include <QPainterPath>

// Word-wrapping text box typed into in place, with a pixel text size, an
// optional sticker outline and an optional box height taller than its text.
class AnnotateTextItem : public QGraphicsTextItem {
public:
    enum { Type = UserType + 21 };

    explicit AnnotateTextItem(const QString& text);
    ~AnnotateTextItem() override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override { return Type; }

    double minTextWidth() const { return 40.0; }
    double minTextHeight() const;
    double stickerStrokeWidth() const;

    double boxHeight() const;
    void setBoxHeight(double height);
    // The height asked for, by a handle or a restore; 0 lets the box follow its text.
    double requestedBoxHeight() const { return m_boxHeight; }
    // Puts back a height read from requestedBoxHeight(), 0 included, as it was:
    // undo may give it back before the width or size it was read with, so it
    // is not raised to what the text needs at that moment.
    void restoreRequestedBoxHeight(double height);

    int textSize() const { return m_textSize; }
    void setTextSize(int size);

    bool textOutline() const { return m_textOutline; }
    void setTextOutline(bool on);

    void applyTextStyle();
    QPainterPath stickerGlyphPath() const;

    bool isEditing() const;
    bool isResizeHandle(const QPointF& point) const;
    void beginEdit(const QPointF& point);
    void endEdit();

protected:
    // Pasted or dropped text comes in as plain text only: foreign fonts,
    // colours and images (a local file named by pasted HTML) never reach the
    // shot, and the text stays what the session stores.
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QGraphicsSceneDragDropEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // Every member boundingRect() reads is stored through here. The scene's
    // index files the item under its box and takes it out by the box the
    // item reports at the announcement, so the announcement comes first: one
    // made after the store leaves the item under leaves of its old box, and
    // a freed item there is read by the next paint.
    template <typename T>
    void storeBoxState(T& member, T value)
    {
        prepareGeometryChange();
        member = value;
    }

    double outlineMargin() const;
    void insertPlainText(const QString& text);

    int m_textSize = 18;
    bool m_textOutline = false;
    double m_boxHeight = 0.0;
};
