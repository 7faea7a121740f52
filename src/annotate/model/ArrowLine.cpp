/*
 * Stores a line's two end points as item data and builds the painter path for an arrow between
 * them. setArrowEndpoints first rebuilds the path, then stores the same points, so annotateP1 and
 * annotateP2 read back what is drawn. Reads on a null item, or on an item with no stored point,
 * give the origin.
 */
#include "annotate/model/ArrowLine.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>
#include <QGraphicsPathItem>
#include <QLineF>
#include <QVariant>
#include <QtMath>

QPointF annotateP1(const QGraphicsItem* item)
{
    return item ? item->data(ItemKeyP1).toPointF() : QPointF();
}

QPointF annotateP2(const QGraphicsItem* item)
{
    return item ? item->data(ItemKeyP2).toPointF() : QPointF();
}

void setAnnotateEndpoints(QGraphicsItem* item, const QPointF& p1, const QPointF& p2)
{
    if (!item) {
        qWarning() << "setAnnotateEndpoints: null item";
        return;
    }
    item->setData(ItemKeyP1, p1);
    item->setData(ItemKeyP2, p2);
    qInfo() << "setAnnotateEndpoints: p1=" << p1 << "p2=" << p2;
}

QPainterPath arrowPath(const QPointF& p1, const QPointF& p2)
{
    QPainterPath path;
    const QLineF axis(p1, p2);
    const double len = axis.length();
    if (len < 1.0) {
        path.moveTo(p1);
        path.lineTo(p2);
        qInfo() << "arrowPath: too short, shaft only from" << p1 << "to" << p2;
        return path;
    }
    // The head is 0.28 of the length, kept between 10 and 22. A length of 20 gives 10, a length of
    // 50 gives 14, and a length of 100 gives 22.
    const double head = qMin(qMax(0.28 * len, 10.0), 22.0);
    const double theta = axis.angle();
    // QLineF::angle runs counterclockwise on screen while y grows downward, so the sine is
    // negated. At 155 and 205 degrees, the wings point back along the shaft, 25 degrees to each
    // side.
    auto wing = [&](double degrees) {
        const double phi = qDegreesToRadians(theta + degrees);
        return p2 + QPointF(head * qCos(phi), -head * qSin(phi));
    };
    const QPointF wing1 = wing(155.0);
    const QPointF wing2 = wing(205.0);
    // The shaft stops at the base of the head so a wide pen cannot poke through the tip.
    const QPointF shaftEnd = (wing1 + wing2) / 2.0;

    path.moveTo(p1);
    path.lineTo(shaftEnd);
    // moveTo opens a separate subpath, so the triangle p2, wing1, wing2 is closed on its own and
    // the shaft stays open.
    path.moveTo(p2);
    path.lineTo(wing1);
    path.lineTo(wing2);
    path.closeSubpath();
    qInfo() << "arrowPath: from" << p1 << "to" << p2 << "len=" << len << "head=" << head;
    return path;
}

void setArrowEndpoints(QGraphicsPathItem* item, const QPointF& from, const QPointF& to)
{
    if (!item) {
        qWarning() << "setArrowEndpoints: null item";
        return;
    }
    item->setPath(arrowPath(from, to));
    setAnnotateEndpoints(item, from, to);
    qInfo() << "setArrowEndpoints: from=" << from << "to=" << to;
}
