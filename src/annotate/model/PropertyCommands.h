#pragma once

#include <QColor>
#include <QUndoCommand>

class QGraphicsItem;

// Style changes of one annotation. All but the outline command merge the
// steps of one gesture (same class, item and gesture id) into one undo step.
// A text's size and outline may raise the box height it asked for; undo puts
// back the height from before the step and redo the one from after it.

class ChangeColorCommand : public QUndoCommand {
public:
    ChangeColorCommand(QGraphicsItem* item, const QColor& newColor, int gesture, QUndoCommand* parent = nullptr);
    ~ChangeColorCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x1005; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    QColor oldColor;
    QColor newColor;
    int gesture;
};

class ChangeStrokeWidthCommand : public QUndoCommand {
public:
    ChangeStrokeWidthCommand(QGraphicsItem* item, int newWidth, int gesture, QUndoCommand* parent = nullptr);
    ~ChangeStrokeWidthCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x1006; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    int oldWidth;
    int newWidth;
    int gesture;
};

class ChangeFillAlphaCommand : public QUndoCommand {
public:
    ChangeFillAlphaCommand(QGraphicsItem* item, int newAlpha, int gesture, QUndoCommand* parent = nullptr);
    ~ChangeFillAlphaCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x1007; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    int oldAlpha;
    int newAlpha;
    int gesture;
};

class ChangeBlurRadiusCommand : public QUndoCommand {
public:
    ChangeBlurRadiusCommand(QGraphicsItem* item, int newRadius, int gesture, QUndoCommand* parent = nullptr);
    ~ChangeBlurRadiusCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x1008; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    int oldRadius;
    int newRadius;
    int gesture;
};

// Shares its id with ChangePhotoScaleCommand; the class test in mergeWith
// keeps the two apart.
class ChangeTextSizeCommand : public QUndoCommand {
public:
    ChangeTextSizeCommand(QGraphicsItem* item, int newSize, int gesture, QUndoCommand* parent = nullptr);
    ~ChangeTextSizeCommand() override;
    void undo() override;
    void redo() override;
    int id() const override { return 0x100A; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    QGraphicsItem* item;
    int oldSize;
    int newSize;
    int gesture;
    double oldBoxHeight;
    double newBoxHeight = -1.0; // known once the step has been done
};

class ChangeTextOutlineCommand : public QUndoCommand {
public:
    ChangeTextOutlineCommand(QGraphicsItem* item, bool newOutline, QUndoCommand* parent = nullptr);
    ~ChangeTextOutlineCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsItem* item;
    bool oldOutline;
    bool newOutline;
    double oldBoxHeight;
    double newBoxHeight = -1.0; // known once the step has been done
};

// Re-applies a highlight box's look after its stroke width or fill alpha changed.
void refreshHighlightLook(QGraphicsItem* item);
