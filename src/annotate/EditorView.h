#pragma once

// The canvas view: shows the document's scene, hands pointer and key input to
// canvas input in scene coordinates, and draws the shot border and the
// selection handles over the scene.
#include <QGraphicsView>

class CanvasInput;
class EditorDocument;

class EditorView : public QGraphicsView {
public:
    EditorView(EditorDocument* doc, CanvasInput* input);
    ~EditorView() override;

    QSize sizeHint() const override { return QSize(1, 1); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

    // True when there were margins to clear.
    bool clearFitViewportMargins();
    // Passes a key to canvas input; Delete only acts while no other widget has the focus.
    bool handleKey(QKeyEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    QPointF scenePoint(const QMouseEvent* event) const;
    // Hands a press to canvas input; true when the scene should see it too.
    bool inputPress(QMouseEvent* event);

    EditorDocument* m_doc;
    CanvasInput* m_input;
};
