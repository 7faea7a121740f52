/*
 * Styles highlight boxes and manages their child items: the pen and fill, the caption's layout,
 * and a numbered step badge. A badge is created or reused by ensureStepBadge and is then placed
 * outside one corner of its box. Its position is in box coordinates, while the screenshot
 * rectangle it must stay inside is in scene coordinates, so fit tests map the badge's square to
 * the scene. syncStepNumbers renumbers every step badge in the scene from the sequence values
 * stored on the boxes.
 */
#include "annotate/model/HighlightChrome.h"

#include "annotate/model/AnnotateTextItem.h"
#include "annotate/model/StepBadgeItem.h"

#include <QDebug>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineF>
#include <QPen>

#include <algorithm>
#include <array>

namespace {

// Returns the first child whose type matches a step badge, or null. The other functions treat it
// as the box's only badge.
StepBadgeItem* firstBadge(const QGraphicsItem* box)
{
    if (!box)
        return nullptr;
    for (QGraphicsItem* child : box->childItems()) {
        if (child->type() == StepBadgeItem::Type)
            return static_cast<StepBadgeItem*>(child);
    }
    return nullptr;
}

// Badge centres that touch each corner diagonally from outside, in the fixed
// order TL, TR, BL, BR (box coordinates).
std::array<QPointF, 4> outsideCentres(const QRectF& box, double r)
{
    // For box (10,20,100,50) with r 14, the centres are (-4,6), (124,6), (-4,84) and (124,84).
    // Each badge square then meets its corner diagonally.
    const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
    return {QPointF(x - r, y - r), QPointF(x + w + r, y - r), QPointF(x - r, y + h + r),
            QPointF(x + w + r, y + h + r)};
}

QRectF badgeSquareOnScene(const QGraphicsRectItem* rect, const QPointF& center)
{
    // The radius comes from the box's badge, or is 14 if the box has none.
    const double r = stepBadgeRadius(rect);
    return rect->mapRectToScene(QRectF(center.x() - r, center.y() - r, 2 * r, 2 * r));
}

bool emptyShot(const QRectF& shot)
{
    // The comparisons are negated, so a NaN width or height also counts as empty.
    return !(shot.width() > 0) || !(shot.height() > 0);
}

} // namespace

// The stroke width and fill alpha come from the box's own settings. An alpha of 0 or below gives
// an outline with no fill. Captions and badges are then recoloured to match.
void applyHighlightAppearance(QGraphicsRectItem* rect, const QColor& color, HighlightStyle style)
{
    if (!rect) {
        qWarning() << "applyHighlightAppearance: null rect";
        return;
    }
    const int width = highlightStrokeWidth(rect);
    const int alpha = highlightFillAlpha(rect);
    rect->setPen(QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (alpha > 0) {
        QColor fill = color;
        fill.setAlpha(alpha);
        rect->setBrush(QBrush(fill, Qt::SolidPattern));
        qInfo() << "applyHighlightAppearance: fill style=" << static_cast<int>(style) << color << "width=" << width
                << "alpha=" << alpha;
    } else {
        rect->setBrush(Qt::NoBrush);
        qInfo() << "applyHighlightAppearance: stroke only style=" << static_cast<int>(style) << color
                << "width=" << width;
    }

    for (QGraphicsItem* child : rect->childItems()) {
        // dynamic_cast accepts any text item. Only the styled caption type also restyles its
        // characters.
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(child)) {
            text->setDefaultTextColor(color);
            // A styled caption carries the colour in its characters too.
            if (text->type() == AnnotateTextItem::Type)
                static_cast<AnnotateTextItem*>(text)->applyTextStyle();
            qInfo() << "applyHighlightAppearance: caption color" << color;
        } else if (child->type() == StepBadgeItem::Type) {
            static_cast<StepBadgeItem*>(child)->applyColor(color);
            qInfo() << "applyHighlightAppearance: step badge color" << color << "width=" << width
                    << "alpha=" << alpha;
        }
    }
}

void layoutHighlightChrome(QGraphicsRectItem* rect)
{
    if (!rect) {
        qWarning() << "layoutHighlightChrome: null rect";
        return;
    }
    const QRectF r = rect->rect();
    qInfo() << "layoutHighlightChrome: box=" << r << "children=" << rect->childItems().size();
    for (QGraphicsItem* child : rect->childItems()) {
        if (child->type() == AnnotateTextItem::Type) {
            auto* caption = static_cast<AnnotateTextItem*>(child);
            // The caption is inset 4 units from the top-left corner. Its width is the box width
            // minus 8, but never less than 40, so a 30-wide box gets a 40-wide caption.
            caption->setPos(r.left() + 4, r.top() + 4);
            caption->setTextWidth(qMax(r.width() - 8, 40.0));
            qInfo() << "layoutHighlightChrome: caption width=" << caption->textWidth();
        } else if (child->type() == StepBadgeItem::Type) {
            qInfo() << "layoutHighlightChrome: keep step badge pos=" << child->pos();
        }
    }
}

// The sequence number is written to the box every time, and also to an existing badge. A new badge
// is created only when the box has none.
StepBadgeItem* ensureStepBadge(QGraphicsItem* rect, const QColor& color, int seq)
{
    if (!rect) {
        qWarning() << "ensureStepBadge: null rect";
        return nullptr;
    }
    rect->setData(ItemKeyStepSeq, seq);
    if (StepBadgeItem* badge = firstBadge(rect)) {
        badge->setData(ItemKeyStepSeq, seq);
        qInfo() << "ensureStepBadge: reuse seq=" << seq;
        return badge;
    }
    auto* badge = new StepBadgeItem(seq, color);
    badge->setParentItem(rect);
    // Also gives the new badge the box's stroke width.
    applyHighlightAppearance(dynamic_cast<QGraphicsRectItem*>(rect), color, highlightStyle(rect));
    qInfo() << "ensureStepBadge: created seq=" << seq;
    return badge;
}

// The corners are ranked by scene distance from the cursor, and the first outside centre whose
// square fits the shot wins. If none fits, the nearest corner's centre is clamped into the shot.
// With an empty shot nothing fits and the clamp makes no change, so the badge sits outside the
// nearest corner.
void placeHighlightStepBadge(QGraphicsRectItem* rect, const QRectF& shot, const QPointF& cursor)
{
    if (!rect) {
        qWarning() << "placeHighlightStepBadge: null rect";
        return;
    }
    StepBadgeItem* badge = firstBadge(rect);
    if (!badge) {
        qWarning() << "placeHighlightStepBadge: no badge";
        return;
    }
    if (emptyShot(shot)) {
        qWarning() << "placeHighlightStepBadge: empty shot, skip clamp-to-origin box=" << rect->rect();
    }
    const double r = stepBadgeRadius(rect);
    qInfo() << "placeHighlightStepBadge: shot=" << shot << "radius=" << r << "cursor=" << cursor
            << "onScene=" << (rect->scene() != nullptr);

    const QRectF box = rect->rect();
    // The corners use the same order as outsideCentres, so index i refers to the same corner in
    // both arrays.
    const std::array<QPointF, 4> corners = {box.topLeft(), QPointF(box.right(), box.top()),
                                            QPointF(box.left(), box.bottom()), box.bottomRight()};
    std::array<double, 4> dist{};
    for (int i = 0; i < 4; ++i) {
        dist[i] = QLineF(rect->mapToScene(corners[i]), cursor).length();
        qInfo() << "placeHighlightStepBadge: corner=" << i << "dist=" << dist[i];
    }
    std::array<int, 4> order = {0, 1, 2, 3};
    // A stable sort keeps corners at equal distance in the order top-left, top-right, bottom-left,
    // bottom-right.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist[a] < dist[b]; });

    const std::array<QPointF, 4> centres = outsideCentres(box, r);
    QPointF chosen;
    bool fitted = false;
    for (int corner : order) {
        if (stepBadgeFitsShot(rect, centres[corner], shot)) {
            chosen = centres[corner];
            fitted = true;
            qInfo() << "placeHighlightStepBadge: fit corner=" << corner << "center=" << chosen
                    << "cursor=" << cursor;
            break;
        }
    }
    if (!fitted) {
        chosen = clampStepBadgeLocal(rect, shot, centres[order[0]]);
        qInfo() << "placeHighlightStepBadge: no outside corner fits, clamped=" << chosen << "cursor=" << cursor;
    }
    badge->setPos(chosen);
    qInfo() << "placeHighlightStepBadge: pos=" << chosen << "box=" << box;
}

void attachHighlightStepBadge(QGraphicsRectItem* rect, const QColor& color, int seq, const QRectF& shot,
                              const QPointF& cursor)
{
    if (!ensureStepBadge(rect, color, seq))
        return;
    placeHighlightStepBadge(rect, shot, cursor);
    qInfo() << "attachHighlightStepBadge: cursor seq=" << seq << "scene=" << cursor;
}

// Has no cursor to rank by, so the corners are tried in their fixed order, and the top-left centre
// is the one clamped when none fits.
void attachHighlightStepBadge(QGraphicsRectItem* rect, const QColor& color, int seq, const QRectF& shot)
{
    StepBadgeItem* badge = ensureStepBadge(rect, color, seq);
    if (!badge)
        return;
    const std::array<QPointF, 4> centres = outsideCentres(rect->rect(), stepBadgeRadius(rect));
    QPointF chosen;
    bool fitted = false;
    for (const QPointF& centre : centres) {
        if (stepBadgeFitsShot(rect, centre, shot)) {
            chosen = centre;
            fitted = true;
            qInfo() << "attachHighlightStepBadge: restore corner fits" << centre;
            break;
        }
    }
    if (!fitted)
        chosen = clampStepBadgeLocal(rect, shot, centres[0]);
    badge->setPos(chosen);
    qInfo() << "attachHighlightStepBadge: restore seq=" << seq << "pos=" << chosen;
}

double stepBadgeRadius(const QGraphicsItem* rect)
{
    const StepBadgeItem* badge = firstBadge(rect);
    return badge ? badge->badgeRadius() : 14.0;
}

// A badge fits only when its whole square, mapped to the scene, lies inside the shot. An empty
// shot never fits.
bool stepBadgeFitsShot(const QGraphicsRectItem* rect, const QPointF& center, const QRectF& shot)
{
    if (!rect) {
        qWarning() << "stepBadgeFitsShot: null rect";
        return false;
    }
    if (emptyShot(shot)) {
        qWarning() << "stepBadgeFitsShot: empty shot, fit=false local=" << center;
        return false;
    }
    const QRectF square = badgeSquareOnScene(rect, center);
    const bool fit = shot.contains(square);
    qInfo() << "stepBadgeFitsShot: local=" << center << "scene=" << square << "shot=" << shot << "fit=" << fit;
    return fit;
}

QPointF clampStepBadgeLocal(const QGraphicsRectItem* rect, const QRectF& shot, const QPointF& center)
{
    if (!rect) {
        qWarning() << "clampStepBadgeLocal: null rect";
        return center;
    }
    if (emptyShot(shot)) {
        qWarning() << "clampStepBadgeLocal: empty shot, keep local=" << center;
        return center;
    }
    const QRectF square = badgeSquareOnScene(rect, center);
    // Far edge first: a badge larger than the shot ends flush with its far edge.
    auto shift = [](double nearEdge, double farEdge, double shotNear, double shotFar) {
        // With the shot's right edge at 100 and a square spanning 90–118, the shift is −18, moving
        // the square to 72–100.
        if (farEdge > shotFar)
            return shotFar - farEdge;
        if (nearEdge < shotNear)
            return shotNear - nearEdge;
        return 0.0;
    };
    const double dx = shift(square.left(), square.right(), shot.left(), shot.right());
    const double dy = shift(square.top(), square.bottom(), shot.top(), shot.bottom());
    const QPointF to = center + QPointF(dx, dy);
    qInfo() << "clampStepBadgeLocal: from=" << center << "to=" << to << "dx=" << dx << "dy=" << dy
            << "shot=" << shot << "sceneBadge=" << square;
    return to;
}

// Finds the top-level highlight boxes in the step style and sorts them by stored sequence number.
// Boxes with no number read as 0 and sort first, and ties keep the scene's item order. It then
// numbers their badges from 1, so sequences 3, 7 and 12 show 1, 2 and 3.
void syncStepNumbers(QGraphicsScene* scene)
{
    if (!scene) {
        qWarning() << "syncStepNumbers: null scene";
        return;
    }
    QList<QGraphicsItem*> boxes;
    for (QGraphicsItem* item : scene->items()) {
        // Only items without a parent count, so a box nested inside another item is never
        // numbered.
        if (!item->parentItem() && annotateKind(item) == AnnotateKind::Highlight
            && highlightStyle(item) == HighlightStyle::Steps)
            boxes.append(item);
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const QGraphicsItem* a, const QGraphicsItem* b) {
        return a->data(ItemKeyStepSeq).toInt() < b->data(ItemKeyStepSeq).toInt();
    });
    for (int i = 0; i < boxes.size(); ++i) {
        for (QGraphicsItem* child : boxes[i]->childItems()) {
            if (child->type() == StepBadgeItem::Type)
                static_cast<StepBadgeItem*>(child)->setNumber(i + 1);
        }
    }
    qInfo() << "syncStepNumbers: count=" << boxes.size();
}
