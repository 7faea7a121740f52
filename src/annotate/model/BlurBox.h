#pragma once

#include <QImage>

class QGraphicsItem;

// One k x k box-filter pass (k = 2 x radius + 1, radius at most 20) on
// non-premultiplied ARGB32, edges extended. A radius below 1 returns the input.
QImage boxBlur(const QImage& image, int radius);

// The radius a blur box is blurred with: the one chosen, but an automatic box
// (redaction kinds 1-4) never below the default 8 and a box drawn by hand never
// below 1, so no box shows what it covers in clear. The stored radius stays.
int effectiveBlurRadius(int radius, int redactKind);

void setBlurSource(QGraphicsItem* item, const QImage& patch);
void setBlurRedactKind(QGraphicsItem* item, int kind);
int blurRedactKind(const QGraphicsItem* item);
int blurRadius(const QGraphicsItem* item);
void applyBlurRadius(QGraphicsItem* item, int radius);
