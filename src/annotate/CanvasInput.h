#pragma once

// Canvas input: the press/move/release state machine that draws, selects,
// moves and resizes annotations on the document in scene coordinates. It
// touches no widget: the canvas view feeds it points and keys and follows
// its signals, and tests drive it directly.
#include "annotate/EditorTypes.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include <functional>

class AnnotatePhotoItem;
class AnnotateTextItem;
class EditorDocument;
class PhotoOverlay;
class QGraphicsItem;
class QGraphicsLineItem;
class QGraphicsPathItem;
class QGraphicsPixmapItem;
class QPainter;
class QUndoCommand;
class TextEditing;

QGraphicsPathItem* makeArrow(const QPointF& from, const QPointF& to, const QColor& color);
QGraphicsLineItem* makeLine(const QPointF& from, const QPointF& to, const QColor& color);

class CanvasInput : public QObject {
    Q_OBJECT

public:
    // `photo` may be null: then no photo cycle exists.
    CanvasInput(EditorDocument* doc, ToolSettings* settings, TextEditing* text, PhotoOverlay* photo,
                QObject* parent = nullptr);

    void setPhotoOverlay(PhotoOverlay* photo) { m_photo = photo; }
    // View pixels per scene unit, for handle sizes and hit distances; 1 by default.
    void setViewScale(std::function<double()> scale) { m_viewScale = std::move(scale); }

    // Each answers true when the scene's items should receive the event too.
    bool press(const QPointF& p, Qt::MouseButton button = Qt::LeftButton);
    bool move(const QPointF& p);
    // `button` is the one released, `stillDown` those held after it. Only
    // the left button ends a gesture: another one let go while it is down
    // ends nothing.
    bool release(const QPointF& p, Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons stillDown = {});
    // Delete/Backspace (only when the canvas has the focus) and Escape; true when handled.
    bool keyPress(int key, bool canvasFocused);

    void selectAnnotation(QGraphicsItem* item);
    void deleteSelectedAnnotation();
    // An item is under a drag that has not been committed.
    bool dragging() const { return m_gestureItem || m_photoMoveItem || m_photoScaleItem; }
    void stopDrafting() { m_drafting = false; }
    // A text edit ended: a press inside it no longer belongs to the text item.
    void textEditClosed() { m_viewOwnsMouse = false; }
    void paintSelectHandles(QPainter* painter) const;

    // Selection handles and hit tests.
    SelectHandle hitSelectHandle(QGraphicsItem* item, const QPointF& pos) const;

signals:
    void repaintWanted();
    void cursorWanted(Qt::CursorShape shape);
    // The selection changed through input; `item` is the new one or null.
    void selectionChanged(QGraphicsItem* item);
    // A press off the edit rectangle with a drawing-only tool acts as Select.
    void selectToolWanted();
    // A highlight or blur draft appeared: the tool controls may change.
    void draftStarted();

private:
    double viewScale() const;
    bool isOnShot(const QPointF& p) const;
    QPointF clampToShot(const QPointF& p) const;
    QRectF clipDraftToShot(const QPointF& a, const QPointF& b) const;
    void discardDraft();
    void onSceneMoved(const QPointF& p);
    void onSceneReleased(const QPointF& p);
    void startPhotoMove(QGraphicsItem* photo, const QPointF& p);
    void beginEditTextAt(AnnotateTextItem* item, const QPointF& p);

    // Selection handles and gestures (CanvasGestures.cpp).
    double selectHandleHalfScene() const;
    bool hitsScenePoint(const QPointF& target, const QPointF& pos) const;
    bool hitsSceneEdge(const QPointF& a, const QPointF& b, const QPointF& pos) const;
    QRectF handleBox(QGraphicsItem* item) const;
    bool tryStartHandleGesture(QGraphicsItem* item, const QPointF& pos);
    void recordGestureStart(QGraphicsItem* item, const QPointF& pos, SelectHandle handle);
    void clampItemToShot(QGraphicsItem* item) const;
    void applyBlurSceneRect(QGraphicsPixmapItem* item, const QRectF& sceneRect);
    void applySelectMove(const QPointF& pos);
    void applySelectResize(const QPointF& pos);
    void applyPhotoScaleFromHandle(AnnotatePhotoItem* photo, const QPointF& pos);
    // The one step a moved select gesture made of `item`, or null when nothing changed.
    QUndoCommand* gestureCommand(QGraphicsItem* item);
    void commitSelectGesture();

    EditorDocument* m_doc;
    ToolSettings* m_settings;
    TextEditing* m_text;
    PhotoOverlay* m_photo;
    std::function<double()> m_viewScale;

    bool m_drafting = false;
    QPointF m_draftStart;
    bool m_viewOwnsMouse = false;
    int m_moveGesture = 0;
    QGraphicsItem* m_photoMoveItem = nullptr;
    QGraphicsItem* m_photoScaleItem = nullptr;
    SelectHandle m_photoScaleHandle = SelectHandle::None;
    int m_photoScaleGesture = 0;
    QPointF m_photoPressPos;
    QPointF m_photoStartPos;
    double m_photoStartScale = 1.0;
    QGraphicsItem* m_gestureItem = nullptr;
    SelectHandle m_gestureHandle = SelectHandle::None;
    QPointF m_gesturePressPos;
    bool m_gestureMoved = false;
    bool m_wasSelected = false;
    bool m_gestureOnDraft = false;
    QPointF m_gestureOldPos;
    QRectF m_gestureOldRect;
    QPointF m_gestureOldP1;
    QPointF m_gestureOldP2;
    double m_gestureOldWidth = 160.0;
    double m_gestureOldHeight = 0.0;
    QPointF m_gestureOldBlurPos;
    QImage m_gestureOldBlurSource;
};
