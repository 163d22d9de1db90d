// Large buffers on Windows: the C runtime's allocator, pages set up on first
// touch.
#include "memory.h"

#include <cstdint>
#include <cstdlib>

void* obtain_memory(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(bytes));
}

void release_memory(void* memory) noexcept {
    std::free(memory);
}
