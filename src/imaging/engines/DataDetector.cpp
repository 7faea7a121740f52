#include "imaging/engines/DataDetector.h"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

// The matcher reports byte offsets into its UTF-8 input; the scan counts
// UTF-16 code units. Walks the text once, mapping each byte offset.
class Utf8ToUtf16 {
public:
    explicit Utf8ToUtf16(const QString& text)
    {
        m_offsets.reserve(text.size() * 3 + 1);
        for (int i = 0; i < text.size(); ++i) {
            const char32_t c = text.at(i).unicode();
            int bytes = 1;
            int units = 1;
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                bytes = 4;
                units = 2;
            } else if (c >= 0x800) {
                bytes = 3;
            } else if (c >= 0x80) {
                bytes = 2;
            }
            for (int b = 0; b < bytes; ++b)
                m_offsets.append(i);
            i += units - 1;
        }
        m_offsets.append(text.size());
    }
    int at(int byteOffset) const
    {
        return m_offsets.value(qBound(0, byteOffset, int(m_offsets.size()) - 1));
    }

private:
    QList<int> m_offsets;
};

const QRegularExpression& emailExpression()
{
    // A local part and a dotted domain with a letter-only top level, as mail
    // clients recognise an address in running text; "mailto:" joins the match.
    static const QRegularExpression re(QStringLiteral(
        R"((?:mailto:)?(?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]+@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,}(?![A-Za-z0-9\-]))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& webLinkExpression()
{
    static const QRegularExpression re(
        QStringLiteral(R"(\b(?:(https?|ftp)://|www\.)[^\s<>"']+[^\s<>"'.,;:!?)\]])"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The word that ends before `end` on the same line, past the separators a
// label is written with ("Meeting ID: ", "Ticket #", "ORDER_ID = \""), in
// lower case; of a compound name ("MEETING_ID", "orderId") its last part.
QString wordBefore(const QString& text, qsizetype end, qsizetype* wordStart = nullptr)
{
    qsizetype i = end;
    while (i > 0 && QStringLiteral(" \t:#=\"'(.").contains(text.at(i - 1)))
        --i;
    const qsizetype wordEnd = i;
    while (i > 0 && isWordChar(text.at(i - 1)))
        --i;
    if (wordStart)
        *wordStart = i;
    QString word = text.mid(i, wordEnd - i);
    qsizetype part = word.lastIndexOf(QLatin1Char('_')) + 1;
    for (qsizetype k = word.size() - 1; k > part; --k)
        if (word.at(k).isUpper() && word.at(k - 1).isLower()) {
            part = k;
            break;
        }
    return word.mid(part).toLower();
}

QString wordAfter(const QString& text, qsizetype start)
{
    qsizetype i = start;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    const qsizetype wordStart = i;
    while (i < text.size() && (isWordChar(text.at(i)) || text.at(i) == QLatin1Char('%')))
        ++i;
    return text.mid(wordStart, i - wordStart).toLower();
}

bool isMonth(const QString& word)
{
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct",
                                       "nov", "dec", "january", "february", "march", "april", "june", "july",
                                       "august", "september", "october", "november", "december"};
    return months.contains(word);
}

// Words that name what a number after them is when it is no telephone
// number: an id or reference, a version, a date's month, an amount's currency.
bool labelsOtherNumber(const QString& word)
{
    static const QStringList labels = {
        "id", "ids", "uid", "gid", "pid", "ticket", "tickets", "meeting", "webinar", "conference", "room", "passcode",
        "pin", "code", "order", "invoice", "receipt", "case", "ref", "reference", "serial", "tracking", "shipment",
        "parcel", "booking", "reservation", "confirmation", "transaction", "txn", "account", "acct", "customer",
        "member", "employee", "policy", "claim", "issue", "job", "build", "version", "ver", "release", "commit",
        "isbn", "zip", "postcode", "port", "size", "total", "amount", "price", "usd", "eur", "gbp", "chf", "jpy"};
    return labels.contains(word) || isMonth(word);
}

bool labelsPhone(const QString& word)
{
    static const QStringList labels = {"phone", "telephone", "tel", "call", "mobile", "mob", "cell", "fax",
                                       "whatsapp", "sms", "hotline", "contact", "ph", "desk", "line"};
    return labels.contains(word);
}

// Units and currencies that follow an amount or a size.
bool unitAfter(const QString& word)
{
    static const QStringList units = {"b", "kb", "mb", "gb", "tb", "kib", "mib", "gib", "tib", "bytes", "byte",
                                      "rows", "items", "files", "ms", "sec", "secs", "seconds", "px", "usd", "eur",
                                      "gbp", "%"};
    return units.contains(word);
}

// True when the number the matcher found at text[start, end) is plainly
// something else by its shape or its neighbours: a piece of an address or
// a version ("192.168.10.24/24"), a date, an id or amount after its label,
// a size before its unit or a date, an unbroken run of digits that neither
// a trunk prefix nor a telephone label marks (a size, a counter, a timestamp).
bool plainlyNoPhone(const QString& text, qsizetype start, qsizetype end)
{
    const QString number = text.mid(start, end - start);
    auto digitAt = [&](qsizetype i) { return i >= 0 && i < text.size() && text.at(i).isDigit(); };
    auto glue = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char(':'); };
    if (start > 0 && (text.at(start - 1).isLetterOrNumber() || (glue(text.at(start - 1)) && digitAt(start - 2))))
        return true;
    if (end < text.size() && (text.at(end).isLetterOrNumber() || (glue(text.at(end)) && digitAt(end + 1))))
        return true;
    // A dotted quad, or a date at the start ("2024-05-17 14" of a time).
    static const QRegularExpression dottedOrDate(QStringLiteral(
        "^(?:\\d{1,3}(?:\\.\\d{1,3}){3}$|\\d{1,2}([./-])\\d{1,2}\\1(?:\\d{4}|\\d{2})(?!\\d)|\\d{4}([./-])\\d{1,2}\\2\\d{1,2}(?!\\d))"));
    if (dottedOrDate.match(number).hasMatch())
        return true;
    qsizetype labelStart = 0;
    QString label = wordBefore(text, start, &labelStart);
    if (label == QLatin1String("no") || label == QLatin1String("nr") || label == QLatin1String("number")
        || label == QLatin1String("num")) {
        // "Order no. 1234", "Phone number: ...": the word before names it.
        label = wordBefore(text, labelStart);
    }
    if (!labelsPhone(label)) {
        if (labelsOtherNumber(label))
            return true;
        // "#845 229 117": a number after a hash is an id. The matcher may
        // take the hash into the number itself.
        qsizetype i = start;
        while (i > 0 && text.at(i - 1) == QLatin1Char(' '))
            --i;
        if ((i > 0 && text.at(i - 1) == QLatin1Char('#')) || number.startsWith(QLatin1Char('#')))
            return true;
        if (i > 0 && text.at(i - 1).category() == QChar::Symbol_Currency)
            return true;
        // National numbers written without breaks open with their trunk
        // prefix; other unbroken runs are sizes, counters and timestamps.
        const bool unbroken = std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); });
        if (unbroken && !number.startsWith(QLatin1Char('0')))
            return true;
    }
    const QString after = wordAfter(text, end);
    return unitAfter(after) || isMonth(after) || (end < text.size() && text.at(end).category() == QChar::Symbol_Currency);
}

} // namespace

PhoneAndLinkDetector::PhoneAndLinkDetector(const QString& region)
    : m_region(region.isEmpty() ? defaultRegion() : region.toUpper())
{
}

QStringList PhoneAndLinkDetector::regions() const
{
    // A shot shows numbers from wherever its content comes from, written the
    // way people there write them: the user's region first, then regions
    // whose national forms screenshots often carry.
    static const char* const kMajorRegions[] = {"US", "GB", "FR", "DE", "ES", "IT", "IN", "JP", "BR", "AU"};
    QStringList list{m_region};
    for (const char* region : kMajorRegions) {
        const QString r = QString::fromLatin1(region);
        if (!list.contains(r))
            list.append(r);
    }
    return list;
}

QString PhoneAndLinkDetector::defaultRegion()
{
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return QStringLiteral("US");
    // "en_GB" -> "GB"; a locale name without a territory part falls back too.
    const QString name = locale.name();
    const int sep = name.indexOf(QLatin1Char('_'));
    const QString territory = sep > 0 ? name.mid(sep + 1) : QString();
    return territory.size() == 2 ? territory.toUpper() : QStringLiteral("US");
}

bool PhoneAndLinkDetector::findMatches(const QString& text, QList<DataDetectorMatch>* matches, QString* error)
{
    Q_UNUSED(error);
    QList<DataDetectorMatch> found;

    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    const QByteArray utf8 = text.toUtf8();
    const std::string input(utf8.constData(), size_t(utf8.size()));
    const Utf8ToUtf16 map(text);
    for (const QString& region : regions()) {
        PhoneNumberMatcher matcher(util, input, region.toStdString(), PhoneNumberMatcher::VALID, 65535);
        PhoneNumberMatch match;
        while (matcher.HasNext() && matcher.Next(&match)) {
            const int start = map.at(match.start());
            const int end = map.at(match.start() + int(match.raw_string().size()));
            if (end > start && !plainlyNoPhone(text, start, end))
                found.append({start, end - start, DataDetectorMatch::TypePhoneNumber, QString()});
        }
    }

    for (auto it = emailExpression().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        found.append({int(m.capturedStart()), int(m.capturedLength()), DataDetectorMatch::TypeLink,
                      QStringLiteral("mailto")});
    }
    for (auto it = webLinkExpression().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString scheme = m.captured(1).isEmpty() ? QStringLiteral("http") : m.captured(1).toLower();
        found.append({int(m.capturedStart()), int(m.capturedLength()), DataDetectorMatch::TypeLink, scheme});
    }

    // One result per stretch of text, in text order: the earlier match wins an
    // overlap, the longer one a tie (an address's digits are not a number).
    std::stable_sort(found.begin(), found.end(), [](const DataDetectorMatch& a, const DataDetectorMatch& b) {
        return a.location != b.location ? a.location < b.location : a.length > b.length;
    });
    QList<DataDetectorMatch> result;
    int coveredUntil = 0;
    for (const DataDetectorMatch& m : found) {
        if (m.location < coveredUntil)
            continue;
        result.append(m);
        coveredUntil = m.location + m.length;
    }
    if (matches)
        *matches = result;
    return true;
}
