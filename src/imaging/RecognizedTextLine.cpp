/*
 * Returns the rectangle around the characters of a recognized line in a given range, as the union
 * of their non-empty character boxes, reporting failure through an optional error string.
 */
#include "imaging/engines/TextRecognizer.h"

bool RecognizedTextLine::boundingBoxForRange(int start, int length, QRectF* box, QString* error) const
{
    // The range must fit both the text and the box list: start 3 with length 2 needs at least 5 of
    // each.
    if (start < 0 || length < 1 || start + length > string.size() || start + length > characterBoxes.size()) {
        if (error)
            *error = QStringLiteral("range %1+%2 outside line of %3 characters").arg(start).arg(length).arg(string.size());
        return false;
    }
    QRectF united;
    for (int i = start; i < start + length; ++i) {
        const QRectF& c = characterBoxes.at(i);
        if (c.isEmpty())
            continue;
        united = united.isNull() ? c : united.united(c);
    }
    // A range whose boxes are all empty fails too.
    if (united.isNull()) {
        if (error)
            *error = QStringLiteral("no character box in range %1+%2").arg(start).arg(length);
        return false;
    }
    // The box output is optional, so a null pointer only checks the range.
    if (box)
        *box = united;
    return true;
}
