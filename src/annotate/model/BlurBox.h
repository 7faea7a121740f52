#pragma once

#include <QImage>

class QGraphicsItem;

// One k x k box-filter pass (k = 2 x radius + 1, radius at most 20) on
// non-premultiplied ARGB32, edges extended. A radius below 1 returns the input.
QImage boxBlur(const QImage& image, int radius);

void setBlurSource(QGraphicsItem* item, const QImage& patch);
void setBlurRedactKind(QGraphicsItem* item, int kind);
int blurRedactKind(const QGraphicsItem* item);
int blurRadius(const QGraphicsItem* item);
void applyBlurRadius(QGraphicsItem* item, int radius);
