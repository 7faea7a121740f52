#pragma once

// Hands the memory a capture used back to the system once the capture is over.
namespace MemoryRelease {

// Blocks as large as a frozen frame or a crop get pages of their own, which
// go back to the system when freed; without this the allocator raises that
// bound as large blocks come and go, and keeps them in its heaps instead.
// Call once, before the first thread starts.
void configureAllocator();

// Soon (once the deferred deletions have run), returns the free pages of the
// allocator's heaps, the worker threads' ones included. Calls close together
// trim once.
void scheduleTrim();

} // namespace MemoryRelease
