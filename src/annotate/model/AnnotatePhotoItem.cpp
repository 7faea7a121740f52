/*
 * A scalable cut-out photo item marks itself as a Photo annotation and draws with smooth scaling.
 * Its photo scale is the item's own scale, bounded below by a size-based minimum and above by how
 * far it may grow from its position before passing the shot's right or bottom edge.
 */
#include "annotate/model/AnnotatePhotoItem.h"

#include "annotate/model/AnnotateItemData.h"

#include <QDebug>

AnnotatePhotoItem::AnnotatePhotoItem(const QPixmap& pixmap)
    : QGraphicsPixmapItem(pixmap)
{
    setAnnotateKind(this, AnnotateKind::Photo);
    setTransformationMode(Qt::SmoothTransformation);
    qInfo() << "AnnotatePhotoItem: created size=" << pixmap.size();
}

AnnotatePhotoItem::~AnnotatePhotoItem() = default;

void AnnotatePhotoItem::setPhotoScale(double scale)
{
    // The floor keeps the item from collapsing to nothing or being mirrored by a zero or negative
    // scale.
    scale = qMax(scale, 0.01);
    setScale(scale);
    qInfo() << "AnnotatePhotoItem: scale=" << scale;
}

double AnnotatePhotoItem::minScale() const
{
    const int m = qMin(pixmap().width(), pixmap().height());
    if (m < 1)
        return 0.1;
    // The shorter side is kept at least 40 units long: a 400x300 pixmap gives 40/300, about 0.133,
    // and the 0.05 floor takes over once the shorter side exceeds 800.
    return qMax(40.0 / m, 0.05);
}

double AnnotatePhotoItem::maxScaleOnShot(const QRectF& shot) const
{
    const QSize size = pixmap().size();
    if (size.width() < 1 || size.height() < 1)
        return 1.0;
    const QPointF p = pos();
    // With a 1000x800 shot at the origin, the item at (200,100) and a 400x300 pixmap, sx is
    // 800/400 = 2 and sy is 700/300, about 2.33, so the fit is 2; the 1.0 floor keeps the ratio
    // positive once the position lies past an edge.
    const double sx = qMax(shot.left() + shot.width() - p.x(), 1.0) / size.width();
    const double sy = qMax(shot.top() + shot.height() - p.y(), 1.0) / size.height();
    const double fit = qMin(sx, sy);
    qInfo() << "AnnotatePhotoItem: maxScale=" << fit << "shot=" << shot << "pos=" << p;
    // The minimum wins over the fit, so a photo placed near an edge may still overhang it.
    return qMax(minScale(), fit);
}

QRectF AnnotatePhotoItem::sceneBox() const
{
    return QRectF(pos(), QSizeF(pixmap().size()) * scale());
}

bool AnnotatePhotoItem::isScaleHandle(const QPointF& point) const
{
    const QRectF r = boundingRect();
    // The point is in item coordinates; a hit is a band reaching 10 units either side of the
    // bounding edge.
    const bool hit = r.adjusted(-10, -10, 10, 10).contains(point) && !r.adjusted(10, 10, -10, -10).contains(point);
    qInfo() << "AnnotatePhotoItem: scale handle hit=" << hit << point << r;
    return hit;
}
