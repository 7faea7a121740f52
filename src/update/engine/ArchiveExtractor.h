#pragma once

#include <QString>

#include <functional>

// Unpacks a release archive (tar, compressed with zstd by the library itself:
// no decompressor program is ever run) into a staging folder with libarchive.
// Every entry is checked first, since the library's secure flags still allow
// links that point outside and keep set-uid modes: only regular files,
// folders and relative links that stay inside (FolderLink, through the links
// already unpacked), all under the application folder's own name; no hard
// links, devices or fifos; no set-uid or set-gid mode; no path the library
// could only write by changing the working folder of the whole process
// (PATH_MAX or longer); modes masked to 0755; caps on the entry count and the
// unpacked size, counted as announced and as written.
namespace ArchiveExtractor {

struct Limits
{
    qint64 maxEntries = 20000;
    qint64 maxTotalBytes = qint64(2) << 30;
};

// Extracts the archive open on fd (read from its start; the descriptor stays
// open) into stagingDir, which must exist; progress gets the fraction of the
// archive read (0..1). Any bad entry stops the extraction with a reason.
bool extractDescriptor(int fd, const QString& stagingDir, const QString& bundleName, const Limits& limits,
                       const std::function<void(double)>& progress, QString* error);
// The same for the archive file at archivePath.
bool extract(const QString& archivePath, const QString& stagingDir, const QString& bundleName,
             const Limits& limits, const std::function<void(double)>& progress, QString* error);

// The entry path as it would be written, relative to the staging folder:
// "./" and "." parts dropped; empty when it is absolute, climbs with "..",
// or does not start with bundleName.
QString checkedEntryPath(const QString& path, const QString& bundleName);

} // namespace ArchiveExtractor
