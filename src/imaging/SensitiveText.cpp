#include "imaging/SensitiveText.h"

#include "imaging/ImagingEngines.h"
#include "imaging/engines/DataDetector.h"

#include <QDebug>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Credentials whose shape their issuers document. Case-sensitive, unanchored:
// a key may sit inside a longer word of recognised text.
const char* const kApiKeyPatterns[] = {
    R"(sk-proj-[A-Za-z0-9_-]+)",                               // OpenAI project key
    R"(sk-[A-Za-z0-9]{20,})",                                  // OpenAI secret key
    R"(AKIA[0-9A-Z]{16})",                                     // AWS access key ID
    R"(github_pat_[A-Za-z0-9_]{20,})",                         // GitHub fine-grained token
    R"(ghp_[A-Za-z0-9_]{20,})",                                // GitHub classic token
    R"(sk_live_[A-Za-z0-9]+)",                                 // Stripe live secret key
    R"(sk_test_[A-Za-z0-9]+)",                                 // Stripe test secret key
    R"(pk_live_[A-Za-z0-9]+)",                                 // Stripe live publishable key
    R"(xoxb-[A-Za-z0-9-]+)",                                   // Slack bot token
    R"(xoxp-[A-Za-z0-9-]+)",                                   // Slack user token
    R"([A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})", // JSON Web Token
};

QString descriptionOrNil(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("nil") : description;
}

// How the recogniser may read each character of a documented prefix: either
// case, and the glyphs it confuses with it.
QString lookAlikes(QChar c)
{
    switch (c.toLower().unicode()) {
    case 'a': return QStringLiteral("aA4");
    case 'b': return QStringLiteral("bB");
    case 'i': return QStringLiteral("iIl1|!T");
    case 'l': return QStringLiteral("lLI1|iJ");
    case 'o': return QStringLiteral("oO0");
    case 's': return QStringLiteral("sS5$");
    case 'g': return QStringLiteral("gG");
    default: return QString(c.toLower()) + c.toUpper();
    }
}

// A prefix as the recogniser may read it, followed by enough of the key's
// body to make the row's pattern match once the prefix is set right.
struct PrefixReading {
    QString prefix;
    QRegularExpression reading;
    bool underscores = false; // in the key's body
    bool hyphens = false;
};

const QList<PrefixReading>& prefixReadings()
{
    static const QList<PrefixReading> readings = [] {
        const struct {
            const char* prefix;
            const char* body;
        } rows[] = {
            {"sk-proj-", "[A-Za-z0-9_-]"},   {"sk-", "[A-Za-z0-9]{20}"},       {"github_pat_", "[A-Za-z0-9_]{20}"},
            {"ghp_", "[A-Za-z0-9_]{20}"},    {"sk_live_", "[A-Za-z0-9]"},      {"sk_test_", "[A-Za-z0-9]"},
            {"pk_live_", "[A-Za-z0-9]"},     {"xoxb-", "[A-Za-z0-9-]"},        {"xoxp-", "[A-Za-z0-9-]"},
        };
        QList<PrefixReading> list;
        for (const auto& row : rows) {
            // A narrow letter ("l", "i") may come out as two glyphs ("lL").
            QString pattern;
            for (const QChar c : QString::fromLatin1(row.prefix))
                pattern += c.isLetterOrNumber()
                    ? QStringLiteral("[%1]%2").arg(QRegularExpression::escape(lookAlikes(c)),
                                                   c == QLatin1Char('l') || c == QLatin1Char('i') ? QStringLiteral("{1,2}")
                                                                                                  : QString())
                    : QRegularExpression::escape(QString(c));
            QRegularExpression re(QLatin1Char('(') + pattern + QLatin1Char(')') + QString::fromLatin1(row.body));
            re.optimize();
            const QString body = QString::fromLatin1(row.body);
            const QString charClass = body.left(body.indexOf(QLatin1Char(']')) + 1);
            list.append({QString::fromLatin1(row.prefix), re, charClass.contains(QLatin1Char('_')),
                         charClass.contains(QLatin1Char('-'))});
        }
        return list;
    }();
    return readings;
}

bool isTokenChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// A key broken apart by the recogniser at a narrow glyph ("Lk2J i 1HgOFe"):
// what follows the single space at `space` is more of it when it reads as
// part of a key (three or more body characters with a digit or an inner
// capital), through short pieces before such a part.
template <typename InBody>
bool keyContinuesAfter(const QString& text, qsizetype space, InBody inBody)
{
    qsizetype from = space + 1;
    for (int piece = 0; piece < 3; ++piece) {
        qsizetype end = from;
        while (end < text.size() && inBody(text.at(end)))
            ++end;
        if (end == from
            || (end < text.size() && !text.at(end).isSpace() && !QStringLiteral(",;:'\"").contains(text.at(end))))
            return false;
        if (end - from >= 3) {
            for (qsizetype k = from; k < end; ++k)
                if (text.at(k).isDigit() || (k > from && text.at(k).isUpper()))
                    return true;
            return false;
        }
        if (end >= text.size() || text.at(end) != QLatin1Char(' '))
            return false;
        from = end + 1;
    }
    return false;
}

} // namespace

namespace sensitive {

void growOverToken(const QString& text, int kind, int* location, int* length)
{
    auto ends = [kind](QChar c) {
        if (c.isSpace())
            return true;
        if (kind == int(SensitiveKind::Phone) && (c == QLatin1Char('(') || c == QLatin1Char(')')))
            return false;
        return QStringLiteral("\"'`<>()[]{},;=:/\u201C\u201D\u2018\u2019").contains(c);
    };
    int start = *location, end = *location + *length;
    while (start > 0 && !ends(text.at(start - 1)))
        --start;
    while (end < text.size() && !ends(text.at(end)))
        ++end;
    // A sentence's full stop after the token is no part of it.
    while (end > *location + *length && QStringLiteral(".!?").contains(text.at(end - 1)))
        --end;
    *location = start;
    *length = end - start;
}

QList<OcrLine> buildOcrLines(const QList<RecognizedTextLine>& recognized, QString* joined)
{
    QList<OcrLine> lines;
    QString text;
    for (const RecognizedTextLine& candidate : recognized) {
        if (candidate.string.isEmpty()) {
            qInfo() << "detectSensitive: skip empty text observation";
            continue;
        }
        if (!text.isEmpty())
            text.append(QLatin1Char('\n'));
        OcrLine line;
        line.candidate = candidate;
        line.start = int(text.size());
        line.length = int(candidate.string.size());
        text.append(candidate.string);
        qInfo() << "detectSensitive: OCR line start=" << line.start << "chars=" << line.length
                << "confidence=" << candidate.confidence;
        lines.append(line);
    }
    if (joined)
        *joined = text;
    return lines;
}

QRect ocrRangeToPixelRect(const QList<OcrLine>& lines, int location, int length, int width, int height)
{
    QRect rect;
    bool have = false;
    for (const OcrLine& line : lines) {
        if (!(location < line.start + line.length && line.start < location + length))
            continue;
        const int localStart = qMax(0, location - line.start);
        const int localEnd = qMin(location + length - line.start, line.length);
        if (localStart >= localEnd)
            continue;
        QRectF box;
        QString description;
        QRect mapped;
        if (line.candidate.boundingBoxForRange(localStart, localEnd - localStart, &box, &description)) {
            mapped = visionBoxToPixelRect(width, height, box);
        } else {
            qWarning() << "detectSensitive: boundingBoxForRange failed" << descriptionOrNil(description)
                       << "localStart=" << localStart << "localLen=" << localEnd - localStart;
            mapped = visionBoxToPixelRect(width, height, line.candidate.boundingBox);
        }
        if (mapped.right() >= mapped.left() && mapped.bottom() >= mapped.top()) {
            rect = have ? rect.united(mapped) : mapped;
            have = true;
        }
    }
    if (!have) {
        qWarning() << "detectSensitive: no pixel rect for joined range loc=" << location << "len=" << length;
        return QRect();
    }
    return rect.adjusted(-2, -2, 2, 2).intersected(QRect(0, 0, width, height));
}

const QList<QRegularExpression>& apiKeyRegexes()
{
    static std::once_flag once;
    static const QList<QRegularExpression>* table = nullptr;
    std::call_once(once, [] {
        auto* list = new QList<QRegularExpression>();
        for (const char* pattern : kApiKeyPatterns) {
            QRegularExpression re(QString::fromLatin1(pattern));
            // isValid() compiles now, so scans only ever read the expression.
            if (re.isValid()) {
                re.optimize();
                list->append(re);
                qInfo() << "detectSensitive: compiled API key regex" << re.pattern();
            } else {
                qWarning() << "detectSensitive: API key regex failed" << re.pattern()
                           << descriptionOrNil(re.errorString());
            }
        }
        table = list; // kept for the life of the process
    });
    return *table;
}

QString readableForPatterns(const QString& joined)
{
    QString text = joined;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool inToken = i > 0 && i + 1 < text.size() && isTokenChar(text.at(i - 1)) && isTokenChar(text.at(i + 1));
        if (c == QChar(0x2010) || c == QChar(0x2011) || c == QChar(0x2012) || c == QChar(0x2013) || c == QChar(0x2014)
            || c == QChar(0x2212))
            text[i] = QLatin1Char('-');
        else if (inToken && (c == QChar(0x00A9) || c == QChar(0x00AE)))
            text[i] = QLatin1Char('@');
        else if (inToken && c == QLatin1Char('|') && text.at(i - 1).isLetterOrNumber() && text.at(i + 1).isLetterOrNumber())
            text[i] = QLatin1Char('l');
    }
    // Digit groups: a zero read as "@" ("020 7946 @958"), a plus sign read
    // as "#" before a country code. An address always has letters around
    // its "@"; a colour has no space after its first digits.
    // A group of one digit is a zero only inside a run of groups long
    // enough for a number: an icon before a count ("@1 @2 63", reactions
    // and badges) is read as "@" too.
    static const QRegularExpression digitGroup(QStringLiteral("(?<![^\\s])[0-9@]*@[0-9@]*(?![^\\s])"));
    auto runDigits = [&text](qsizetype from, qsizetype to) {
        auto inRun = [&text](qsizetype i) {
            const QChar c = text.at(i);
            return c.isDigit() || c == QLatin1Char('@') || c == QLatin1Char(' ') || c == QLatin1Char('\t')
                || c == QLatin1Char('-');
        };
        while (from > 0 && inRun(from - 1))
            --from;
        while (to < text.size() && inRun(to))
            ++to;
        return std::count_if(text.begin() + from, text.begin() + to,
                             [](QChar c) { return c.isDigit() || c == QLatin1Char('@'); });
    };
    for (auto it = digitGroup.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString group = m.captured();
        const qsizetype digits = std::count_if(group.begin(), group.end(), [](QChar c) { return c.isDigit(); });
        if (digits >= 2 || (digits == 1 && runDigits(m.capturedStart(), m.capturedEnd()) >= 7))
            for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i)
                text[i] = text.at(i) == QLatin1Char('@') ? QLatin1Char('0') : text.at(i);
    }
    static const QRegularExpression hashedCountryCode(QStringLiteral("(?<![^\\s])#(?=[0-9]{1,3} [0-9])"));
    for (auto it = hashedCountryCode.globalMatch(text); it.hasNext();)
        text[it.next().capturedStart()] = QLatin1Char('+');
    // "+1" before a number of the North American shape, read as "41",
    // "4#1", "#1" or "+4": the national part alone would leave the country
    // code bare. No other country's numbers have that shape after a code of
    // these digits.
    static const QRegularExpression misreadNanpCode(QStringLiteral(
        "(?<![^\\s\"'(=:\u201C])[+#4][+#4]?1?(?=[- ]\\(?[0-9]{3}\\)?[- .][0-9]{3}[- .][0-9]{4}(?![0-9]))"));
    for (auto it = misreadNanpCode.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured() == QLatin1String("+1"))
            continue;
        for (qsizetype i = m.capturedStart(); i + 1 < m.capturedEnd(); ++i)
            text[i] = QLatin1Char('+');
        text[m.capturedEnd() - 1] = QLatin1Char('1');
    }
    // A wide gap inside a number (a monospaced font's, after a country
    // code, an area code or a trunk prefix) is read as a column's tab: it is
    // a space there while the number has too few digits to be complete.
    static const QRegularExpression gappedNumber(QStringLiteral(
        "(?<![^\\s\"'(=:])(?<![0-9][ \\t])(?:\\+[0-9]{1,3}|\\([0-9]{2,4}\\)|0[0-9]{1,4})(?:[ \\t](?:[0-9]{1,4}|\\([0-9]{2,4}\\)))+"));
    for (auto it = gappedNumber.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        int digits = 0;
        for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i) {
            if (text.at(i).isDigit())
                ++digits;
            else if (text.at(i) == QLatin1Char('\t') && digits < 7)
                text[i] = QLatin1Char(' ');
        }
    }
    // Documented prefixes read in the wrong case or with a look-alike glyph.
    // A glyph read twice stands in for one more character of the body, so
    // the length stays and the match still spans the whole key.
    for (const PrefixReading& r : prefixReadings()) {
        for (auto it = r.reading.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const qsizetype extra = m.capturedLength(1) - r.prefix.size();
            text.replace(m.capturedStart(1), m.capturedLength(1), r.prefix + QString(extra, QLatin1Char('x')));
        }
    }
    // Addresses: the dot before the top-level domain read twice, or lost
    // at a small size ("acmeio"); only in a word that ends there and before
    // the commonest domains, so a package's tag ("npm@latest") or a path
    // ("@types/node") stays what it is.
    static const QRegularExpression addressWord(QStringLiteral(
        "(?<![^\\s\"'<(\u201C\u2018])[A-Za-z0-9._%+-]+@([A-Za-z0-9.-]+)(?![^\\s,;:)>\\]_\"'\u201D\u2019])"));
    static const QRegularExpression dotlessDomain(QStringLiteral(
        "^[A-Za-z0-9-]{3,}?(com|org|net|edu|gov|io|de|fr|uk|nl|jp|it|es|ch|se|at|au|ca|us|dev|app)$"));
    for (auto it = addressWord.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString domain = m.captured(1);
        const qsizetype at = m.capturedStart(1);
        for (qsizetype i = 0; i + 1 < domain.size(); ++i)
            if (domain.at(i) == QLatin1Char('.') && domain.at(i + 1) == QLatin1Char('.'))
                text[at + i + 1] = QLatin1Char('x');
        const QRegularExpressionMatch d = dotlessDomain.match(domain);
        if (d.hasMatch())
            text[at + d.capturedStart(1) - 1] = QLatin1Char('.');
    }
    // The last dot of a second-level country domain read as a comma
    // ("example.co,jp"): two letters end the word after it.
    static const QRegularExpression commaCountryDomain(QStringLiteral(
        "[A-Za-z0-9._%+-]@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.(?:co|com|ac|or|ne|net|org|gov|edu)(,)[a-z]{2}(?![^\\s.,;:)>\\]\"'\u201D\u2019])"));
    for (auto it = commaCountryDomain.globalMatch(text); it.hasNext();)
        text[it.next().capturedStart(1)] = QLatin1Char('.');
    // A stray glyph inside a key's body (a letter read as ")" or "]", an
    // underscore where the body has none) would end the match there and
    // leave the rest of the key bare: it is taken for a body character.
    // Punctuation that may end a key in running text ends it.
    for (const PrefixReading& r : prefixReadings()) {
        auto inBody = [&r](QChar c) {
            return (c.unicode() < 128 && c.isLetterOrNumber()) || (r.underscores && c == QLatin1Char('_'))
                || (r.hyphens && c == QLatin1Char('-'));
        };
        for (qsizetype at = text.indexOf(r.prefix); at >= 0; at = text.indexOf(r.prefix, at + 1)) {
            if ((at > 0 && text.at(at - 1).isLetterOrNumber())
                || (r.prefix == QLatin1String("sk-") && QStringView(text).mid(at).startsWith(u"sk-proj-")))
                continue;
            for (qsizetype i = at + r.prefix.size(); i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (inBody(c))
                    continue;
                if (c == QLatin1Char(' ') && i - at - r.prefix.size() >= 8 && keyContinuesAfter(text, i, inBody)) {
                    text[i] = QLatin1Char('x');
                    continue;
                }
                // A narrow capital read as a slash ("51H8x/2K3m"): a path
                // goes on with a word, a key with more of its body.
                if (c == QLatin1Char('/') && i - at - r.prefix.size() >= 4 && i + 1 < text.size()
                    && inBody(text.at(i - 1)) && keyContinuesAfter(text, i, inBody)) {
                    text[i] = QLatin1Char('x');
                    continue;
                }
                const bool last = i + 1 == text.size() || text.at(i + 1).isSpace();
                const bool stray = !c.isSpace() && !QStringLiteral(".,;:/@?!'\"").contains(c)
                    && ((!last && inBody(text.at(i + 1))) || (last && QStringLiteral(")]}|").contains(c)));
                if (!stray)
                    break;
                text[i] = QLatin1Char('x');
            }
        }
    }
    // Access key IDs are capitals and digits only: a lower-case letter there
    // is a capital misread.
    // A "J" read as a bracket, an "I" as a bar, an "S" as a dollar.
    static const QRegularExpression awsReading(QStringLiteral("[aA4][kK][iIl1|!T][aA4][0-9A-Za-z|!)\\]}$]{16}"));
    for (auto it = awsReading.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString id = m.captured().toUpper();
        for (QChar& c : id) {
            if (c == QLatin1Char('|') || c == QLatin1Char('!'))
                c = QLatin1Char('I');
            else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}'))
                c = QLatin1Char('J');
            else if (c == QLatin1Char('$'))
                c = QLatin1Char('S');
        }
        id.replace(0, 4, QStringLiteral("AKIA"));
        text.replace(m.capturedStart(), id.size(), id);
    }
    // A token's dots read as commas.
    static const QRegularExpression jwtReading(
        QStringLiteral("[A-Za-z0-9_-]{10,}[.,][A-Za-z0-9_-]{10,}[.,][A-Za-z0-9_-]{10,}"));
    for (auto it = jwtReading.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (qsizetype i = m.capturedStart(); i < m.capturedEnd(); ++i)
            if (text.at(i) == QLatin1Char(','))
                text[i] = QLatin1Char('.');
    }
    // A JSON Web Token opens with the encoded '{"' ("eyJ"). Read at a small
    // size, a long one rarely comes out clean: a stray glyph outside its
    // alphabet, a dot doubled or missed. Its three parts are set right so
    // that one match spans the whole word.
    // A space the recogniser put into one is closed first.
    static const QRegularExpression tokenStart(QStringLiteral("(?<!\\S)ey[A-Za-z0-9_.-]{20,}"));
    auto inToken = [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('_') || c == QLatin1Char('-')
            || c == QLatin1Char('.');
    };
    for (auto it = tokenStart.globalMatch(text); it.hasNext();) {
        for (qsizetype i = it.next().capturedEnd(); i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char(' ') && keyContinuesAfter(text, i, inToken))
                text[i] = QLatin1Char('x');
            else if (text.at(i).isSpace())
                break;
        }
    }
    static const QRegularExpression webToken(QStringLiteral("(?<!\\S)ey\\S{40,}"));
    for (auto it = webToken.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString word = m.captured();
        QList<qsizetype> dots;
        for (qsizetype i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            const bool inAlphabet = c.isDigit() || (c.unicode() < 128 && c.isLetter()) || c == QLatin1Char('_')
                || c == QLatin1Char('-');
            if (c == QLatin1Char('.') && i > 0 && word.at(i - 1) != QLatin1Char('.'))
                dots.append(i);
            else if (!inAlphabet)
                word[i] = QLatin1Char('x');
        }
        if (dots.isEmpty())
            continue;
        for (qsizetype k = 1; k + 1 < dots.size(); ++k)
            word[dots[k]] = QLatin1Char('x'); // the outer dots part the token
        if (dots.size() == 1) {
            // One dot missed: split the longer part in two.
            const qsizetype left = dots.first(), right = word.size() - left - 1;
            const qsizetype longer = qMax(left, right);
            if (qMin(left, right) >= 10 && longer / 2 >= 10 && longer - longer / 2 - 1 >= 10)
                word[right >= left ? left + 1 + right / 2 : left / 2] = QLatin1Char('.');
        }
        text.replace(m.capturedStart(), word.size(), word);
    }
    return text;
}

void runTextPasses(const QList<RecognizedTextLine>& recognized, int width, int height, int mask,
                   IDataDetector* detector, QList<SensitiveHit>* hits)
{
    QString read;
    const QList<OcrLine> lines = buildOcrLines(recognized, &read);
    // Matched as the text was meant, not as misread; same length, so every
    // range still maps onto the recognised characters.
    const QString joined = readableForPatterns(read);
    if (joined.isEmpty()) {
        qInfo() << "detectSensitive: no OCR text for phones/emails/keys";
        return;
    }
    qInfo() << "detectSensitive: OCR joined chars=" << joined.size() << "lines=" << lines.size() << "mask=" << mask;

    std::unique_ptr<IDataDetector> own;
    QString description;
    if (!detector) {
        if (const ImagingEngineFactory* engines = imagingEngines().get(&description)) {
            own = engines->dataDetector();
            detector = own.get();
        }
    }
    QList<DataDetectorMatch> matches;
    if (!detector || !detector->findMatches(joined, &matches, &description)) {
        qWarning() << "detectSensitive: NSDataDetector failed" << descriptionOrNil(description);
    } else {
        for (const DataDetectorMatch& m : std::as_const(matches)) {
            const QString sample = joined.mid(m.location, m.length);
            int location = m.location, length = m.length;
            growOverToken(joined,
                          m.resultType == DataDetectorMatch::TypePhoneNumber ? int(SensitiveKind::Phone)
                                                                              : int(SensitiveKind::Email),
                          &location, &length);
            const QRect rect = ocrRangeToPixelRect(lines, location, length, width, height);
            if (m.resultType == DataDetectorMatch::TypePhoneNumber && (mask & SensitiveMask::Phones)) {
                qInfo() << "detectSensitive: phone match chars=" << sample.size() << "loc=" << m.location;
                appendHit(hits, rect, int(SensitiveKind::Phone), sample);
            } else if (m.resultType == DataDetectorMatch::TypeLink) {
                const QString scheme = m.urlScheme.toLower();
                if (scheme == QLatin1String("mailto") && (mask & SensitiveMask::Emails)) {
                    if (sample.contains(QLatin1Char('@'))) {
                        qInfo() << "detectSensitive: email match chars=" << sample.size() << "loc=" << m.location;
                        appendHit(hits, rect, int(SensitiveKind::Email), sample);
                    } else {
                        qInfo() << "detectSensitive: skip mailto without @ chars=" << sample.size();
                    }
                } else {
                    qInfo() << "detectSensitive: skip link scheme=" << scheme << "chars=" << sample.size();
                }
            } else {
                qInfo() << "detectSensitive: skip checking type=" << m.resultType << "chars=" << sample.size();
            }
        }
    }

    if (!(mask & SensitiveMask::ApiKeys)) {
        qInfo() << "detectSensitive: API key mask off";
        return;
    }
    for (const QRegularExpression& re : apiKeyRegexes()) {
        for (auto it = re.globalMatch(joined); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            int location = int(m.capturedStart());
            int length = int(m.capturedLength());
            const QString sample = m.captured();
            growOverToken(joined, int(SensitiveKind::ApiKey), &location, &length);
            const QRect rect = ocrRangeToPixelRect(lines, location, length, width, height);
            qInfo() << "detectSensitive: API key match chars=" << sample.size() << "loc=" << m.capturedStart()
                    << "pattern=" << re.pattern();
            appendHit(hits, rect, int(SensitiveKind::ApiKey), sample);
        }
    }
}

} // namespace sensitive
