#pragma once

#include <cstddef>

// Making memory resident ahead of its first use. On this kind of machine a
// page fault is dear (a virtual machine traps each one), so a large buffer
// that is about to be written whole is made resident in one pass by the
// kernel rather than one fault per 4 KiB page as the writes reach it.
namespace ResidentPages {

// Makes the pages under [address, address + length) resident and writable
// without changing their contents. Does nothing where the kernel cannot.
void populate(const void* address, size_t length);

// Anonymous memory for a large buffer: whole huge pages where the kernel
// gives them, resident at once. Null when there is no memory; give it back
// with release(address, length) and the same length.
void* allocate(size_t length);
void release(void* address, size_t length);

} // namespace ResidentPages
