#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// One release of the update feed (an RSS item with the usual sparkle:
// elements and attributes).
struct AppcastItem
{
    QString version;        // machine-readable, compared by UpdateVersion
    QString displayVersion; // shown to people; the version when absent
    QString title;
    bool informationOnly = false;
    bool critical = false;
    // The archive; empty for an information-only item.
    QUrl url;
    qint64 length = 0;
    QByteArray signature; // Ed25519, 64 bytes
};

namespace Appcast {

// The longest machine-readable version an item may have.
inline constexpr int kMaxVersionChars = 64;

// Feed and archive addresses: https, or plain http to a loopback host only.
bool isAllowedUrl(const QUrl& url);

// Parses the feed's items. Items that do not parse (no version, a version
// that is not numeric or longer than kMaxVersionChars, an installable item
// without a usable enclosure) are skipped with a log line. False with a
// reason when the text is not a feed.
bool parse(const QByteArray& xml, QList<AppcastItem>* items, QString* error = nullptr);

// The highest version above the running one; never a downgrade or the same.
std::optional<AppcastItem> bestUpdate(const QList<AppcastItem>& items, const QString& runningVersion);

} // namespace Appcast
