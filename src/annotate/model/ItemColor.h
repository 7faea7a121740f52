#pragma once

#include <QColor>

class QGraphicsItem;
class QGraphicsTextItem;

// Recolours an annotation the way its kind needs; blur boxes and photos have no colour.
void applyItemColor(QGraphicsItem* item, const QColor& color);
// The annotation's colour; red where it has none.
QColor itemColor(const QGraphicsItem* item);
void applyTextItemColor(QGraphicsTextItem* item, const QColor& color);
