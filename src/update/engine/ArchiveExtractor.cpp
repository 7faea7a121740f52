/*
 * Unpacks a tar archive compressed with zstd using libarchive, checking each entry before it is
 * written under the staging folder. extract opens the file and hands the descriptor to
 * extractDescriptor. That function sets up a reader limited to the zstd filter and tar format,
 * plus a disk writer. For each header it validates the name through checkedEntryPath, then the
 * type, the mode and any link target. It rewrites the entry to an absolute path with reduced
 * permissions and copies the data blocks while counting bytes against Limits. The first bad entry
 * stops the run with a reason in error; entries already written stay in the staging folder.
 */
#include "update/engine/ArchiveExtractor.h"

#include "update/engine/FolderLink.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ReadCloser
{
    // Custom deleters, so every early return frees the reader and writer handles.
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser
{
    void operator()(archive* a) const { archive_write_free(a); }
};

// Stores the reason when the caller asked for one and returns false, so each check is a single
// return statement.
bool failWith(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

QString archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

namespace ArchiveExtractor {

QString checkedEntryPath(const QString& path, const QString& bundleName)
{
    // Examples with bundle "App": "./App//bin/x" gives "App/bin/x". "App/../x", "/App/x" and
    // "Other/x" each give an empty string, which callers take as refusal. Any ".." part is
    // refused, even one that would stay inside.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || bundleName.isEmpty())
        return QString();
    QStringList kept;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QString();
        kept.append(part);
    }
    if (kept.isEmpty() || kept.first() != bundleName)
        return QString();
    return kept.join(QLatin1Char('/'));
}

bool extract(const QString& archivePath, const QString& stagingDir, const QString& bundleName,
             const Limits& limits, const std::function<void(double)>& progress, QString* error)
{
    // O_CLOEXEC keeps the descriptor out of any program started meanwhile. The descriptor is
    // closed whatever the extraction returns.
    const int fd = ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failWith(error, QStringLiteral("cannot open the archive: ") + QString::fromLocal8Bit(std::strerror(errno)));
    const bool ok = extractDescriptor(fd, stagingDir, bundleName, limits, progress, error);
    ::close(fd);
    return ok;
}

bool extractDescriptor(int fd, const QString& stagingDir, const QString& bundleName, const Limits& limits,
                       const std::function<void(double)>& progress, QString* error)
{
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return failWith(error, QStringLiteral("out of memory"));
    // Releases are tar with zstd. Only the library's own decoder: any other
    // filter may hand the bytes to a program found on PATH (the library warns
    // when it would do that for zstd too).
    if (archive_read_support_filter_zstd(in.get()) != ARCHIVE_OK)
        return failWith(error, QStringLiteral("zstd decoding is not built into the archive library"));
    archive_read_support_format_tar(in.get());
    // No owners, no ACLs, extended attributes or file flags: the folder
    // belongs to the user who installs it. Entries are written under the
    // staging folder's absolute path (set below, after the entry's own name
    // was checked), so the library's refusal of absolute names cannot apply.
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                       | ARCHIVE_EXTRACT_NO_OVERWRITE | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
    struct stat archiveStat{};
    // Only a regular file is accepted. It is rewound so that a descriptor already read from starts
    // at byte 0.
    if (::fstat(fd, &archiveStat) != 0 || !S_ISREG(archiveStat.st_mode) || ::lseek(fd, 0, SEEK_SET) != 0)
        return failWith(error, QStringLiteral("the archive is not a readable file"));
    if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK)
        return failWith(error, QStringLiteral("cannot open the archive: ") + archiveError(in.get()));
    // At least 1, so an empty file cannot divide by zero in the progress fraction.
    const qint64 archiveSize = qMax<qint64>(1, qint64(archiveStat.st_size));
    // Made absolute and cleaned, because every entry is written under it by absolute name.
    const QString root = QDir::cleanPath(QDir(stagingDir).absolutePath());

    qint64 entries = 0;
    qint64 announcedBytes = 0; // what the regular files so far announced
    qint64 writtenBytes = 0;   // what was written of them
    const QString sizeCap = QStringLiteral("unpacked size above %1 bytes").arg(limits.maxTotalBytes);
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN still counts as a readable header; any other status ends the extraction.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return failWith(error, QStringLiteral("unreadable archive: ") + archiveError(in.get()));
        // Counted before any other check, so the cap applies to every header read, valid or not.
        if (++entries > limits.maxEntries)
            return failWith(error, QStringLiteral("more than %1 entries").arg(limits.maxEntries));
        const char* rawName = archive_entry_pathname_utf8(entry);
        const QString name = rawName ? QString::fromUtf8(rawName)
                                     : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const QString path = checkedEntryPath(name, bundleName);
        if (path.isEmpty())
            return failWith(error, QStringLiteral("entry outside the application folder: ") + name);
        if (archive_entry_hardlink(entry))
            return failWith(error, QStringLiteral("hard link: ") + name);
        const mode_t type = archive_entry_filetype(entry);
        // Keeps only the permission bits plus the set-uid and set-gid bits taken from the full
        // mode, so the check below can see those two bits.
        const mode_t mode = archive_entry_perm(entry) | (archive_entry_mode(entry) & (S_ISUID | S_ISGID));
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return failWith(error, QStringLiteral("not a file, folder or link: ") + name);
        if (mode & (S_ISUID | S_ISGID))
            return failWith(error, QStringLiteral("set-uid or set-gid mode: ") + name);
        if (type == AE_IFLNK) {
            const char* rawTarget = archive_entry_symlink_utf8(entry);
            const QString target = rawTarget ? QString::fromUtf8(rawTarget)
                                             : QString::fromLocal8Bit(archive_entry_symlink(entry));
            // The target is judged against the entry's checked path and the absolute root before
            // anything of this entry is written.
            if (!FolderLink::staysInside(root, path, target, bundleName))
                return failWith(error, QStringLiteral("link out of the application folder: ") + name);
        }
        // Checked against what is left, so that no announced size can wrap the sum.
        const bool sizeSet = archive_entry_size_is_set(entry);
        // An entry with no announced size counts as 0 here; its data is then capped only by the
        // written total below.
        const qint64 announced = sizeSet ? qint64(archive_entry_size(entry)) : 0;
        if (type == AE_IFREG) {
            // Example with the default 2 GiB cap: after 1.5 GiB announced, a 600 MiB entry fails,
            // because only 512 MiB is left.
            if (announced < 0 || announced > limits.maxTotalBytes - announcedBytes)
                return failWith(error, sizeCap);
            announcedBytes += announced;
        }
        // The library writes a longer path by changing the working folder,
        // which is the whole process's, from this thread.
        const QByteArray fullPath = (root + QLatin1Char('/') + path).toUtf8();
        if (fullPath.size() >= PATH_MAX)
            return failWith(error, QStringLiteral("path too long: ") + name.left(200));
        archive_entry_set_pathname_utf8(entry, fullPath.constData());
        // Folders always get 0755. Files keep at most 0755 of their own bits, so 0777 becomes 0755
        // and 0644 stays 0644.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (mode & 0755));
        archive_entry_xattr_clear(entry);
        archive_entry_acl_clear(entry);
        archive_entry_set_fflags(entry, 0, 0);
        // Writing the header creates the folder or link, or opens the file. With NO_OVERWRITE set,
        // a path that already exists fails here.
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return failWith(error, QStringLiteral("cannot write ") + name + QStringLiteral(": ") + archiveError(out.get()));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            qint64 written = 0;
            while (true) {
                // Each block comes with its offset inside the entry; in a sparse entry the offsets
                // may skip ranges.
                const int d = archive_read_data_block(in.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d != ARCHIVE_OK && d != ARCHIVE_WARN)
                    return failWith(error, QStringLiteral("unreadable archive: ") + archiveError(in.get()));
                // Compared with what is left of the cap, so the sum cannot overflow. This written
                // total spans all entries, not just this one.
                if (size > size_t(limits.maxTotalBytes - writtenBytes))
                    return failWith(error, sizeCap);
                writtenBytes += qint64(size);
                // Example with announced size 100: a block of 50 at offset 60 fails, because 60 is
                // above 100 - 50. A total of 120 written fails on its own.
                written += qint64(size);
                // A block placed past the announced end (a sparse entry) counts as longer too.
                if (sizeSet && (written > announced || offset < 0 || qint64(offset) > announced - qint64(size)))
                    return failWith(error, QStringLiteral("entry longer than announced: ") + name);
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return failWith(error, QStringLiteral("cannot write ") + name + QStringLiteral(": ")
                                               + archiveError(out.get()));
            }
        }
        // Completes this entry on disk before the next header is read.
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return failWith(error, QStringLiteral("cannot write ") + name + QStringLiteral(": ") + archiveError(out.get()));
        if (progress)
            progress(qBound(0.0, double(archive_filter_bytes(in.get(), -1)) / double(archiveSize), 1.0));
    }
    // Closing the writer applies what the library deferred, such as folder modes and times, and
    // can fail by itself.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return failWith(error, QStringLiteral("cannot finish the extraction: ") + archiveError(out.get()));
    // An archive without entries is refused only after the writer is closed.
    if (entries == 0)
        return failWith(error, QStringLiteral("empty archive"));
    if (progress)
        progress(1.0);
    return true;
}

} // namespace ArchiveExtractor
