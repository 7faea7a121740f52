#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One match of the data detector over a text, in UTF-16 code units.
struct DataDetectorMatch {
    // The checking-type numbers the scan logs (the platform detector's own).
    static constexpr int TypeLink = 32;
    static constexpr int TypePhoneNumber = 2048;

    int location = 0;
    int length = 0;
    int resultType = 0;
    QString urlScheme; // links only: "mailto", "http", "https", ...
};

class IDataDetector {
public:
    virtual ~IDataDetector() = default;
    // Phone numbers and links in `text`, in text order, never overlapping.
    // False with a description when the detector cannot run.
    virtual bool findMatches(const QString& text, QList<DataDetectorMatch>* matches, QString* error) = 0;
};

// Phone numbers through libphonenumber's matcher, in international form or in
// the national form of the user's region or of a few major regions, less the
// numbers that their shape or their neighbours show to be something else
// (addresses, versions, dates, ids after their label, sizes, amounts);
// e-mail addresses and web links by expression.
class PhoneAndLinkDetector final : public IDataDetector {
public:
    // `region` is the two-letter region that numbers without a country code
    // belong to; empty takes the system locale's, or "US" when it has none.
    explicit PhoneAndLinkDetector(const QString& region = QString());

    bool findMatches(const QString& text, QList<DataDetectorMatch>* matches, QString* error) override;

    QString region() const { return m_region; }
    // The regions whose national forms are read, the user's first.
    QStringList regions() const;
    static QString defaultRegion();

private:
    QString m_region;
};
