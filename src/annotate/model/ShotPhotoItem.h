#pragma once

#include <QGraphicsPixmapItem>

// The screenshot on the editor's scene; its painting is clipped to a rounded
// rectangle when a corner radius is set.
class ShotPhotoItem : public QGraphicsPixmapItem {
public:
    enum { Type = UserType + 23 };

    explicit ShotPhotoItem(const QPixmap& pixmap);
    ~ShotPhotoItem() override;

    QPainterPath shape() const override;
    int type() const override { return Type; }

    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

private:
    double m_cornerRadius = 0.0;
};
