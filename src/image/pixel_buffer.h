// The two large buffers of a run: the source pixel words and the converted
// image, each placed in memory as its bytes lie in their file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The unit in which the system copies between a file's cached pages and a
// buffer. A copy whose two sides sit at different offsets within it runs at a
// fraction of the speed (see doc/performance.md), so each buffer starts at the offset within it
// that its first byte has in its file: the source's pixel words at 20, the output's pixels at 18.
constexpr size_t cache_line = 64;

// Releases a buffer placed `shift` bytes into the memory obtained for it.
struct buffer_release {
    size_t shift = 0;
    void operator()(void* data) const noexcept;
};

template <typename T> using pixel_buffer = std::unique_ptr<T[], buffer_release>;

// Uninitialised memory for `bytes` bytes that go to or come from `file_offset`
// in a file, starting at the same offset within a cache line as they do in the
// file. Null when that much cannot be had (including sizes this host cannot
// address). Never throws.
pixel_buffer<unsigned char> obtain_placed_bytes(uint64_t bytes, uint64_t file_offset);

// `count` values of T, the first of them for `file_offset`, which must be a
// multiple of alignof(T).
template <typename T> pixel_buffer<T> obtain_pixel_buffer(uint64_t count, uint64_t file_offset) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (count > UINT64_MAX / sizeof(T)) {
        return pixel_buffer<T>{};
    }
    auto bytes = obtain_placed_bytes(count * sizeof(T), file_offset);
    const buffer_release release = bytes.get_deleter();
    return pixel_buffer<T>{reinterpret_cast<T*>(bytes.release()), release};
}
