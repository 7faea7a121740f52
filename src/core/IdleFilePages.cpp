#include "core/IdleFilePages.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Bits of a /proc/self/pagemap entry a process may read about itself.
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFilePage = 1ull << 61; // a page of the page cache or of shared memory
constexpr std::size_t kEntriesPerRead = 4096;

struct Mapping
{
    quintptr start = 0;
    quintptr end = 0;
    QByteArray perms;
    std::uint64_t offset = 0;
    QByteArray device;
    std::uint64_t inode = 0;
    QByteArray path;
    qint64 anonymousKiB = -1;
    qint64 swapKiB = -1;
    QList<QByteArray> flags;
};

qint64 fieldKiB(const QByteArray& line)
{
    bool ok = false;
    const qint64 value = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? value : -1;
}

// A mapping's first line: "start-end perms offset major:minor inode [path]".
bool parseHeader(const QByteArray& line, Mapping* m)
{
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 5)
        return false;
    const QList<QByteArray> range = parts[0].split('-');
    bool ok[4] = {};
    if (range.size() != 2)
        return false;
    m->start = quintptr(range[0].toULongLong(&ok[0], 16));
    m->end = quintptr(range[1].toULongLong(&ok[1], 16));
    m->perms = parts[1];
    m->offset = parts[2].toULongLong(&ok[2], 16);
    m->device = parts[3];
    m->inode = parts[4].toULongLong(&ok[3], 10);
    // The path may hold spaces; it starts after the inode's column.
    const int pathAt = line.indexOf(" /") >= 0 ? int(line.indexOf(" /")) : int(line.indexOf(" ["));
    m->path = pathAt >= 0 ? line.mid(pathAt + 1).trimmed() : QByteArray();
    return ok[0] && ok[1] && ok[2] && ok[3] && m->end > m->start && m->perms.size() >= 4;
}

bool readMappings(std::vector<Mapping>* out, QString* why)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("/proc/self/smaps: ") + smaps.errorString();
        return false;
    }
    // Read through: /proc files report no size.
    const QByteArray text = smaps.readAll();
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const int colon = int(line.indexOf(':'));
        const int space = int(line.indexOf(' '));
        // Field lines start with "Name:"; a mapping's first line with its range.
        if (colon > 0 && (space < 0 || colon < space)) {
            if (out->empty())
                continue;
            Mapping& m = out->back();
            if (line.startsWith("Anonymous:"))
                m.anonymousKiB = fieldKiB(line);
            else if (line.startsWith("Swap:"))
                m.swapKiB = fieldKiB(line);
            else if (line.startsWith("VmFlags:"))
                m.flags = line.mid(colon + 1).simplified().split(' ');
            continue;
        }
        Mapping m;
        if (parseHeader(line, &m))
            out->push_back(m);
    }
    if (out->empty()) {
        *why = QStringLiteral("/proc/self/smaps lists no mapping");
        return false;
    }
    return true;
}

// Private, read-only, backed by a regular file, and holding no page of the
// program's own: dropping a page of it loses nothing, the file has it.
bool eligible(const Mapping& m)
{
    if (m.inode == 0 || !m.path.startsWith('/') || m.path.startsWith("/dev/"))
        return false;
    if (m.perms[1] == 'w' || m.perms[3] != 'p')
        return false;
    if (m.anonymousKiB != 0 || m.swapKiB != 0)
        return false;
    // Locked, raw device memory, huge TLB pages.
    for (const char* flag : {"lo", "pf", "io", "ht"}) {
        if (m.flags.contains(flag))
            return false;
    }
    return true;
}

class Pagemap
{
public:
    Pagemap() : fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)) {}
    ~Pagemap()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Pagemap(const Pagemap&) = delete;
    Pagemap& operator=(const Pagemap&) = delete;

    bool open(QString* why) const
    {
        if (fd < 0)
            *why = QStringLiteral("/proc/self/pagemap: ") + QString::fromLocal8Bit(std::strerror(errno));
        return fd >= 0;
    }
    // Calls visit(firstPage, entries) for the mapping's pages, a block at a
    // time, until it returns false. False when pagemap could not be read.
    template <typename Visit>
    bool forEachBlock(const Mapping& m, std::size_t pageSize, Visit visit, QString* why) const
    {
        const std::size_t pages = (m.end - m.start) / pageSize;
        std::vector<std::uint64_t> entries;
        for (std::size_t first = 0; first < pages; first += kEntriesPerRead) {
            entries.resize(std::min(kEntriesPerRead, pages - first));
            const std::size_t bytes = entries.size() * sizeof(std::uint64_t);
            const off_t at = off_t((m.start / pageSize + first) * sizeof(std::uint64_t));
            if (::pread(fd, entries.data(), bytes, at) != ssize_t(bytes)) {
                *why = QStringLiteral("/proc/self/pagemap unreadable: ") + QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            if (!visit(first, entries))
                break;
        }
        return true;
    }

private:
    int fd;
};

} // namespace

bool IdleFilePages::record(QString* why)
{
    QString reason;
    why = why ? why : &reason;
    std::vector<Mapping> mappings;
    Pagemap pagemap;
    if (!readMappings(&mappings, why) || !pagemap.open(why))
        return false;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    std::map<FileKey, std::vector<bool>> resident;
    for (const Mapping& m : mappings) {
        if (!eligible(m))
            continue;
        std::vector<bool>& pages = resident[FileKey(m.device, m.inode)];
        const std::uint64_t firstInFile = m.offset / pageSize;
        const bool read = pagemap.forEachBlock(
            m, pageSize,
            [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (!(entries[i] & kPresent))
                        continue;
                    const std::uint64_t page = firstInFile + first + i;
                    if (pages.size() <= page)
                        pages.resize(page + 1);
                    pages[page] = true;
                }
                return true;
            },
            why);
        if (!read)
            return false;
    }
    residentAtRecord = std::move(resident);
    haveRecord = true;
    return true;
}

bool IdleFilePages::wasResident(const FileKey& file, std::uint64_t page) const
{
    const auto it = residentAtRecord.find(file);
    return it != residentAtRecord.end() && page < it->second.size() && it->second[page];
}

bool IdleFilePages::releaseNewPages(Released* released, QString* why)
{
    QString reason;
    why = why ? why : &reason;
    Released counts;
    released = released ? released : &counts;
    *released = Released();
    if (!haveRecord) {
        *why = QStringLiteral("no record of the idle pages");
        return false;
    }
    std::vector<Mapping> mappings;
    Pagemap pagemap;
    if (!readMappings(&mappings, why) || !pagemap.open(why))
        return false;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    for (const Mapping& m : mappings) {
        if (!eligible(m))
            continue;
        const FileKey file(m.device, m.inode);
        const std::uint64_t firstInFile = m.offset / pageSize;
        qint64 dropped = 0;
        const auto drop = [&](std::size_t from, std::size_t to) {
            if (to > from && madvise(reinterpret_cast<void*>(m.start + from * pageSize), (to - from) * pageSize,
                                     MADV_DONTNEED)
                    == 0)
                dropped += qint64(to - from);
        };
        const bool read = pagemap.forEachBlock(
            m, pageSize,
            [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
                // Checked again page by page just before the drop: the mapping
                // may have changed since smaps was read. A page of the
                // program's own ends the work on this mapping.
                for (const std::uint64_t entry : entries) {
                    if ((entry & (kPresent | kSwapped)) && !(entry & kFilePage)) {
                        ++released->kept;
                        return false;
                    }
                }
                std::size_t runFrom = 0;
                bool inRun = false;
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    const bool isNew = (entries[i] & kPresent) && !wasResident(file, firstInFile + first + i);
                    if (isNew && !inRun)
                        runFrom = first + i;
                    else if (!isNew && inRun)
                        drop(runFrom, first + i);
                    inRun = isNew;
                }
                if (inRun)
                    drop(runFrom, first + entries.size());
                return true;
            },
            why);
        if (!read)
            return false;
        if (dropped > 0) {
            released->pages += dropped;
            ++released->mappings;
        }
    }
    return true;
}
