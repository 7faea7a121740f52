#pragma once

#include <QHash>
#include <QString>

// A small reader for XML property lists (the application folder's Info.plist).
// Only the top-level dictionary is kept; nested containers are skipped but
// recorded with their type.
struct PlistValue {
    enum Type { String, Integer, Real, Boolean, Date, Data, Array, Dict };
    Type type = String;
    QString text; // the element's text for scalars; "true"/"false" for booleans
};

using PlistDict = QHash<QString, PlistValue>;

namespace PlistReader {

// Parses the file's top-level <dict>. False with a short reason in *error
// when the file cannot be read or is not a well-formed property list.
bool readFile(const QString& path, PlistDict* out, QString* error);

// The same, for a regular file at path itself: a link, a fifo or a device in
// its place is refused without being read.
bool readRegularFile(const QString& path, PlistDict* out, QString* error);

// Same for text already in memory.
bool readData(const QByteArray& xml, PlistDict* out, QString* error);

} // namespace PlistReader
