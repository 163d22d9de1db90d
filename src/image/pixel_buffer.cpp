#include "image/pixel_buffer.h"

#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
// Large buffers are 2 MiB aligned and asked for transparent huge pages: a
// 4096 x 4096 run otherwise takes some 20,000 page faults on its two buffers.
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t huge_page_threshold = 2 * huge_page;

void* obtain_large(size_t bytes) {
    void* memory = nullptr;
    if (posix_memalign(&memory, huge_page, bytes) != 0) {
        return nullptr;
    }
    madvise(memory, bytes, MADV_HUGEPAGE); // only advice: the buffer works without it
    return memory;
}
#endif

} // namespace

void* obtain_buffer(uint64_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX) {
        return nullptr;
    }
#ifdef __linux__
    if (bytes >= huge_page_threshold) {
        return obtain_large(static_cast<size_t>(bytes));
    }
#endif
    return std::malloc(static_cast<size_t>(bytes));
}

void buffer_release::operator()(void* memory) const noexcept {
    std::free(memory);
}
