/*
 * Maps anonymous memory aligned to 2 MiB huge pages, asks the kernel to fault all of it in at
 * once, and unmaps it with the same rounded length.
 */
#include "platform/linux/ResidentPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ResidentPages {

namespace {

constexpr size_t Huge = size_t(2) << 20;

size_t hugeRounded(size_t length)
{
    // Rounds up to a multiple of 2 MiB: 3 MiB becomes 4 MiB. release rounds the same way, so it
    // unmaps exactly what allocate kept.
    return (length + Huge - 1) & ~(Huge - 1);
}

} // namespace

void populate(const void* address, size_t length)
{
    if (!address || length == 0)
        return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start; the start is rounded down and the length is measured
    // from that new start, so the first bytes stay covered.
    const uintptr_t start = uintptr_t(address) & ~(page - 1);
    const uintptr_t end = uintptr_t(address) + length;
    // Without it (an older kernel) the pages come at first touch instead.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

void* allocate(size_t length)
{
    if (length == 0)
        return nullptr;
    const size_t kept = hugeRounded(length);
    // Mapped one huge page longer, so an aligned start lies inside.
    void* mapped = mmap(nullptr, kept + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t base = uintptr_t(mapped);
    // The first 2 MiB boundary at or after base. The slack before it and everything past start +
    // kept is unmapped, so only the aligned range of kept bytes remains.
    const uintptr_t start = (base + Huge - 1) & ~uintptr_t(Huge - 1);
    if (start > base)
        munmap(mapped, start - base);
    if (base + Huge > start)
        munmap(reinterpret_cast<void*>(start + kept), base + Huge - start);
    auto* address = reinterpret_cast<void*>(start);
    madvise(address, kept, MADV_HUGEPAGE);
    populate(address, kept);
    return address;
}

void release(void* address, size_t length)
{
    if (address)
        munmap(address, hugeRounded(length));
}

} // namespace ResidentPages
