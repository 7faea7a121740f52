#pragma once

// The editor's document: the shot, its scene with the backdrop and shot items,
// the undo stack, the background values, the edit rectangle and the rasters
// made of the scene. It holds no widget.
#include "core/SensitiveKind.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

class AnnotateTextItem;
class QGraphicsDropShadowEffect;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QPainter;
class QUndoStack;
class ShotPhotoItem;

// The two colours of a background preset's gradient; transparent for none.
void backgroundPresetColors(int preset, QColor* from, QColor* to);

class EditorDocument : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxPreset = 5;
    static constexpr int kMaxCornerRadius = 80;
    static constexpr int kMaxShadow = 40;

    EditorDocument(const QImage& shot, QObject* parent = nullptr);
    ~EditorDocument() override;

    const QImage& shot() const { return m_shot; }
    const QString& fileId() const { return m_fileId; }
    void setFileId(const QString& id) { m_fileId = id; }
    QGraphicsScene* scene() const { return m_scene; }
    QGraphicsRectItem* backdrop() const { return m_backdrop; }
    ShotPhotoItem* shotItem() const { return m_shotItem; }
    QUndoStack* undoStack() const { return m_undoStack; }

    // Background values: plain settings outside the undo history.
    int bgPreset = 0;
    int cornerRadius = 16;
    int shadowAmount = 18;
    bool hasBackground() const { return bgPreset > 0; }
    // Puts the backdrop, corner radius and shadow on the scene for the values.
    void applyCanvasChrome();

    // The next number a Steps box takes. It grows by one per box drawn, so no
    // real editor comes near the bound; a stored number past it is damaged.
    static constexpr int kMaxStepSeq = 1000000;
    int nextStepSeq = 1;

    QRectF shotRect() const;
    QRectF editRect() const;
    QRectF canvasRect() const;

    // The item being drawn, not yet an annotation; set by canvas input.
    QGraphicsItem* draftItem() const { return m_draft; }
    void setDraftItem(QGraphicsItem* item) { m_draft = item; }

    // Queries over the annotations on the scene.
    bool isNonAnnotation(const QGraphicsItem* item) const;
    QGraphicsItem* selectedAnnotation() const;
    QGraphicsItem* annotationItemAt(const QPointF& p) const;
    QGraphicsItem* lastAnnotationItem() const;
    AnnotateTextItem* textItemAt(const QPointF& scenePos) const;
    QGraphicsItem* photoItemAt(const QPointF& scenePos) const;
    QRectF itemSceneBox(QGraphicsItem* item) const;
    // Clears the selection and selects `item` (none for null).
    void select(QGraphicsItem* item);

    // Takes an item off the scene for good while undo commands may still name
    // it: it stays alive, unseen, until the undo stack is gone.
    void retire(QGraphicsItem* item);

    // A blur box over `rect` of the shot, pushed as one undo step or added plainly.
    QGraphicsPixmapItem* commitBlurRect(const QRect& rect, int radius, SensitiveKind kind, bool pushUndo);

    // Rasters of the scene.
    QImage renderScene(const QRectF& source, const QSize& size) const;
    QImage exportedImage() const;
    QImage shotImage() const;
    void paintShotBorder(QPainter* painter) const;

private:
    QImage m_shot;
    QString m_fileId;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsRectItem* m_backdrop = nullptr;
    ShotPhotoItem* m_shotItem = nullptr;
    QGraphicsDropShadowEffect* m_shotShadow = nullptr;
    QUndoStack* m_undoStack = nullptr;
    QGraphicsItem* m_draft = nullptr;
    QList<QGraphicsItem*> m_retired;
};
