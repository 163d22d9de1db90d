// Large buffers on POSIX systems: malloc, and on Linux one call that sets up
// every page.
#include "memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__
// Linux 5.14; older headers lack the name, the value is the same everywhere.
#ifdef MADV_POPULATE_WRITE
constexpr int populate_write = MADV_POPULATE_WRITE;
#else
constexpr int populate_write = 23;
#endif

// Sets up every page of the buffer in one call instead of one fault per 4 KiB
// page on first touch: the same pages, without a trap each. Only advice: an
// older kernel answers EINVAL and the pages come on first touch as before.
void prefault(void* memory, size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) {
        return;
    }
    const auto mask = static_cast<uintptr_t>(page) - 1;
    // Every page holding a byte of the buffer, all mapped since malloc gave them.
    const auto start = reinterpret_cast<uintptr_t>(memory) & ~mask;
    const auto end = (reinterpret_cast<uintptr_t>(memory) + bytes + mask) & ~mask;
    madvise(reinterpret_cast<void*>(start), end - start, populate_write);
}
#else
void prefault(void*, size_t) {}
#endif

} // namespace

// Plain malloc: never zero-filled (both buffers are overwritten whole), and no
// huge-page advice. Transparent huge pages were measured: they win when a run
// reuses memory just freed, but lose on memory the system has not touched
// lately, which is what a single conversion meets (see doc/performance.md).
void* obtain_memory(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) {
        return nullptr;
    }
    void* memory = std::malloc(static_cast<size_t>(bytes));
    if (memory != nullptr) {
        prefault(memory, static_cast<size_t>(bytes));
    }
    return memory;
}

void release_memory(void* memory) noexcept {
    std::free(memory);
}
