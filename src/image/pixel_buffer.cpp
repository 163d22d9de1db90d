#include "pixel_buffer.h"

#include "memory.h"

#include <cstdint>

pixel_buffer<unsigned char> obtain_placed_bytes(uint64_t bytes, uint64_t file_offset) {
    if (bytes == 0 || bytes > UINT64_MAX - cache_line) {
        return pixel_buffer<unsigned char>{};
    }
    // Room to move the start to any offset within a cache line.
    auto* memory = static_cast<unsigned char*>(obtain_memory(bytes + cache_line - 1));
    if (memory == nullptr) {
        return pixel_buffer<unsigned char>{};
    }
    const size_t at = reinterpret_cast<uintptr_t>(memory) % cache_line;
    const size_t wanted = static_cast<size_t>(file_offset % cache_line);
    const size_t shift = (wanted + cache_line - at) % cache_line;
    return pixel_buffer<unsigned char>{memory + shift, buffer_release{shift}};
}

void buffer_release::operator()(void* data) const noexcept {
    release_memory(static_cast<unsigned char*>(data) - shift);
}
