// The two large buffers of a run: the source pixel words and the converted image.
#pragma once

#include <cstdint>
#include <memory>

struct buffer_release {
    void operator()(void* memory) const noexcept;
};

template <typename T> using pixel_buffer = std::unique_ptr<T[], buffer_release>;

// Obtains `bytes` of uninitialised memory, or nullptr when that much cannot be had
// (including sizes this host cannot address). Never throws.
void* obtain_buffer(uint64_t bytes);

template <typename T> pixel_buffer<T> obtain_pixel_buffer(uint64_t count) {
    if (count > UINT64_MAX / sizeof(T)) {
        return pixel_buffer<T>{};
    }
    return pixel_buffer<T>{static_cast<T*>(obtain_buffer(count * sizeof(T)))};
}
