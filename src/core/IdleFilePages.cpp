#include "core/IdleFilePages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Bits of a /proc/self/pagemap entry a process may read about itself.
constexpr std::uint64_t kPresent = 1ull << 63;
constexpr std::uint64_t kSwapped = 1ull << 62;
constexpr std::uint64_t kFilePage = 1ull << 61; // a page of the page cache or of shared memory
constexpr std::size_t kEntriesPerRead = 4096;
constexpr std::size_t kMappingsReserved = 1024;

// Plain values only: the scan allocates next to nothing, so it leaves the
// heap as it found it.
struct Mapping
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint64_t offset = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool readOnlyPrivate = false;
    bool regularFile = false;
    bool lockedOrRaw = false;
    long long anonymousKiB = -1;
    long long swapKiB = -1;
};

QString systemError(const char* what)
{
    return QString::fromLocal8Bit(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

long long fieldKiB(const char* line)
{
    long long value = -1;
    return std::sscanf(std::strchr(line, ':') + 1, "%lld", &value) == 1 ? value : -1;
}

// Locked, raw device memory, huge TLB pages.
bool hasUnsafeFlag(const char* flags)
{
    for (const char* p = flags; *p;) {
        while (*p == ' ')
            ++p;
        const std::size_t length = std::strcspn(p, " \n");
        for (const char* flag : {"lo", "pf", "io", "ht"}) {
            if (length == 2 && std::strncmp(p, flag, 2) == 0)
                return true;
        }
        p += length;
        if (*p == '\n')
            break;
    }
    return false;
}

// A mapping's first line: "start-end perms offset major:minor inode [path]".
bool parseHeader(const char* line, Mapping* m)
{
    char perms[5] = {};
    unsigned major = 0;
    unsigned minor = 0;
    int pathAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %" SCNx64 " %x:%x %" SCNu64 " %n", &m->start, &m->end,
                    perms, &m->offset, &major, &minor, &m->inode, &pathAt)
            != 7
        || m->end <= m->start || std::strlen(perms) != 4)
        return false;
    m->device = (std::uint64_t(major) << 32) | minor;
    m->readOnlyPrivate = perms[1] != 'w' && perms[3] == 'p';
    const char* path = line + pathAt;
    m->regularFile = m->inode != 0 && path[0] == '/' && std::strncmp(path, "/dev/", 5) != 0;
    return true;
}

bool readMappings(std::vector<Mapping>* out, QString* why)
{
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps) {
        *why = systemError("/proc/self/smaps");
        return false;
    }
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, smaps) > 0) {
        Mapping m;
        if (std::strncmp(line, "Anonymous:", 10) == 0 && !out->empty())
            out->back().anonymousKiB = fieldKiB(line);
        else if (std::strncmp(line, "Swap:", 5) == 0 && !out->empty())
            out->back().swapKiB = fieldKiB(line);
        else if (std::strncmp(line, "VmFlags:", 8) == 0 && !out->empty())
            out->back().lockedOrRaw = hasUnsafeFlag(line + 8);
        else if (parseHeader(line, &m))
            out->push_back(m);
    }
    std::free(line);
    std::fclose(smaps);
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
    return m.regularFile && m.readOnlyPrivate && m.anonymousKiB == 0 && m.swapKiB == 0 && !m.lockedOrRaw;
}

class Pagemap
{
public:
    // Failures are told in `why`.
    explicit Pagemap(QString* why) : fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)), why(why) {}
    ~Pagemap()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Pagemap(const Pagemap&) = delete;
    Pagemap& operator=(const Pagemap&) = delete;

    bool open() const
    {
        if (fd < 0)
            *why = systemError("/proc/self/pagemap");
        return fd >= 0;
    }
    // Calls visit(firstPage, entries) for the mapping's pages, a block at a
    // time, until it returns false. False when pagemap could not be read.
    template <typename Visit>
    bool forEachBlock(const Mapping& m, std::size_t pageSize, Visit visit)
    {
        const std::size_t pages = (m.end - m.start) / pageSize;
        for (std::size_t first = 0; first < pages; first += kEntriesPerRead) {
            entries.resize(std::min(kEntriesPerRead, pages - first));
            const std::size_t bytes = entries.size() * sizeof(std::uint64_t);
            const off_t at = off_t((m.start / pageSize + first) * sizeof(std::uint64_t));
            if (::pread(fd, entries.data(), bytes, at) != ssize_t(bytes)) {
                *why = systemError("/proc/self/pagemap");
                return false;
            }
            if (!visit(first, entries))
                break;
        }
        return true;
    }

private:
    int fd;
    QString* why;
    std::vector<std::uint64_t> entries;
};

// Calls onMapping(mapping, pagemap, pageSize) for each mapping a drop may
// touch, in address order, until it returns false.
template <typename OnMapping>
bool forEachEligible(OnMapping onMapping, QString* why)
{
    std::vector<Mapping> mappings;
    mappings.reserve(kMappingsReserved);
    Pagemap pagemap(why);
    if (!readMappings(&mappings, why) || !pagemap.open())
        return false;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    for (const Mapping& m : mappings) {
        if (eligible(m) && !onMapping(m, pagemap, pageSize))
            return false;
    }
    return true;
}

} // namespace

bool IdleFilePages::record(QString* why)
{
    QString reason;
    std::map<FileKey, std::vector<bool>> resident;
    const bool scanned = forEachEligible(
        [&resident](const Mapping& m, Pagemap& pagemap, std::size_t pageSize) {
            std::vector<bool>& pages = resident[FileKey(m.device, m.inode)];
            const std::uint64_t firstInFile = m.offset / pageSize;
            return pagemap.forEachBlock(m, pageSize, [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (!(entries[i] & kPresent))
                        continue;
                    const std::uint64_t page = firstInFile + first + i;
                    if (pages.size() <= page)
                        pages.resize(page + 1);
                    pages[page] = true;
                }
                return true;
            });
        },
        why ? why : &reason);
    if (!scanned)
        return false;
    residentAtRecord = std::move(resident);
    haveRecord = true;
    return true;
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
    return forEachEligible(
        [this, released](const Mapping& m, Pagemap& pagemap, std::size_t pageSize) {
            const auto recorded = residentAtRecord.find(FileKey(m.device, m.inode));
            static const std::vector<bool> none;
            const std::vector<bool>& atRecord = recorded == residentAtRecord.end() ? none : recorded->second;
            const std::uint64_t firstInFile = m.offset / pageSize;
            qint64 dropped = 0;
            const auto drop = [&](std::size_t from, std::size_t to) {
                if (madvise(reinterpret_cast<void*>(m.start + from * pageSize), (to - from) * pageSize,
                            MADV_DONTNEED)
                    == 0)
                    dropped += qint64(to - from);
            };
            const bool read = pagemap.forEachBlock(
                m, pageSize, [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
                    // Checked again page by page just before the drop: the
                    // mapping may have changed since smaps was read. A page of
                    // the program's own ends the work on this mapping.
                    for (const std::uint64_t entry : entries) {
                        if ((entry & (kPresent | kSwapped)) && !(entry & kFilePage)) {
                            ++released->kept;
                            return false;
                        }
                    }
                    std::size_t runFrom = 0;
                    bool inRun = false;
                    for (std::size_t i = 0; i < entries.size(); ++i) {
                        const std::uint64_t page = firstInFile + first + i;
                        const bool isNew = (entries[i] & kPresent) && !(page < atRecord.size() && atRecord[page]);
                        if (isNew && !inRun)
                            runFrom = first + i;
                        else if (!isNew && inRun)
                            drop(runFrom, first + i);
                        inRun = isNew;
                    }
                    if (inRun)
                        drop(runFrom, first + entries.size());
                    return true;
                });
            if (dropped > 0) {
                released->pages += dropped;
                ++released->mappings;
            }
            return read;
        },
        why);
}
