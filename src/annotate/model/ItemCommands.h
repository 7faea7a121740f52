#pragma once

#include <QUndoCommand>

class QGraphicsItem;
class QGraphicsScene;

// Puts an annotation on the scene. While undone, the command owns the item
// (and its children) and deletes it when destroyed. An item taken off leaves
// its selection behind; put back, it takes its old place in the stacking.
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
    int stackPlace = -1;
};

// Takes an annotation off the scene. While done, the command owns the item
// and deletes it when destroyed. A child item (a box's caption) goes back
// under the parent it had; every item goes back unselected, to the place in
// the stacking it had.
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
    int stackPlace = -1;
};
