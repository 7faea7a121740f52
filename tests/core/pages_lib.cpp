// A library for the idle release's tests: read-only data a test reads in, and
// two tables of pointers into it that the loader relocates when it loads the
// library, one made read-only afterwards (RELRO), one left writable. Built
// twice with different table sizes, so the two copies lay out differently.

#include <array>
#include <cstddef>

#ifndef TAV_PAGES_VARIANT
#define TAV_PAGES_VARIANT 1
#endif

namespace {

constexpr std::size_t kBytes = 32 * 4096;
constexpr std::size_t kPointers = 4096 + TAV_PAGES_VARIANT * 1536;

constexpr std::array<unsigned char, kBytes> makeData()
{
    std::array<unsigned char, kBytes> d{};
    for (std::size_t i = 0; i < kBytes; ++i)
        d[i] = static_cast<unsigned char>((i * 7 + i / 4096 + TAV_PAGES_VARIANT) | 1);
    return d;
}

constexpr std::array<unsigned char, kBytes> data = makeData();

constexpr std::size_t target(std::size_t i)
{
    return (i * 61) % kBytes;
}

constexpr std::array<const unsigned char*, kPointers> makeTable()
{
    std::array<const unsigned char*, kPointers> t{};
    for (std::size_t i = 0; i < kPointers; ++i)
        t[i] = &data[target(i)];
    return t;
}

const std::array<const unsigned char*, kPointers> relocatedReadOnly = makeTable();
std::array<const unsigned char*, kPointers> relocatedWritable = makeTable();

} // namespace

extern "C" {

__attribute__((visibility("default"))) const unsigned char* tavPagesData(std::size_t* bytes)
{
    *bytes = kBytes;
    return data.data();
}

// Table entries that do not point where they should; read from memory, not
// from what the compiler knows of the tables.
__attribute__((visibility("default"))) int tavPagesWrongPointers()
{
    int wrong = 0;
    for (std::size_t i = 0; i < kPointers; ++i) {
        const volatile auto* ro = &relocatedReadOnly[i];
        const volatile auto* rw = &relocatedWritable[i];
        wrong += *ro != &data[target(i)];
        wrong += *rw != &data[target(i)];
    }
    return wrong;
}
}
