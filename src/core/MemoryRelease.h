#pragma once

#include <functional>

// Hands the memory a capture used back to the system once the capture is over.
namespace MemoryRelease {

// Blocks as large as a frozen frame or a crop get pages of their own, which
// go back to the system when freed; without this the allocator raises that
// bound as large blocks come and go, and keeps them in its heaps instead.
// Call once, before the first thread starts.
void configureAllocator();

// Soon (once the deferred deletions have run), returns the free pages of the
// allocator's heaps, the worker threads' ones included. When `nothingShown`
// still holds by then, also drops what only open windows use (see
// releaseWindowCaches) and unmaps the pages of the program's libraries that
// were touched since the idle record (see recordIdlePages). Calls close together
// trim once, with the last predicate given.
void scheduleTrim(std::function<bool()> nothingShown = {});

// Notes which pages of the program's libraries (code and read-only data) the
// idle program has mapped. Only the first call counts: make it once the
// program is up and before any window or capture. Pages touched later are
// unmapped when nothing is shown; they stay in the system's page cache, so
// the next window maps them again without a disk read. Only pages nothing in
// the program ever writes are touched.
void recordIdlePages();

// Drops what only open windows use and the next one rebuilds in a few
// milliseconds: icon and style pixmaps rendered for them, the font engines
// with their glyph caches and mapped font files, and the idle threads Qt's
// image operations started. The font database itself stays.
void releaseWindowCaches();

} // namespace MemoryRelease
