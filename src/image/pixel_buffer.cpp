#include "image/pixel_buffer.h"

#include <cstdint>
#include <cstdlib>

void* obtain_buffer(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) {
        return nullptr;
    }
    return std::malloc(static_cast<size_t>(bytes));
}

void buffer_release::operator()(void* memory) const noexcept {
    std::free(memory);
}
