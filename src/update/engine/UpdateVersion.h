#pragma once

#include <QList>
#include <QString>

// Machine-readable versions ("1.2.4", "41"): decimal segments joined by dots,
// compared segment by segment as numbers, a missing segment counting 0.
namespace UpdateVersion {

// False for anything else (empty, letters, empty segments, a segment over
// nine digits).
bool parse(const QString& text, QList<quint32>* segments = nullptr);
// <0, 0, >0. Both must parse.
int compare(const QString& a, const QString& b);

} // namespace UpdateVersion
