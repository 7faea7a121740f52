/*
 * A screenshot pixmap item whose shape becomes a rounded rectangle once a corner radius is set.
 * With ItemClipsToShape on, its painting is cut to that shape too, and smooth transformation is
 * used when it is scaled.
 */
#include "annotate/model/ShotPhotoItem.h"

#include <QDebug>
#include <QPainterPath>

ShotPhotoItem::ShotPhotoItem(const QPixmap& pixmap)
    : QGraphicsPixmapItem(pixmap)
{
    setFlag(QGraphicsItem::ItemClipsToShape, true);
    setShapeMode(QGraphicsPixmapItem::BoundingRectShape);
    setTransformationMode(Qt::SmoothTransformation);
    qInfo() << "ShotPhotoItem: created size=" << pixmap.size();
}

ShotPhotoItem::~ShotPhotoItem() = default;

void ShotPhotoItem::setCornerRadius(double radius)
{
    radius = qMax(radius, 0.0);
    // qFuzzyCompare fails near zero, so 1.0 is added to both sides. An unchanged radius returns
    // without repainting.
    if (qFuzzyCompare(m_cornerRadius + 1.0, radius + 1.0))
        return;
    m_cornerRadius = radius;
    qInfo() << "ShotPhotoItem: corner radius=" << radius;
    update();
}

QPainterPath ShotPhotoItem::shape() const
{
    const QRectF r = boundingRect();
    // The radius is capped at half the shorter side: a 100×40 pixmap with radius 30 gets corners
    // of 20.
    const double radius = qMin(m_cornerRadius, qMin(r.width(), r.height()) / 2.0);
    QPainterPath path;
    if (radius > 0.0)
        path.addRoundedRect(r, radius, radius, Qt::AbsoluteSize);
    else
        path.addRect(r);
    return path;
}
