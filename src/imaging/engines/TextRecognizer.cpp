#include "imaging/engines/TextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QDebug>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <string>
#include <vector>

bool RecognizedTextLine::boundingBoxForRange(int start, int length, QRectF* box, QString* error) const
{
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
    if (united.isNull()) {
        if (error)
            *error = QStringLiteral("no character box in range %1+%2").arg(start).arg(length);
        return false;
    }
    if (box)
        *box = united;
    return true;
}

struct TesseractTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
    bool ready = false;
};

TesseractTextRecognizer::TesseractTextRecognizer(const QString& dataPath, const QString& language)
    : m_dataPath(dataPath)
    , m_language(language)
{
}

TesseractTextRecognizer::~TesseractTextRecognizer()
{
    if (m_engine)
        m_engine->api.End();
}

namespace {

QRectF normalisedBox(int left, int top, int right, int bottom, int width, int height)
{
    // Tesseract's boxes run from the top-left corner; the scan expects
    // bottom-left normalised boxes.
    return QRectF(double(left) / width, 1.0 - double(bottom) / height, double(right - left) / width,
                  double(bottom - top) / height);
}

// True when the space between two words of a line is an underscore: a flat
// stroke just under the baseline, a quarter to a whole row high in width,
// near the space,
// with nothing right above it and not running on under the words (that would
// be an underline). The line recogniser reads a lone underscore between
// letters as a space, which splits "sk_live_..." apart. Its word boxes are
// approximate, so the stroke is looked for around the space, not only in it.
bool underscoreInGap(const QImage& gray, const QRect& before, const QRect& after, int baseline, int rowHeight)
{
    const int h = rowHeight;
    if (h < 6 || after.left() - before.right() > 2 * h)
        return false;
    const int from = qMax(0, before.right() - h);
    const int to = qMin(int(gray.width()), after.left() + h); // exclusive
    if (to - from < 3)
        return false;
    auto value = [&](int x, int y) { return int(gray.constScanLine(y)[x]); };
    // The background: the space between the words, a little above the baseline.
    const int midY = qBound(0, baseline - h / 2, int(gray.height()) - 1);
    const int midX = qBound(0, (before.right() + after.left()) / 2, int(gray.width()) - 1);
    const int background = value(midX, midY);
    auto ink = [&](int x, int y) { return qAbs(value(x, y) - background) > 80; };
    auto inkShare = [&](int x0, int x1, int y) {
        int count = 0;
        for (int x = x0; x < x1; ++x)
            count += ink(x, y);
        return x1 > x0 ? double(count) / (x1 - x0) : 0.0;
    };
    const int lastRow = qMin(int(gray.height()) - 1, baseline + qMax(2, h / 3));
    // Underlined words: the line under them is no underscore.
    for (int y = qMax(0, baseline); y <= lastRow; ++y) {
        if (inkShare(before.left() + before.width() / 4, before.right() - before.width() / 4, y) > 0.5
            || inkShare(after.left() + after.width() / 4, after.right() - after.width() / 4, y) > 0.5)
            return false;
    }
    for (int y = qMax(2, baseline); y <= lastRow; ++y) {
        // The longest run of ink in this row near the space.
        int bestStart = -1, bestLength = 0;
        for (int x = from; x < to;) {
            if (!ink(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < to && ink(x, y))
                ++x;
            if (x - start > bestLength) {
                bestStart = start;
                bestLength = x - start;
            }
        }
        if (bestLength < qMax(4, h / 4) || bestLength > h || bestStart == from || bestStart + bestLength == to)
            continue;
        // A stroke of its own, not the bottom of a letter's bowl or tail.
        return inkShare(bestStart, bestStart + bestLength, y - 1) < 0.25
            && inkShare(bestStart, bestStart + bestLength, y - 2) < 0.25;
    }
    return false;
}

} // namespace

bool TesseractTextRecognizer::recognize(const QImage& image, QList<RecognizedTextLine>* lines, QString* error)
{
    if (lines)
        lines->clear();
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        if (error)
            *error = QStringLiteral("empty image");
        return false;
    }
    if (!m_engine) {
        m_engine = std::make_unique<Engine>();
        const QByteArray path = m_dataPath.toLocal8Bit();
        const QByteArray lang = m_language.toLatin1();
        // Word lists off: keys and addresses are not dictionary words, and a
        // "corrected" reading would no longer match them.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
        std::vector<std::string> values = {"0", "0"};
        if (m_engine->api.Init(path.isEmpty() ? nullptr : path.constData(), lang.constData(),
                               tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false)
            != 0) {
            if (error)
                *error = QStringLiteral("Tesseract could not load the language model \"%1\"").arg(m_language);
            m_engine.reset();
            return false;
        }
        // Screenshots hold scattered blocks of text, as a page does: the same
        // automatic layout analysis as the command-line program.
        m_engine->api.SetPageSegMode(tesseract::PSM_AUTO);
        m_engine->ready = true;
    }
    tesseract::TessBaseAPI& api = m_engine->api;

    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (gray.isNull()) {
        if (error)
            *error = QStringLiteral("image conversion failed");
        return false;
    }
    const int width = gray.width();
    const int height = gray.height();
#ifdef _OPENMP
    // The library forks a team of spinning threads for every time step of its
    // recogniser; beside the face passes, other scans or a busy machine that
    // oversubscribes the cores and slows everything down many times over.
    // One thread per recognition keeps its cost predictable.
    omp_set_max_active_levels(0);
#endif
    api.SetImage(gray.constBits(), width, height, 1, int(gray.bytesPerLine()));
    api.SetSourceResolution(96);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        if (error)
            *error = QStringLiteral("Tesseract recognition failed");
        return false;
    }

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
        // Symbol boxes of the line recogniser are approximate: they vary in
        // height with each glyph and fall short of a glyph's far edge. The
        // word's own box is exact. So every character spans its word's
        // height, reaches on to the next character of its word with some
        // slack, and the first and last reach the word's edges: a matched
        // range covers its text.
        struct Box {
            int left = 0, top = 0, right = 0, bottom = 0;
            int word = -1; // -1: the gap between two words
        };
        RecognizedTextLine line;
        QList<Box> boxes;
        bool open = false;
        int word = 0;
        auto flush = [&] {
            for (qsizetype i = 0; i + 1 < boxes.size(); ++i) {
                Box& a = boxes[i];
                const Box& b = boxes.at(i + 1);
                if (a.word >= 0 && a.word == b.word && b.left > a.right)
                    a.right = b.left;
            }
            for (const Box& b : std::as_const(boxes))
                line.characterBoxes.append(b.word >= 0 && b.right > b.left && b.bottom > b.top
                                               ? normalisedBox(b.left, b.top, b.right, b.bottom, width, height)
                                               : QRectF());
            if (open && lines && !line.string.isEmpty())
                lines->append(line);
            line = RecognizedTextLine();
            boxes.clear();
            open = false;
        };
        int wordLeft = 0, wordTop = 0, wordRight = 0, wordBottom = 0;
        bool firstInWord = true;
        do {
            const bool newLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || !open;
            const bool newWord = newLine || it->IsAtBeginningOf(tesseract::RIL_WORD);
            if (newLine) {
                flush();
                int l = 0, t = 0, r = 0, b = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                line.boundingBox = normalisedBox(l, t, r, b, width, height);
                line.confidence = qBound(0.0f, it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 1.0f);
                open = true;
            }
            if (newWord) {
                const QRect before(wordLeft, wordTop, wordRight - wordLeft, wordBottom - wordTop);
                it->BoundingBox(tesseract::RIL_WORD, &wordLeft, &wordTop, &wordRight, &wordBottom);
                if (!newLine) {
                    const QRect after(wordLeft, wordTop, wordRight - wordLeft, wordBottom - wordTop);
                    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                    const bool haveBaseline = it->Baseline(tesseract::RIL_WORD, &x1, &y1, &x2, &y2);
                    float rowHeight = 0, descenders = 0, ascenders = 0;
                    it->RowAttributes(&rowHeight, &descenders, &ascenders);
                    if (haveBaseline && underscoreInGap(gray, before, after, y1, qRound(rowHeight))) {
                        line.string.append(QLatin1Char('_'));
                        Box gap;
                        gap.left = before.right() + 1;
                        gap.right = after.left();
                        gap.top = qMin(before.top(), after.top());
                        gap.bottom = qMax(before.bottom(), after.bottom()) + 1;
                        gap.word = ++word;
                        boxes.append(gap);
                    } else {
                        line.string.append(QLatin1Char(' '));
                        boxes.append(Box());
                    }
                }
                firstInWord = true;
                ++word;
            }
            const bool lastInWord = it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL);
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            const QString symbol = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            if (symbol.isEmpty())
                continue;
            Box box;
            if (it->BoundingBox(tesseract::RIL_SYMBOL, &box.left, &box.top, &box.right, &box.bottom)) {
                box.word = word;
                // A fifth of the text height either side, within the word,
                // makes up for where the recogniser places a glyph's edges.
                const int slack = qRound(0.2 * (wordBottom - wordTop));
                box.left = qMax(wordLeft, box.left - slack);
                box.right = qMin(wordRight, box.right + slack);
                if (firstInWord)
                    box.left = qMin(box.left, wordLeft);
                if (lastInWord)
                    box.right = qMax(box.right, wordRight);
                if (wordBottom > wordTop) {
                    box.top = qMin(box.top, wordTop);
                    box.bottom = qMax(box.bottom, wordBottom);
                }
            }
            firstInWord = false;
            line.string.append(symbol);
            for (int i = 0; i < symbol.size(); ++i)
                boxes.append(box);
        } while (it->Next(tesseract::RIL_SYMBOL));
        flush();
    }
    it.reset();
    api.Clear();
    return true;
}
