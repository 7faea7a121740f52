#pragma once

#include <QGraphicsPixmapItem>

// Cut-out camera photo placed over the shot; its photo scale is the item's
// own scale, about its origin.
class AnnotatePhotoItem : public QGraphicsPixmapItem {
public:
    enum { Type = UserType + 24 };

    explicit AnnotatePhotoItem(const QPixmap& pixmap);
    ~AnnotatePhotoItem() override;

    int type() const override { return Type; }

    double photoScale() const { return scale(); }
    void setPhotoScale(double scale);
    double minScale() const;
    double maxScaleOnShot(const QRectF& shot) const;
    QRectF sceneBox() const;
    bool isScaleHandle(const QPointF& point) const;
};
