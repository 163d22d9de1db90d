#include "pixel_buffer.h"

#include <cstdint>
#include <cstdlib>

// Plain malloc: never zero-filled (both buffers are overwritten whole), and no
// huge-page advice. Transparent huge pages were measured: they win when a run
// reuses memory just freed, but lose by up to 2.5 x on memory the system has not
// touched lately, which is what a single conversion meets (see the README).
void* obtain_buffer(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(bytes));
}

void buffer_release::operator()(void* memory) const noexcept {
    std::free(memory);
}
