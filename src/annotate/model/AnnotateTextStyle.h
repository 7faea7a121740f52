#pragma once

#include <QRectF>

class QGraphicsItem;
class QGraphicsRectItem;

// One entry point for the text size and outline of whatever text-bearing
// annotation is selected: a text box, a caption, a Steps box or its badge.
int annotateTextSize(const QGraphicsItem* item);
bool annotateTextOutline(const QGraphicsItem* item);
void applyAnnotateTextSize(QGraphicsItem* item, int size);
void applyAnnotateTextOutline(QGraphicsItem* item, bool on);

QGraphicsRectItem* stepsHighlightOf(QGraphicsItem* item);
QRectF shotRectOfItem(const QGraphicsItem* item);
