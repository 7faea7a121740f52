#pragma once

#include <QUndoCommand>

class QGraphicsItem;
class QGraphicsScene;

// Puts an annotation on the scene. While undone, the command owns the item
// (and its children) and deletes it when destroyed.
class AddItemCommand : public QUndoCommand {
public:
    AddItemCommand(QGraphicsScene* scene, QGraphicsItem* item, QUndoCommand* parent = nullptr);
    ~AddItemCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsScene* scene;
    QGraphicsItem* item;
    bool ownsItem = false;
};

// Takes an annotation off the scene. While done, the command owns the item
// and deletes it when destroyed. A child item (a box's caption) goes back
// under the parent it had.
class RemoveItemCommand : public QUndoCommand {
public:
    RemoveItemCommand(QGraphicsScene* scene, QGraphicsItem* item, QUndoCommand* parent = nullptr);
    ~RemoveItemCommand() override;
    void undo() override;
    void redo() override;

private:
    QGraphicsScene* scene;
    QGraphicsItem* item;
    QGraphicsItem* parentItem;
    bool ownsItem = false;
};
