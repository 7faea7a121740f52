/*
 * Parses an XML property list into a flat hash of its top-level dictionary. readData walks the key
 * and value pairs with QXmlStreamReader. readValue turns each value element into a type and text;
 * nested arrays and dicts are skipped whole, and only their type is kept. Both file readers open
 * the file in their own way, then go through readOpen, which checks the size before handing the
 * bytes to readData.
 */
#include "core/PlistReader.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "true" and "false" both give Boolean, and the element name then serves as the value; an unknown
// name returns false and leaves *type untouched.
bool typeOf(QStringView name, PlistValue::Type* type)
{
    static const std::pair<const char*, PlistValue::Type> kTypes[] = {
        {"string", PlistValue::String}, {"integer", PlistValue::Integer},
        {"real", PlistValue::Real},     {"true", PlistValue::Boolean},
        {"false", PlistValue::Boolean}, {"date", PlistValue::Date},
        {"data", PlistValue::Data},     {"array", PlistValue::Array},
        {"dict", PlistValue::Dict},
    };
    for (const auto& [n, t] : kTypes) {
        if (name == QLatin1String(n)) {
            *type = t;
            return true;
        }
    }
    return false;
}

// Reads one value element whose start tag is current; leaves the reader on its end tag.
bool readValue(QXmlStreamReader& xml, PlistValue* value, QString* error)
{
    const QStringView name = xml.name();
    if (!typeOf(name, &value->type)) {
        *error = QStringLiteral("unknown element <%1>").arg(name.toString());
        return false;
    }
    switch (value->type) {
    // Booleans are empty elements such as <true/>, so the name is the text; skipping moves the
    // reader to their end tag.
    case PlistValue::Boolean:
        value->text = name.toString();
        xml.skipCurrentElement();
        break;
    case PlistValue::Array:
    // Containers are read through to their end tag without being kept; an error inside them still
    // shows in hasError below.
    case PlistValue::Dict:
        value->text.clear();
        xml.skipCurrentElement();
        break;
    default:
        // A child element inside a scalar, e.g. <string><b/></string>, sets an error instead of
        // being skipped.
        value->text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        break;
    }
    if (xml.hasError()) {
        *error = xml.errorString();
        return false;
    }
    return true;
}

} // namespace

bool PlistReader::readData(const QByteArray& data, PlistDict* out, QString* error)
{
    QString reason;
    QXmlStreamReader xml(data);
    PlistDict dict;
    bool sawDict = false;

    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };

    // Only the names are checked: a version attribute or the plist's namespace is not looked at.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return fail(xml.hasError() ? xml.errorString() : QStringLiteral("no <plist> element"));
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return fail(xml.hasError() ? xml.errorString() : QStringLiteral("no top-level <dict>"));
    sawDict = true;

    // Returns false at </dict>, which ends the loop normally, or on an error, which the check
    // after the loop catches.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key"))
            return fail(QStringLiteral("expected <key>, found <%1>").arg(xml.name().toString()));
        const QString key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml.hasError())
            return fail(xml.errorString());
        // A key followed directly by </dict> gives false without an error, hence the "has no
        // value" text.
        if (!xml.readNextStartElement())
            return fail(xml.hasError() ? xml.errorString()
                                       : QStringLiteral("key %1 has no value").arg(key));
        PlistValue value;
        if (!readValue(xml, &value, &reason))
            return fail(reason);
        // A repeated key replaces the earlier value, so the last one wins.
        dict.insert(key, value);
    }
    if (xml.hasError())
        return fail(xml.errorString());
    // Anything after the dictionary other than the closing tags is malformed.
    while (!xml.atEnd()) {
        // After </dict> only </plist>, whitespace or comments may follow; e.g.
        // <plist><dict/><dict/></plist> fails here.
        xml.readNext();
        if (xml.isStartElement())
            return fail(QStringLiteral("unexpected <%1> after the dictionary").arg(xml.name().toString()));
    }
    if (xml.hasError())
        return fail(xml.errorString());
    if (!sawDict)
        return fail(QStringLiteral("no top-level <dict>"));
    // *out is written only on success, so a failed parse leaves the caller's dictionary as it was.
    if (out)
        *out = dict;
    return true;
}

namespace {

bool failRead(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool readOpen(QFile& file, PlistDict* out, QString* error)
{
    // An Info.plist is a few kilobytes; refuse anything absurd.
    constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > kMaxBytes)
        return failRead(error, QStringLiteral("file too large"));
    return PlistReader::readData(file.readAll(), out, error);
}

} // namespace

bool PlistReader::readFile(const QString& path, PlistDict* out, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failRead(error, file.errorString());
    return readOpen(file, out, error);
}

bool PlistReader::readRegularFile(const QString& path, PlistDict* out, QString* error)
{
    // Non-blocking, so that a fifo in its place is refused rather than waited on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) // ELOOP: a link in its place
        return failRead(error, errno == ELOOP ? QStringLiteral("not a regular file")
                                              : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st{};
    // The QFile borrows fd with DontCloseHandle, so file.close() leaves it open and the ::close
    // below closes it exactly once on every path.
    QFile file;
    bool ok = false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        failRead(error, QStringLiteral("not a regular file"));
    else if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        failRead(error, file.errorString());
    else
        ok = readOpen(file, out, error);
    file.close();
    ::close(fd);
    return ok;
}
