// A library with one thread-local slot, loaded at run time by the dynamic
// thread-local storage test, as plugins with such data are.
#include <cstddef>
#include <cstdlib>

namespace {
thread_local void* t_held = nullptr;
}

extern "C" __attribute__((visibility("default"))) void* tavHoldInTls(std::size_t bytes)
{
    t_held = std::malloc(bytes);
    return &t_held;
}
