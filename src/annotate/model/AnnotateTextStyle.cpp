/*
 * A single text size and outline setting serves text boxes, step badges and Steps highlight boxes.
 * Reads take a text box's own values, a badge's, or the first badge child of a Steps box, and fall
 * back to 18 and no outline. Writes clamp the size, set it on the text box or on every badge of
 * the Steps box found from the box or its badge, and re-place the badge after a size change inside
 * the shot area given by shotRectOfItem.
 */
#include "annotate/model/AnnotateTextStyle.h"

#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/HighlightChrome.h"
#include "annotate/model/ShotPhotoItem.h"
#include "annotate/model/StepBadgeItem.h"

#include <QDebug>
#include <QGraphicsRectItem>
#include <QGraphicsScene>

namespace {

bool isStepsHighlight(const QGraphicsItem* item)
{
    return annotateKind(item) == AnnotateKind::Highlight && highlightStyle(item) == HighlightStyle::Steps;
}

const StepBadgeItem* firstBadgeOf(const QGraphicsItem* box)
{
    // Children are searched in child order; null means the box has no badge.
    for (const QGraphicsItem* child : box->childItems()) {
        if (child->type() == StepBadgeItem::Type)
            return static_cast<const StepBadgeItem*>(child);
    }
    return nullptr;
}

int kindForLog(const QGraphicsItem* item)
{
    // A null item logs as -1, kept apart from the None kind's 0.
    return item ? static_cast<int>(annotateKind(item)) : -1;
}

// A resized badge must stay outside its corner and inside the shot; it is
// re-placed from its own centre so it keeps its corner when it still fits.
void relayoutStepsBadge(QGraphicsRectItem* box)
{
    const QRectF shot = shotRectOfItem(box);
    // The negated comparisons also reject NaN sizes, not only zero and negative ones.
    if (!(shot.width() > 0) || !(shot.height() > 0)) {
        qWarning() << "relayoutStepsBadge: skip empty shot hasScene=" << (box->scene() ? "true" : "false")
                   << "box=" << box->rect();
        return;
    }
    // The box centre is the fallback cursor when no badge exists yet.
    QPointF cursor = box->mapToScene(box->rect().center());
    if (const StepBadgeItem* badge = firstBadgeOf(box))
        cursor = badge->mapToScene(badge->rect().center());
    placeHighlightStepBadge(box, shot, cursor);
    qInfo() << "relayoutStepsBadge: cursor=" << cursor << "shot=" << shot << "box=" << box->rect();
}

} // namespace

int annotateTextSize(const QGraphicsItem* item)
{
    if (!item)
        return 18;
    if (item->type() == AnnotateTextItem::Type)
        return static_cast<const AnnotateTextItem*>(item)->textSize();
    if (item->type() == StepBadgeItem::Type)
        return static_cast<const StepBadgeItem*>(item)->digitSize();
    // A Steps box reports its first badge's size, or 18 when it has none.
    if (isStepsHighlight(item)) {
        const StepBadgeItem* badge = firstBadgeOf(item);
        return badge ? badge->digitSize() : 18;
    }
    return 18;
}

bool annotateTextOutline(const QGraphicsItem* item)
{
    if (!item)
        return false;
    if (item->type() == AnnotateTextItem::Type)
        return static_cast<const AnnotateTextItem*>(item)->textOutline();
    if (item->type() == StepBadgeItem::Type)
        return static_cast<const StepBadgeItem*>(item)->textOutline();
    if (isStepsHighlight(item)) {
        const StepBadgeItem* badge = firstBadgeOf(item);
        return badge ? badge->textOutline() : false;
    }
    return false;
}

QGraphicsRectItem* stepsHighlightOf(QGraphicsItem* item)
{
    if (!item)
        return nullptr;
    if (isStepsHighlight(item))
        return item->type() == AnnotateItemType::Rect ? static_cast<QGraphicsRectItem*>(item) : nullptr;
    if (item->type() == StepBadgeItem::Type && item->parentItem()) {
        QGraphicsItem* parent = item->parentItem();
        // A badge returns its parent only when that parent is a rect item.
        return parent->type() == AnnotateItemType::Rect ? static_cast<QGraphicsRectItem*>(parent) : nullptr;
    }
    return nullptr;
}

QRectF shotRectOfItem(const QGraphicsItem* item)
{
    QGraphicsScene* scene = item ? item->scene() : nullptr;
    if (!scene) {
        qWarning() << "shotRectOfItem: item not on scene";
        return QRectF();
    }
    const ShotPhotoItem* shot = nullptr;
    // scene->items() is in descending stacking order, so the topmost ShotPhotoItem is used.
    for (const QGraphicsItem* candidate : scene->items()) {
        if (candidate->type() == ShotPhotoItem::Type) {
            shot = static_cast<const ShotPhotoItem*>(candidate);
            break;
        }
    }
    if (!shot) {
        qWarning() << "shotRectOfItem: no ShotPhotoItem sceneRect=" << scene->sceneRect();
        return QRectF();
    }
    const QRectF box = shot->mapRectToScene(shot->boundingRect());
    const QRectF bounds = scene->sceneRect();
    // The scene rect is used only when it is non-empty and contains the photo: a 1200x900 scene
    // rect around an 800x600 photo gives the scene rect, while an empty or smaller one gives the
    // photo's box.
    const QRectF edit = (!bounds.isEmpty() && bounds.contains(box)) ? bounds : box;
    qInfo() << "shotRectOfItem: photo=" << box << "bounds=" << bounds << "pixmap=" << shot->pixmap().size()
            << "sceneRect=" << bounds << "edit=" << edit;
    return edit;
}

void applyAnnotateTextSize(QGraphicsItem* item, int size)
{
    // Sizes are clamped to 10 through 48 here as well as in the items' own setters.
    size = qBound(10, size, 48);
    if (item && item->type() == AnnotateTextItem::Type) {
        static_cast<AnnotateTextItem*>(item)->setTextSize(size);
        qInfo() << "applyAnnotateTextSize: text size=" << size;
        return;
    }
    if (QGraphicsRectItem* box = stepsHighlightOf(item)) {
        for (QGraphicsItem* child : box->childItems()) {
            if (child->type() == StepBadgeItem::Type)
                static_cast<StepBadgeItem*>(child)->setDigitSize(size);
        }
        // The badges are set first, then placed once, so the new size is what is checked against
        // the corner and the shot.
        relayoutStepsBadge(box);
        qInfo() << "applyAnnotateTextSize: steps size=" << size << "onScene=" << (box->scene() != nullptr)
                << "box=" << box->rect();
        return;
    }
    qInfo() << "applyAnnotateTextSize: skip kind=" << kindForLog(item);
}

void applyAnnotateTextOutline(QGraphicsItem* item, bool on)
{
    if (item && item->type() == AnnotateTextItem::Type) {
        static_cast<AnnotateTextItem*>(item)->setTextOutline(on);
        qInfo() << "applyAnnotateTextOutline: text on=" << (on ? "true" : "false");
        return;
    }
    // A change in outline does not move the badge; only a change in size re-places it.
    if (QGraphicsRectItem* box = stepsHighlightOf(item)) {
        for (QGraphicsItem* child : box->childItems()) {
            if (child->type() == StepBadgeItem::Type)
                static_cast<StepBadgeItem*>(child)->setTextOutline(on);
        }
        qInfo() << "applyAnnotateTextOutline: steps on=" << (on ? "true" : "false");
        return;
    }
    qInfo() << "applyAnnotateTextOutline: skip kind=" << kindForLog(item);
}
