#pragma once

#include "imaging/DetectSensitive.h"
#include "imaging/engines/TextRecognizer.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

namespace sensitive {

// One recognised line and where its text sits in the joined text (UTF-16 units).
struct OcrLine {
    RecognizedTextLine candidate;
    int start = 0;
    int length = 0;
};

// Joins the recognised lines with line feeds; lines without text are skipped.
QList<OcrLine> buildOcrLines(const QList<RecognizedTextLine>& recognized, QString* joined);

// The pixel rect of joined[location, location + length), grown by 2 px and cut
// to the shot; a null rect when no line yields a box.
QRect ocrRangeToPixelRect(const QList<OcrLine>& lines, int location, int length, int width, int height);

// The joined text with the recogniser's usual misreadings of keys set right:
// dashes, documented prefixes in either case or with look-alike glyphs,
// lower-case letters in access key IDs, commas for a token's dots. Every
// change keeps the length.
QString readableForPatterns(const QString& joined);

// Grows text[location, location + length) over the rest of the token it lies
// in on its line, so that a hit covers an item whose reading was cut short
// by a misread glyph. Tokens end at white space and at the marks that quote,
// enclose or introduce a value; a phone number keeps its brackets.
void growOverToken(const QString& text, int kind, int* location, int* length);

// The compiled API-key expressions in table order, built once per process.
const QList<QRegularExpression>& apiKeyRegexes();

// Phone numbers, e-mail addresses and API keys in the recognised text, as hits.
void runTextPasses(const QList<RecognizedTextLine>& recognized, int width, int height, int mask,
                   IDataDetector* detector, QList<SensitiveHit>* hits);

} // namespace sensitive
