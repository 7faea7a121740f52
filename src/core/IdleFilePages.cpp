#include "core/IdleFilePages.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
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

QString systemError(const char* what)
{
    return QString::fromLocal8Bit(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

struct Range
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

// The loader writes an object's code only to relocate it in place (text
// relocations), and then at any time while it loads the object.
bool relocatesItsCode(const dl_phdr_info* info)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC)
            continue;
        for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                return true;
        }
    }
    return false;
}

// The kernel's own object, mapped from no file.
bool isVdso(const dl_phdr_info* info)
{
    const std::uintptr_t vdso = getauxval(AT_SYSINFO_EHDR);
    for (int i = 0; vdso && i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type == PT_LOAD && vdso >= start && vdso < start + ph.p_memsz)
            return true;
    }
    return false;
}

// The whole pages of an object's segments that nothing in the process ever
// writes: loaded without write permission, backed by the file, and sharing
// no page with a writable segment or the part made read-only after
// relocation (RELRO).
void readOnlyRanges(const dl_phdr_info* info, std::uintptr_t pageSize, std::vector<Range>* out)
{
    out->clear();
    if (isVdso(info) || relocatesItsCode(info))
        return;
    const auto down = [pageSize](std::uintptr_t a) { return a & ~(pageSize - 1); };
    const auto up = [pageSize, down](std::uintptr_t a) { return down(a + pageSize - 1); };
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) || ph.p_filesz == 0)
            continue;
        const std::uintptr_t at = info->dlpi_addr + ph.p_vaddr;
        const std::size_t first = out->size();
        if (up(at) < down(at + ph.p_filesz))
            out->push_back({up(at), down(at + ph.p_filesz)});
        for (int j = 0; j < info->dlpi_phnum; ++j) {
            const ElfW(Phdr)& other = info->dlpi_phdr[j];
            if (!((other.p_type == PT_LOAD && (other.p_flags & PF_W)) || other.p_type == PT_GNU_RELRO))
                continue;
            const Range written{down(info->dlpi_addr + other.p_vaddr),
                                up(info->dlpi_addr + other.p_vaddr + other.p_memsz)};
            for (std::size_t k = first; k < out->size(); ++k) {
                Range& r = (*out)[k];
                if (written.end <= r.start || written.start >= r.end)
                    continue;
                const Range after{written.end, r.end};
                r.end = std::max(r.start, written.start);
                if (after.start < after.end)
                    out->push_back(after);
            }
        }
        out->erase(std::remove_if(out->begin() + std::ptrdiff_t(first), out->end(),
                                  [](const Range& r) { return r.start >= r.end; }),
                   out->end());
    }
}

class Pagemap
{
public:
    // Failures are told in `why`.
    explicit Pagemap(QString* why) : fd(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC)), why(why)
    {
        entries.reserve(kEntriesPerRead);
    }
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
    // Calls visit(firstPage, entries) for the range's pages, a block at a
    // time. False when pagemap could not be read.
    template <typename Visit>
    bool forEachBlock(const Range& range, std::size_t pageSize, Visit visit)
    {
        const std::size_t pages = (range.end - range.start) / pageSize;
        for (std::size_t first = 0; first < pages; first += kEntriesPerRead) {
            entries.resize(std::min(kEntriesPerRead, pages - first));
            const std::size_t bytes = entries.size() * sizeof(std::uint64_t);
            const off_t at = off_t((range.start / pageSize + first) * sizeof(std::uint64_t));
            if (::pread(fd, entries.data(), bytes, at) != ssize_t(bytes)) {
                *why = systemError("/proc/self/pagemap");
                return false;
            }
            visit(first, entries);
        }
        return true;
    }

private:
    int fd;
    QString* why;
    std::vector<std::uint64_t> entries;
};

// Calls onRange(objectName, range) for each read-only range of every loaded
// object, until it returns false. It runs inside dl_iterate_phdr, which holds
// the loader's lock on its list of objects: no object can be unloaded (its
// segments unmapped) meanwhile, so each range stays the object's own until
// onRange returns. onRange must neither log nor open or close a library.
template <typename OnRange>
void forEachReadOnlyRange(OnRange onRange)
{
    struct Walk
    {
        OnRange& onRange;
        std::uintptr_t pageSize;
        std::vector<Range> ranges;
    } walk{onRange, std::uintptr_t(sysconf(_SC_PAGESIZE)), {}};
    walk.ranges.reserve(16);
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<Walk*>(data);
            readOnlyRanges(info, w->pageSize, &w->ranges);
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            for (const Range& r : w->ranges) {
                if (!w->onRange(name, r))
                    return 1;
            }
            return 0;
        },
        &walk);
}

} // namespace

bool IdleFilePages::record(QString* why)
{
    QString reason;
    why = why ? why : &reason;
    Pagemap pagemap(why);
    if (!pagemap.open())
        return false;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    std::map<std::uintptr_t, Segment> resident;
    bool read = true;
    forEachReadOnlyRange([&](const char* object, const Range& range) {
        Segment& segment = resident[range.start];
        segment.object = object;
        segment.resident.assign((range.end - range.start) / pageSize, false);
        read = pagemap.forEachBlock(range, pageSize, [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                segment.resident[first + i] = entries[i] & kPresent;
        });
        return read;
    });
    if (!read)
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
    Pagemap pagemap(why);
    if (!pagemap.open())
        return false;
    const std::size_t pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    static const std::vector<bool> none;
    bool read = true;
    forEachReadOnlyRange([&](const char* object, const Range& range) {
        const auto recorded = residentAtRecord.find(range.start);
        const std::size_t pages = (range.end - range.start) / pageSize;
        const bool same = recorded != residentAtRecord.end() && recorded->second.resident.size() == pages
            && recorded->second.object == object;
        const std::vector<bool>& atRecord = same ? recorded->second.resident : none;
        qint64 dropped = 0;
        bool ownPage = false;
        const auto drop = [&](std::size_t from, std::size_t to) {
            if (madvise(reinterpret_cast<void*>(range.start + from * pageSize), (to - from) * pageSize, MADV_DONTNEED)
                == 0)
                dropped += qint64(to - from);
        };
        read = pagemap.forEachBlock(range, pageSize, [&](std::size_t first, const std::vector<std::uint64_t>& entries) {
            std::size_t runFrom = 0;
            bool inRun = false;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::size_t page = first + i;
                // Only a debugger writes here (a breakpoint): its copy stays.
                const bool own = (entries[i] & (kPresent | kSwapped)) && !(entries[i] & kFilePage);
                ownPage = ownPage || own;
                const bool isNew = !own && (entries[i] & kPresent) && !(page < atRecord.size() && atRecord[page]);
                if (isNew && !inRun)
                    runFrom = page;
                else if (!isNew && inRun)
                    drop(runFrom, page);
                inRun = isNew;
            }
            if (inRun)
                drop(runFrom, first + entries.size());
        });
        if (dropped > 0) {
            released->pages += dropped;
            ++released->mappings;
        }
        released->kept += ownPage ? 1 : 0;
        return read;
    });
    return read;
}
