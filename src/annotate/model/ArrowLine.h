#pragma once

#include <QPainterPath>
#include <QPointF>

class QGraphicsItem;
class QGraphicsPathItem;

QPointF annotateP1(const QGraphicsItem* item);
QPointF annotateP2(const QGraphicsItem* item);
// Stores the end points only; the drawn line or path is the caller's.
void setAnnotateEndpoints(QGraphicsItem* item, const QPointF& p1, const QPointF& p2);

// Shaft (open subpath) plus a closed head triangle at p2.
QPainterPath arrowPath(const QPointF& p1, const QPointF& p2);
void setArrowEndpoints(QGraphicsPathItem* item, const QPointF& from, const QPointF& to);
