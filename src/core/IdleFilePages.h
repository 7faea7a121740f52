#pragma once
// Owns the record of the file pages the idle program has mapped, and hands back the ones mapped since.

#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class IdleFilePages
{
public:
    struct Released
    {
        qint64 pages = 0;
        int mappings = 0; // mappings that lost pages
        int kept = 0;     // mappings left alone because a page of theirs is the program's own copy
    };

    // Notes which pages of the program's read-only private file mappings are
    // resident now. False (with `why`) when /proc cannot be read.
    bool record(QString* why = nullptr);

    // Unmaps the resident pages of those mappings that the record does not
    // hold; they stay in the page cache, so the next use maps them again
    // without reading the disk. A mapping holding a page of the program's own
    // (copied on write, or swapped out) is never touched: its contents would
    // be lost. False (with `why`) without a record or when /proc cannot be read.
    bool releaseNewPages(Released* released = nullptr, QString* why = nullptr);

private:
    // A file is named by its device and inode; the address it is mapped at may change.
    using FileKey = std::pair<std::uint64_t, std::uint64_t>;
    // Per file, whether each page (by its index in the file) was resident.
    std::map<FileKey, std::vector<bool>> residentAtRecord;
    bool haveRecord = false;
};
