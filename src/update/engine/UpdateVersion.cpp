/*
 * Parses dot-separated decimal versions and compares them numerically, padding the shorter list
 * with zeros, so "1.2" equals "1.2.0" and "1.10" is greater than "1.9".
 */
#include "update/engine/UpdateVersion.h"

#include <QStringList>

namespace UpdateVersion {

bool parse(const QString& text, QList<quint32>* segments)
{
    if (text.isEmpty())
        return false;
    QList<quint32> out;
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        // At most nine digits keep each segment below 10^9, which fits in quint32.
        if (part.isEmpty() || part.size() > 9)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        out.append(part.toUInt());
    }
    if (segments)
        *segments = out;
    return true;
}

int compare(const QString& a, const QString& b)
{
    QList<quint32> x;
    QList<quint32> y;
    // The results are not checked: a text that does not parse leaves its list empty and compares
    // like "0".
    parse(a, &x);
    parse(b, &y);
    const qsizetype n = qMax(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 l = i < x.size() ? x.at(i) : 0;
        const quint32 r = i < y.size() ? y.at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace UpdateVersion
