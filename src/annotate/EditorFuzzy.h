#pragma once

#include <QPointF>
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
