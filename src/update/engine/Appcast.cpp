/*
 * Parses an RSS update feed into AppcastItem values. An item is kept only if its version parses
 * and, unless it is information-only, its enclosure has an allowed address, a positive length and
 * a 64-byte signature. parse walks the document and hands each un-namespaced item element to
 * readItem, which collects the children first and validates them afterwards. A rejected item is
 * logged and skipped, while an XML error or a missing rss element fails the whole feed.
 * isAllowedUrl, backed by isLoopbackAddress, decides which addresses pass, and bestUpdate picks
 * the highest version above the running one.
 */
#include "update/engine/Appcast.h"

#include "core/Logger.h"
#include "update/engine/UpdateVersion.h"

#include <QDebug>
#include <QXmlStreamReader>

#include <arpa/inet.h>

namespace {

// An IP address in 127.0.0.0/8, ::1, or 127.0.0.0/8 mapped into IPv6, written
// as a web address's host is (IPv6 without brackets, perhaps with a zone).
bool isLoopbackAddress(const QString& host)
{
    // Only IPv6 text contains ':', so only there is a zone cut off before inet_pton, which does
    // not accept zones: "fe80::1%en0" becomes "fe80::1".
    QByteArray text = host.toLatin1();
    if (text.contains(':'))
        text.truncate(text.indexOf('%') < 0 ? text.size() : text.indexOf('%'));
    in_addr v4{};
    if (::inet_pton(AF_INET, text.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) != 1)
        return false;
    // A mapped address keeps its IPv4 part in the last four bytes, so byte 12 is its first octet,
    // as in ::ffff:127.0.0.1.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

const QString kSparkleNs = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

struct Enclosure
{
    bool present = false;
    QUrl url;
    QString length;
    QString signature;
    QString version;
    QString displayVersion;
};

// Reads one <item>; the reader stands on its start element.
bool readItem(QXmlStreamReader& xml, AppcastItem* item, QString* why)
{
    Enclosure enclosure;
    QString version;
    QString display;
    // Returns false at the item's end element, leaving the reader there for the loop in parse.
    // Unknown children are skipped whole.
    while (xml.readNextStartElement()) {
        const bool sparkle = xml.namespaceUri() == kSparkleNs;
        const QStringView name = xml.name();
        if (!sparkle && name == QLatin1String("enclosure")) {
            const QXmlStreamAttributes a = xml.attributes();
            enclosure.present = true;
            enclosure.url = QUrl(a.value(QLatin1String("url")).toString().trimmed(), QUrl::StrictMode);
            enclosure.length = a.value(QLatin1String("length")).toString().trimmed();
            enclosure.signature = a.value(kSparkleNs, QLatin1String("edSignature")).toString().trimmed();
            enclosure.version = a.value(kSparkleNs, QLatin1String("version")).toString().trimmed();
            enclosure.displayVersion = a.value(kSparkleNs, QLatin1String("shortVersionString")).toString().trimmed();
            xml.skipCurrentElement();
        } else if (!sparkle && name == QLatin1String("title")) {
            item->title = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (sparkle && name == QLatin1String("version")) {
            version = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (sparkle && name == QLatin1String("shortVersionString")) {
            display = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        } else if (sparkle && name == QLatin1String("informationalUpdate")) {
            item->informationOnly = true;
            xml.skipCurrentElement();
        } else if (sparkle && name == QLatin1String("criticalUpdate")) {
            item->critical = true;
            xml.skipCurrentElement();
        } else {
            xml.skipCurrentElement();
        }
    }
    if (xml.hasError())
        return false;
    // The sparkle version and shortVersionString child elements win over the enclosure attributes
    // of the same name. The display version then falls back further, to the machine version.
    item->version = version.isEmpty() ? enclosure.version : version;
    item->displayVersion = display.isEmpty() ? enclosure.displayVersion : display;
    if (item->displayVersion.isEmpty())
        item->displayVersion = item->version;
    // The version names the downloaded file: a long one could not.
    if (item->version.size() > Appcast::kMaxVersionChars || !UpdateVersion::parse(item->version)) {
        *why = QStringLiteral("version");
        return false;
    }
    // An information-only item needs no enclosure, so its url, length and signature stay empty.
    if (item->informationOnly)
        return true;
    if (!enclosure.present) {
        *why = QStringLiteral("no enclosure");
        return false;
    }
    if (!enclosure.url.isValid() || !Appcast::isAllowedUrl(enclosure.url)) {
        *why = QStringLiteral("enclosure address");
        return false;
    }
    bool ok = false;
    // The attribute must be a plain integer above zero: "0", "-5" or "12kB" each reject the item.
    item->length = enclosure.length.toLongLong(&ok);
    if (!ok || item->length <= 0) {
        *why = QStringLiteral("enclosure length");
        return false;
    }
    // Invalid base64 yields an empty array in this mode, which then fails the 64-byte check.
    item->signature = QByteArray::fromBase64(enclosure.signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (item->signature.size() != 64) {
        *why = QStringLiteral("signature");
        return false;
    }
    item->url = enclosure.url;
    return true;
}

} // namespace

namespace Appcast {

bool isAllowedUrl(const QUrl& url)
{
    // A URL without a host never passes, whatever its scheme.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    // Only the literal name localhost and literal loopback addresses may use plain http. No name
    // is resolved, so any other host name is refused.
    if (host == QLatin1String("localhost"))
        return true;
    return isLoopbackAddress(host);
}

bool parse(const QByteArray& data, QList<AppcastItem>* items, QString* error)
{
    items->clear();
    QXmlStreamReader xml(data);
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // Only start elements matter here. An rss element just marks the text as a feed, and the
        // walk continues into its children.
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("rss")) {
            sawRss = true;
            continue;
        }
        // An element named item that carries a namespace is not an RSS item and is passed over.
        if (xml.name() != QLatin1String("item") || !xml.namespaceUri().isEmpty())
            continue;
        AppcastItem item;
        QString why;
        // A reject caused by broken XML is not logged per item; the loop then ends and the whole
        // parse fails below.
        if (readItem(xml, &item, &why))
            items->append(item);
        else if (!xml.hasError()) {
            // The version is the feed's own text.
            qWarning().noquote() << "UpdateEngine: feed item skipped reason=" << why
                                 << "version=" << Logger::loggableText(item.version);
        }
    }
    if (xml.hasError() || !sawRss) {
        if (error)
            *error = xml.hasError() ? xml.errorString() : QStringLiteral("not an RSS feed");
        // On failure no item is returned, including items parsed before the error.
        items->clear();
        return false;
    }
    return true;
}

std::optional<AppcastItem> bestUpdate(const QList<AppcastItem>& items, const QString& runningVersion)
{
    // A running version that does not parse yields no update at all.
    if (!UpdateVersion::parse(runningVersion))
        return std::nullopt;
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // Items at or below the running version are skipped. Only a strictly higher version
        // replaces best, so among equal versions the first in the feed is kept.
        if (UpdateVersion::compare(item.version, runningVersion) <= 0)
            continue;
        if (!best || UpdateVersion::compare(item.version, best->version) > 0)
            best = item;
    }
    return best;
}

} // namespace Appcast
