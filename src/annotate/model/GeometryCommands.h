#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUndoCommand>

class AnnotateTextItem;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsTextItem;

// Text and geometry edits, recorded with both states when the edit is committed.

class ChangeTextCommand : public QUndoCommand {
public:
    ChangeTextCommand(QGraphicsTextItem* item, const QString& oldText, const QString& newText,
                      QUndoCommand* parent = nullptr);
    ~ChangeTextCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsTextItem* item;
    QString oldText;
    QString newText;
};

class ChangeTextWidthCommand : public QUndoCommand {
public:
    ChangeTextWidthCommand(QGraphicsTextItem* item, double oldWidth, double newWidth, QUndoCommand* parent = nullptr);
    ~ChangeTextWidthCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsTextItem* item;
    double oldWidth;
    double newWidth;
};

// The heights are those the box asked for (requestedBoxHeight, 0: it follows
// its text), put back as they were; the box still shows its text whole.
class ChangeTextHeightCommand : public QUndoCommand {
public:
    ChangeTextHeightCommand(AnnotateTextItem* item, double oldHeight, double newHeight,
                            QUndoCommand* parent = nullptr);
    ~ChangeTextHeightCommand() override;
    void undo() override;
    void redo() override;

private:
    AnnotateTextItem* item;
    double oldHeight;
    double newHeight;
};

// Used for every committed move of an annotation, not only of the photo.
class ChangePhotoPosCommand : public QUndoCommand {
public:
    ChangePhotoPosCommand(QGraphicsItem* item, const QPointF& oldPos, const QPointF& newPos, int gesture,
                          QUndoCommand* parent = nullptr);
    ~ChangePhotoPosCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x1009; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    QPointF oldPos;
    QPointF newPos;
    int gesture;
};

// Shares its id with ChangeTextSizeCommand; the class test in mergeWith
// keeps the two apart.
class ChangePhotoScaleCommand : public QUndoCommand {
public:
    ChangePhotoScaleCommand(QGraphicsItem* item, double oldScale, double newScale, const QPointF& oldPos,
                            const QPointF& newPos, int gesture, QUndoCommand* parent = nullptr);
    ~ChangePhotoScaleCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x100A; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    double oldScale;
    double newScale;
    QPointF oldPos;
    QPointF newPos;
    int gesture;
};

class ChangeRectCommand : public QUndoCommand {
public:
    ChangeRectCommand(QGraphicsRectItem* item, const QRectF& oldRect, const QRectF& newRect,
                      QUndoCommand* parent = nullptr);
    ~ChangeRectCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsRectItem* item;
    QRectF oldRect;
    QRectF newRect;
};

class ChangeEndpointsCommand : public QUndoCommand {
public:
    ChangeEndpointsCommand(QGraphicsItem* item, const QPointF& oldP1, const QPointF& oldP2, const QPointF& newP1,
                           const QPointF& newP2, QUndoCommand* parent = nullptr);
    ~ChangeEndpointsCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsItem* item;
    QPointF oldP1;
    QPointF oldP2;
    QPointF newP1;
    QPointF newP2;
};

class ChangeBlurBoxCommand : public QUndoCommand {
public:
    ChangeBlurBoxCommand(QGraphicsPixmapItem* item, const QPointF& oldPos, const QImage& oldSource,
                         const QPointF& newPos, const QImage& newSource, QUndoCommand* parent = nullptr);
    ~ChangeBlurBoxCommand() override;
    void undo() override;
    void redo() override;
    void apply(const QPointF& pos, const QImage& source);

private:
    QGraphicsPixmapItem* item;
    QPointF oldPos;
    QImage oldSource;
    QPointF newPos;
    QImage newSource;
};

// Sets a line's or an arrow's end points (item coordinates) and keeps the
// stored end points in step.
void applyEndpoints(QGraphicsItem* item, const QPointF& p1, const QPointF& p2);
