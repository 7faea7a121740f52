#pragma once
// Owns the record of the program's code and read-only data pages the idle program has mapped, and hands back the
// ones mapped since.

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IdleFilePages
{
public:
    struct Released
    {
        qint64 pages = 0;
        int mappings = 0; // segments that lost pages
        int kept = 0;     // segments holding a page of the program's own (a debugger's breakpoint), left as they are
    };

    // Notes which pages of the loaded objects' read-only segments are
    // resident now. False (with `why`) when /proc cannot be read.
    bool record(QString* why = nullptr);

    // Unmaps the resident pages of those segments that the record does not
    // hold; they stay in the page cache, so the next use maps them again
    // without reading the disk. Only segments nothing in the process ever
    // writes are touched: those loaded without write permission, outside the
    // part the loader relocates (RELRO), of objects whose code is not
    // relocated in place; and only while the loader can unmap none of them.
    // Data files mapped by others are left alone: another thread may unmap
    // one and map memory of its own at the same address at any moment.
    // False (with `why`) without a record or when /proc cannot be read.
    bool releaseNewPages(Released* released = nullptr, QString* why = nullptr);

private:
    struct Segment
    {
        std::string object;
        std::vector<bool> resident; // per page of the segment
    };
    // By the segment's first address. A segment found at a recorded address
    // under another object's name, or with another length, counts as new.
    std::map<std::uintptr_t, Segment> residentAtRecord;
    bool haveRecord = false;
};
