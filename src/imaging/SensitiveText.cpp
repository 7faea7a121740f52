#include "imaging/SensitiveText.h"

#include "imaging/engines/DataDetector.h"

#include <QDebug>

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

} // namespace

namespace sensitive {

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

void runTextPasses(const QList<RecognizedTextLine>& recognized, int width, int height, int mask,
                   IDataDetector* detector, QList<SensitiveHit>* hits)
{
    QString joined;
    const QList<OcrLine> lines = buildOcrLines(recognized, &joined);
    if (joined.isEmpty()) {
        qInfo() << "detectSensitive: no OCR text for phones/emails/keys";
        return;
    }
    qInfo() << "detectSensitive: OCR joined chars=" << joined.size() << "lines=" << lines.size() << "mask=" << mask;

    std::unique_ptr<IDataDetector> own;
    if (!detector) {
        own = std::make_unique<PhoneAndLinkDetector>();
        detector = own.get();
    }
    QList<DataDetectorMatch> matches;
    QString description;
    if (!detector->findMatches(joined, &matches, &description)) {
        qWarning() << "detectSensitive: NSDataDetector failed" << descriptionOrNil(description);
    } else {
        for (const DataDetectorMatch& m : std::as_const(matches)) {
            const QString sample = joined.mid(m.location, m.length);
            const QRect rect = ocrRangeToPixelRect(lines, m.location, m.length, width, height);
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
            const int location = int(m.capturedStart());
            const int length = int(m.capturedLength());
            const QString sample = m.captured();
            const QRect rect = ocrRangeToPixelRect(lines, location, length, width, height);
            qInfo() << "detectSensitive: API key match chars=" << sample.size() << "loc=" << location
                    << "pattern=" << re.pattern();
            appendHit(hits, rect, int(SensitiveKind::ApiKey), sample);
        }
    }
}

} // namespace sensitive
