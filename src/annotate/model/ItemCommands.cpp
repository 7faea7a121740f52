#include "annotate/model/ItemCommands.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/HighlightChrome.h"

#include <QDebug>
#include <QGraphicsItem>
#include <QGraphicsScene>

namespace {

// The items sharing `item`'s parent (the top-level items of the scene for an
// item without one), bottom first, `item` among them.
QList<QGraphicsItem*> stackOf(const QGraphicsItem* item)
{
    if (QGraphicsItem* parent = item->parentItem())
        return parent->childItems();
    QList<QGraphicsItem*> out;
    if (QGraphicsScene* scene = item->scene()) {
        for (QGraphicsItem* other : scene->items(Qt::AscendingOrder)) {
            if (!other->parentItem())
                out.append(other);
        }
    }
    return out;
}

// Takes `item` off the scene. A selected item that left would come back still
// selected, beside whatever was selected meanwhile. The answer is its place
// in the stacking, which the undo history (last out, first in) finds as it was.
int takeOff(QGraphicsScene* scene, QGraphicsItem* item)
{
    const int place = int(stackOf(item).indexOf(item));
    item->setSelected(false);
    scene->removeItem(item);
    return place;
}

// Puts `item`, just added on top, back at `place` in the stacking; -1 leaves it on top.
void restorePlace(QGraphicsItem* item, int place)
{
    if (place < 0)
        return;
    QList<QGraphicsItem*> stack = stackOf(item);
    stack.removeAll(item);
    if (place < stack.size())
        item->stackBefore(stack.at(place));
}

} // namespace

AddItemCommand::AddItemCommand(QGraphicsScene* scene, QGraphicsItem* item, QUndoCommand* parent)
    : QUndoCommand(parent)
    , scene(scene)
    , item(item)
{
    setText(QStringLiteral("Add annotation"));
    qInfo() << "AddItemCommand: construct kind=" << static_cast<int>(annotateKind(item));
}

AddItemCommand::~AddItemCommand()
{
    if (ownsItem) {
        qInfo() << "AddItemCommand: delete owned item";
        delete item;
    }
}

void AddItemCommand::redo()
{
    if (!scene || !item) {
        qWarning() << "AddItemCommand: redo missing scene or item";
        return;
    }
    const bool alreadyOn = item->scene() == scene;
    qInfo() << "AddItemCommand: redo alreadyOn=" << (alreadyOn ? "true" : "false")
            << "kind=" << static_cast<int>(annotateKind(item));
    if (!alreadyOn) {
        scene->addItem(item);
        restorePlace(item, stackPlace);
        qInfo() << "AddItemCommand: redo added to scene";
    }
    ownsItem = false;
    syncStepNumbers(scene);
}

void AddItemCommand::undo()
{
    qInfo() << "AddItemCommand: undo";
    if (!scene || !item)
        return;
    // Only an item this command put on the scene becomes its own again; one
    // that is already off the scene belongs elsewhere, and claiming it too
    // would delete it twice.
    if (item->scene() != scene) {
        qWarning() << "AddItemCommand: undo item not on scene, keep owner";
        return;
    }
    stackPlace = takeOff(scene, item);
    ownsItem = true;
    syncStepNumbers(scene);
}

RemoveItemCommand::RemoveItemCommand(QGraphicsScene* scene, QGraphicsItem* item, QUndoCommand* parent)
    : QUndoCommand(parent)
    , scene(scene)
    , item(item)
    , parentItem(item ? item->parentItem() : nullptr)
{
    setText(QStringLiteral("Remove annotation"));
    qInfo() << "RemoveItemCommand: construct kind=" << static_cast<int>(annotateKind(item));
}

RemoveItemCommand::~RemoveItemCommand()
{
    if (ownsItem) {
        qInfo() << "RemoveItemCommand: delete owned item";
        delete item;
    }
}

void RemoveItemCommand::redo()
{
    qInfo() << "RemoveItemCommand: redo";
    if (!scene || !item)
        return;
    if (item->scene() != scene)
        return;
    stackPlace = takeOff(scene, item);
    ownsItem = true;
    syncStepNumbers(scene);
}

void RemoveItemCommand::undo()
{
    qInfo() << "RemoveItemCommand: undo";
    if (!scene || !item)
        return;
    if (item->scene() == scene)
        return;
    // Only an item this command took off may go back; any other off-scene
    // item has another owner.
    if (!ownsItem) {
        qWarning() << "RemoveItemCommand: undo item not owned, keep owner";
        return;
    }
    if (parentItem)
        item->setParentItem(parentItem);
    else
        scene->addItem(item);
    restorePlace(item, stackPlace);
    qInfo() << "RemoveItemCommand: undo put back place=" << stackPlace;
    ownsItem = false;
    syncStepNumbers(scene);
}
