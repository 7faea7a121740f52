#include "imaging/engines/TextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QDebug>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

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

namespace {

// The commonest value of a histogram, counted in bins of sixteen levels
// (`bins`, the histogram's sums) so that a gradient (a title bar, a shaded
// header) counts as one background rather than as many rare values; the
// exact value is the commonest within the bin. `count` gets the bin's count.
int commonestValue(const int* histogram, const int* bins, int* count)
{
    const int bestBin = int(std::max_element(bins, bins + 16) - bins);
    *count = bins[bestBin];
    return int(std::max_element(histogram + bestBin * 16, histogram + bestBin * 16 + 16) - histogram);
}

// Ink as dark on white whatever the row's colours: every pixel becomes its
// distance from the background around it, stretched to the contrast there.
// Selected rows, light text on dark and faint text then read like the rest;
// the recogniser binarises the page with one threshold, which otherwise
// turns a coloured row into a solid bar and its text vanishes.
QImage normalizedInk(const QImage& gray)
{
    const int width = gray.width();
    const int height = gray.height();
    // The background is the commonest value of a block a few rows high and
    // about a hundred pixels wide, sliding down each column of blocks. A
    // block may straddle the edge of a window (the desktop beside it, a
    // sidebar): where narrow bands side by side are mostly one other value,
    // that value is their background, or the text on the block's lesser
    // side would be read as ink on ink. One band alone may be a glyph's
    // heavy stroke.
    constexpr int kBand = 8;
    const int segment = qBound(48, width / 16, 128) / kBand * kBand;
    const int segments = (width + segment - 1) / segment;
    const int bands = (width + kBand - 1) / kBand;
    constexpr int kHalfWindow = 12;
    constexpr int kMinContrast = 48;
    QImage out(width, height, QImage::Format_Grayscale8);
    if (out.isNull())
        return gray;
    auto at = [bands](int y, int b) { return size_t(y) * bands + b; };
    std::vector<int> rowMin(size_t(height) * bands), rowMax(size_t(height) * bands);
    for (int y = 0; y < height; ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int b = 0; b < bands; ++b) {
            int lo = 255, hi = 0;
            for (int x = b * kBand; x < qMin(width, (b + 1) * kBand); ++x) {
                lo = qMin(lo, int(line[x]));
                hi = qMax(hi, int(line[x]));
            }
            rowMin[at(y, b)] = lo;
            rowMax[at(y, b)] = hi;
        }
    }
    // Sliding down a column of pixels from x0 to x1: the commonest value
    // around each row and whether it fills more than half the window.
    auto slide = [&](int x0, int x1, auto&& take) {
        int histogram[256] = {};
        int bins[16] = {};
        auto addRow = [&](int y, int sign) {
            const uchar* line = gray.constScanLine(y);
            for (int x = x0; x < x1; ++x) {
                histogram[line[x]] += sign;
                bins[line[x] >> 4] += sign;
            }
        };
        for (int y = 0; y < qMin(height, kHalfWindow); ++y)
            addRow(y, 1);
        for (int y = 0; y < height; ++y) {
            if (y + kHalfWindow < height)
                addRow(y + kHalfWindow, 1);
            if (y - kHalfWindow - 1 >= 0)
                addRow(y - kHalfWindow - 1, -1);
            const int pixels = (qMin(height - 1, y + kHalfWindow) - qMax(0, y - kHalfWindow) + 1) * (x1 - x0);
            int count = 0;
            const int value = commonestValue(histogram, bins, &count);
            take(y, value, 2 * count > pixels);
        }
    };
    std::vector<int> bandValue(size_t(height) * bands);
    std::vector<char> bandFlat(size_t(height) * bands);
    for (int b = 0; b < bands; ++b)
        slide(b * kBand, qMin(width, (b + 1) * kBand), [&](int y, int value, bool flat) {
            bandValue[at(y, b)] = value;
            bandFlat[at(y, b)] = flat;
        });
    std::vector<int> backgrounds(size_t(height) * bands), contrasts(size_t(height) * bands);
    for (int s = 0; s < segments; ++s) {
        const int b0 = s * segment / kBand;
        const int b1 = qMin(bands, (s + 1) * segment / kBand); // exclusive
        slide(b0 * kBand, qMin(width, b1 * kBand), [&](int y, int blockValue, bool) {
            int blockMin = 255, blockMax = 0;
            for (int w = qMax(0, y - kHalfWindow); w <= qMin(height - 1, y + kHalfWindow); ++w) {
                for (int n = b0; n < b1; ++n) {
                    blockMin = qMin(blockMin, rowMin[at(w, n)]);
                    blockMax = qMax(blockMax, rowMax[at(w, n)]);
                }
            }
            for (int b = b0; b < b1; ++b) {
                auto sameFlat = [&](int n) {
                    return n >= 0 && n < bands && bandFlat[at(y, n)]
                        && qAbs(bandValue[at(y, n)] - bandValue[at(y, b)]) < 16;
                };
                const bool own = bandFlat[at(y, b)] && qAbs(bandValue[at(y, b)] - blockValue) > kMinContrast
                    && (sameFlat(b - 1) || sameFlat(b + 1));
                const int background = own ? bandValue[at(y, b)] : blockValue;
                // The contrast of the whole block: a band may hold no more
                // than a glyph's faint edge.
                const int contrast = qMax(kMinContrast, qMax(blockMax - background, background - blockMin));
                backgrounds[at(y, b)] = background;
                contrasts[at(y, b)] = contrast;
            }
        });
    }
    for (int y = 0; y < height; ++y) {
        const uchar* in = gray.constScanLine(y);
        uchar* o = out.scanLine(y);
        for (int b = 0; b < bands; ++b) {
            const int background = backgrounds[at(y, b)];
            const int contrast = contrasts[at(y, b)];
            const int x0 = b * kBand, x1 = qMin(width, (b + 1) * kBand);
            for (int x = x0; x < x1; ++x)
                o[x] = uchar(255 - qMin(255, qAbs(int(in[x]) - background) * 255 / contrast));
        }
        // A row of ink across several bands where the background changes
        // is the edge of a selected row, not text: left in, it joins the
        // text beside it into one blot. (An underline keeps the same
        // background on both sides; a glyph's stroke spans no three bands.)
        int run = 0;
        for (int b = 0; b <= bands; ++b) {
            bool edge = false;
            if (b < bands) {
                const int x0 = b * kBand, x1 = qMin(width, x0 + kBand);
                int dark = 0;
                for (int x = x0; x < x1; ++x)
                    dark += o[x] < 128;
                const int above = backgrounds[at(qMax(0, y - 3), b)];
                const int below = backgrounds[at(qMin(height - 1, y + 3), b)];
                edge = dark * 10 > (x1 - x0) * 9 && qAbs(above - below) > 40;
            }
            if (edge) {
                ++run;
                continue;
            }
            if (run >= 3)
                std::fill(o + (b - run) * kBand, o + qMin(width, b * kBand), uchar(255));
            run = 0;
        }
    }
    return out;
}

// The widest run of columns without ink between x0 and x1 (exclusive)
// over rows top to bottom of the dark-on-white image.
int widestBlankRun(const QImage& gray, int top, int bottom, int x0, int x1)
{
    top = qMax(0, top);
    bottom = qMin(int(gray.height()) - 1, bottom);
    x0 = qMax(0, x0);
    x1 = qMin(int(gray.width()), x1);
    int widest = 0, run = 0;
    for (int x = x0; x < x1; ++x) {
        bool blank = true;
        for (int y = top; y <= bottom && blank; ++y)
            blank = gray.constScanLine(y)[x] > 128;
        run = blank ? run + 1 : 0;
        widest = qMax(widest, run);
    }
    return widest;
}

// The recogniser's word box, grown over the ink that touches it: the box is
// drawn around the binarised glyphs and leaves out their soft edges, a pixel
// or three that a blur must still cover.
QRect snappedToInk(const QImage& gray, const QRect& word)
{
    const QRect image = gray.rect();
    QRect r = word.intersected(image);
    if (r.isEmpty())
        return word;
    const int limit = qMax(2, r.height() / 4);
    // Sideways only through the middle of the glyphs: an underscore or an
    // underline runs on along the bottom and is no part of the word.
    const int middleTop = r.top() + r.height() / 4;
    const int middleBottom = r.bottom() - r.height() / 4;
    auto columnInked = [&](int x) {
        for (int y = middleTop; y <= middleBottom; ++y)
            if (gray.constScanLine(y)[x] < 224)
                return true;
        return false;
    };
    auto rowInked = [&](int y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = r.left(); x <= r.right(); ++x)
            if (line[x] < 224)
                return true;
        return false;
    };
    for (int i = 0; i < limit && r.left() > 0 && columnInked(r.left() - 1); ++i)
        r.setLeft(r.left() - 1);
    for (int i = 0; i < limit && r.right() < image.right() && columnInked(r.right() + 1); ++i)
        r.setRight(r.right() + 1);
    for (int i = 0; i < limit && r.top() > 0 && rowInked(r.top() - 1); ++i)
        r.setTop(r.top() - 1);
    for (int i = 0; i < limit && r.bottom() < image.bottom() && rowInked(r.bottom() + 1); ++i)
        r.setBottom(r.bottom() + 1);
    return r;
}

// A dot or a hyphen that the recogniser left out between two words of a
// line: one small mark strictly between them, low on the line (a dot) or
// flat at mid-height (a hyphen). Null when there is none or something else.
QChar droppedMark(const QImage& gray, const QRect& before, const QRect& after, double pitch, QRect* mark)
{
    const int top = qMax(0, qMin(before.top(), after.top()));
    const int bottom = qMin(int(gray.height()) - 1, qMax(before.bottom(), after.bottom()));
    const int x0 = qMax(0, before.right() + 1);
    const int x1 = qMin(int(gray.width()), after.left());
    if (x1 - x0 < 2 || bottom <= top)
        return QChar();
    QRect ink;
    for (int y = top; y <= bottom; ++y) {
        const uchar* line = gray.constScanLine(y);
        for (int x = x0; x < x1; ++x)
            if (line[x] < 128)
                ink |= QRect(x, y, 1, 1);
    }
    const int height = bottom - top + 1;
    if (ink.isEmpty() || ink.width() > 0.6 * pitch || ink.height() > 0.35 * height || ink.left() == x0
        || ink.right() == x1 - 1)
        return QChar();
    *mark = ink;
    const double centre = (ink.center().y() - top) / double(height);
    if (centre > 0.55 && ink.width() <= 2 * ink.height())
        return QLatin1Char('.');
    if (centre > 0.3 && centre <= 0.55 && ink.width() >= 2 * ink.height())
        return QLatin1Char('-');
    return QChar();
}

// One recognised word: its exact box and its symbols' approximate boxes.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    int word = -1; // -1: the gap between two words
};

struct Word {
    QRect rect;
    QString text;
    QList<Box> boxes; // one per UTF-16 unit of text
    bool underscoreBefore = false;
};

// How far apart two words may be, in the line's pitch (the average advance
// of its characters), and still be one token. The recogniser splits tokens
// where it sees a gap: at "-", ".", "@", "_" or "/" (whose glyphs leave room
// beside them), and inside long runs of letters and digits. A space leaves
// more than half a character between plain words, but a narrow space in a
// small font comes close to the gaps inside a long token.
constexpr double kJoinAtPunctuation = 0.75;
constexpr double kJoinTokens = 0.65;
constexpr double kJoinWords = 0.34;
// Three spaces of a proportional font leave more than 1.5 pitches blank
// between words. One space of a monospaced font leaves about as much beside
// narrow glyphs (digits, a colon), so such a gap parts columns only where it
// is also clearly wider than the line's narrowest space; beyond 2.2 pitches
// no single space reaches.
constexpr double kColumnGap = 1.5;
constexpr double kColumnOverSpace = 1.5;
constexpr double kColumnGapAlways = 2.2;

bool binds(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char('@') || c == QLatin1Char('-') || c == QLatin1Char('_')
        || c == QLatin1Char('/');
}

// A part of a key or address rather than a word of prose: digits, capitals
// after the first letter, binding punctuation, or great length.
bool tokenLike(const QString& word)
{
    if (word.size() >= 16)
        return true;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (c.isDigit() || binds(c) || (i > 0 && c.isUpper()))
            return true;
    }
    return false;
}

double joinGap(const QString& before, const QString& after)
{
    if (binds(before.back()) || binds(after.front()))
        return kJoinAtPunctuation;
    return tokenLike(before) && tokenLike(after) ? kJoinTokens : kJoinWords;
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
        // "corrected" reading would no longer match them. The image comes
        // with dark ink on white everywhere, so no row needs a second,
        // inverted reading.
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "tessedit_do_invert"};
        std::vector<std::string> values = {"0", "0", "0"};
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

    const QImage raw = image.convertToFormat(QImage::Format_Grayscale8);
    if (raw.isNull()) {
        if (error)
            *error = QStringLiteral("image conversion failed");
        return false;
    }
    const QImage gray = normalizedInk(raw);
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
        RecognizedTextLine line;
        QList<Word> words;
        bool open = false;
        int wordNumber = 0;
        auto flush = [&] {
            words.removeIf([](const Word& w) { return w.text.isEmpty(); });
            // The line's pitch: its words' width over their characters.
            double inked = 0, characters = 0;
            for (const Word& w : std::as_const(words)) {
                inked += w.rect.width();
                characters += w.text.size();
            }
            const double pitch = characters > 0 ? inked / characters : 0.0;
            // What joins each word to the one before it: a mark the
            // recogniser dropped, or the blank gap between them.
            QList<int> gaps(words.size(), 0);
            QList<QChar> marks(words.size());
            QList<QRect> markRects(words.size());
            int narrowestSpace = -1;
            for (qsizetype i = 1; i < words.size(); ++i) {
                const Word& w = words.at(i);
                const Word& previous = words.at(i - 1);
                if (w.underscoreBefore)
                    continue;
                marks[i] = droppedMark(gray, previous.rect, w.rect, pitch, &markRects[i]);
                if (!marks[i].isNull())
                    continue;
                const int reach = qRound(pitch / 2);
                gaps[i] = widestBlankRun(gray, qMin(previous.rect.top(), w.rect.top()),
                                         qMax(previous.rect.bottom(), w.rect.bottom()),
                                         previous.rect.right() + 1 - reach, w.rect.left() + reach);
                if (gaps[i] > joinGap(previous.text, w.text) * pitch)
                    narrowestSpace = narrowestSpace < 0 ? gaps[i] : qMin(narrowestSpace, gaps[i]);
            }
            auto partsColumns = [&](int gap) {
                return gap > kColumnGapAlways * pitch
                    || (gap > kColumnGap * pitch && (narrowestSpace < 0 || gap >= kColumnOverSpace * narrowestSpace));
            };
            QList<Box> boxes;
            for (qsizetype i = 0; i < words.size(); ++i) {
                const Word& w = words.at(i);
                if (i > 0) {
                    const Word& previous = words.at(i - 1);
                    const int gap = gaps.at(i);
                    const QRect mark = markRects.at(i);
                    const QChar dropped = marks.at(i);
                    if (w.underscoreBefore) {
                        line.string.append(QLatin1Char('_'));
                        Box box;
                        box.left = previous.rect.right() + 1;
                        box.right = w.rect.left();
                        box.top = qMin(previous.rect.top(), w.rect.top());
                        box.bottom = qMax(previous.rect.bottom(), w.rect.bottom()) + 1;
                        box.word = ++wordNumber;
                        boxes.append(box);
                    } else if (!dropped.isNull()) {
                        line.string.append(dropped);
                        Box box;
                        box.left = mark.left();
                        box.right = mark.right() + 1;
                        box.top = qMin(previous.rect.top(), w.rect.top());
                        box.bottom = qMax(previous.rect.bottom(), w.rect.bottom()) + 1;
                        box.word = ++wordNumber;
                        boxes.append(box);
                    } else if (gap > joinGap(previous.text, w.text) * pitch) {
                        // A gap of several spaces parts columns: a tab
                        // there keeps a number from running on into the
                        // next column's.
                        line.string.append(partsColumns(gap) ? QLatin1Char('\t') : QLatin1Char(' '));
                        boxes.append(Box());
                    }
                }
                line.string.append(w.text);
                QList<Box> wordBoxes = w.boxes;
                // A dot or comma closing a word is often read out of the
                // last glyph's own right side: that glyph still reaches the
                // word's end.
                if (w.text.size() >= 2 && (w.text.back() == QLatin1Char('.') || w.text.back() == QLatin1Char(','))
                    && wordBoxes.size() == w.text.size())
                    wordBoxes[wordBoxes.size() - 2].right
                        = qMax(wordBoxes[wordBoxes.size() - 2].right, wordBoxes.last().right);
                boxes.append(wordBoxes);
            }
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
            words.clear();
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
                Word w;
                w.rect = snappedToInk(gray, QRect(wordLeft, wordTop, wordRight - wordLeft, wordBottom - wordTop));
                wordLeft = w.rect.left();
                wordTop = w.rect.top();
                wordRight = w.rect.right() + 1;
                wordBottom = w.rect.bottom() + 1;
                if (!newLine) {
                    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                    const bool haveBaseline = it->Baseline(tesseract::RIL_WORD, &x1, &y1, &x2, &y2);
                    float rowHeight = 0, descenders = 0, ascenders = 0;
                    it->RowAttributes(&rowHeight, &descenders, &ascenders);
                    w.underscoreBefore
                        = haveBaseline && underscoreInGap(gray, before, w.rect, y1, qRound(rowHeight));
                }
                words.append(w);
                firstInWord = true;
                ++wordNumber;
            }
            const bool lastInWord = it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL);
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            const QString symbol = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
            if (symbol.isEmpty())
                continue;
            Box box;
            if (it->BoundingBox(tesseract::RIL_SYMBOL, &box.left, &box.top, &box.right, &box.bottom)) {
                box.word = wordNumber;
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
            Word& w = words.last();
            w.text.append(symbol);
            for (int i = 0; i < symbol.size(); ++i)
                w.boxes.append(box);
        } while (it->Next(tesseract::RIL_SYMBOL));
        flush();
    }
    it.reset();
    api.Clear();
    return true;
}
