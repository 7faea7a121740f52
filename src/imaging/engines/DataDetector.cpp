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
            if (end > start)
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
