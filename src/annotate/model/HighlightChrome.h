#pragma once

#include "annotate/model/AnnotateItemData.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

class QGraphicsItem;
class QGraphicsRectItem;
class QGraphicsScene;
class StepBadgeItem;

void applyHighlightAppearance(QGraphicsRectItem* rect, const QColor& color, HighlightStyle style);
void layoutHighlightChrome(QGraphicsRectItem* rect);

StepBadgeItem* ensureStepBadge(QGraphicsItem* rect, const QColor& color, int seq);
// Used when a Steps box is drawn: the badge goes to the corner nearest the pointer.
void attachHighlightStepBadge(QGraphicsRectItem* rect, const QColor& color, int seq, const QRectF& shot,
                              const QPointF& cursor);
// Used on restore: the first corner, in a fixed order, where the badge fits.
void attachHighlightStepBadge(QGraphicsRectItem* rect, const QColor& color, int seq, const QRectF& shot);
void placeHighlightStepBadge(QGraphicsRectItem* rect, const QRectF& shot, const QPointF& cursor);

double stepBadgeRadius(const QGraphicsItem* rect);
bool stepBadgeFitsShot(const QGraphicsRectItem* rect, const QPointF& center, const QRectF& shot);
QPointF clampStepBadgeLocal(const QGraphicsRectItem* rect, const QRectF& shot, const QPointF& center);

void syncStepNumbers(QGraphicsScene* scene);
