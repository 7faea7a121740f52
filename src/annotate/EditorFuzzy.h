#pragma once

#include <QPointF>
#include <QRectF>
#include <QtGlobal>

#include <cmath>

// Qt's fuzzy equality, made safe next to zero (where qFuzzyCompare never
// matches): values within 1e-12 of each other count as equal there.
inline bool editorFuzzyEqual(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return qFuzzyCompare(a, b);
}

inline bool editorFuzzyEqual(const QPointF& a, const QPointF& b)
{
    return editorFuzzyEqual(a.x(), b.x()) && editorFuzzyEqual(a.y(), b.y());
}

inline bool editorFuzzyEqual(const QRectF& a, const QRectF& b)
{
    return editorFuzzyEqual(a.topLeft(), b.topLeft()) && editorFuzzyEqual(a.x() + a.width(), b.x() + b.width())
        && editorFuzzyEqual(a.y() + a.height(), b.y() + b.height());
}
