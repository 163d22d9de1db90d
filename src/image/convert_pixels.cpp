#include "convert_pixels.h"

#if defined(_MSC_VER) && !defined(__clang__) && defined(RAW15TGA_X86_KERNELS)
#include <intrin.h>
#endif

// The reference formula; also the tail of every vector kernel.
void convert_pixels_scalar(const uint16_t* words, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned p = words[i];
        out[3 * i + 0] = static_cast<unsigned char>(((p >> 10) & 0x1F) << 3);
        out[3 * i + 1] = static_cast<unsigned char>(((p >> 5) & 0x1F) << 3);
        out[3 * i + 2] = static_cast<unsigned char>((p & 0x1F) << 3);
    }
}

namespace {

#ifdef RAW15TGA_X86_KERNELS
#if defined(_MSC_VER) && !defined(__clang__)
bool cpu_has_ssse3() {
    int info[4];
    __cpuid(info, 1);
    return (info[2] & (1 << 9)) != 0;
}
bool cpu_has_avx2() {
    int info[4];
    // Leaf 7 holds the AVX2 bit; a CPU without it answers with another leaf's data.
    __cpuid(info, 0);
    if (info[0] < 7) {
        return false;
    }
    __cpuid(info, 1);
    const bool os_saves_ymm = (info[2] & (1 << 27)) != 0 && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    return os_saves_ymm && (info[1] & (1 << 5)) != 0;
}
#else
bool cpu_has_ssse3() {
    return __builtin_cpu_supports("ssse3");
}
bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2");
}
#endif
#endif

} // namespace

namespace {

bool always() {
    return true;
}

struct candidate_kernel {
    named_kernel kernel;
    bool (*usable)();
};

// Every kernel built in, the portable one first and the fastest last.
constexpr candidate_kernel candidates[] = {
    {{"scalar", convert_pixels_scalar}, always},
#ifdef RAW15TGA_X86_KERNELS
    {{"ssse3", convert_pixels_ssse3}, cpu_has_ssse3},
    {{"avx2", convert_pixels_avx2}, cpu_has_avx2},
#endif
#ifdef RAW15TGA_NEON_KERNEL
    {{"neon", convert_pixels_neon}, always},
#endif
};

// The fastest usable kernel, found without allocating anything, so that the
// first conversion cannot run out of memory halfway through an output.
const named_kernel& chosen_kernel() {
    static const named_kernel chosen = [] {
        named_kernel best = candidates[0].kernel;
        for (const auto& candidate : candidates) {
            if (candidate.usable()) {
                best = candidate.kernel;
            }
        }
        return best;
    }();
    return chosen;
}

} // namespace

std::vector<named_kernel> usable_pixel_kernels() {
    std::vector<named_kernel> kernels;
    for (const auto& candidate : candidates) {
        if (candidate.usable()) {
            kernels.push_back(candidate.kernel);
        }
    }
    return kernels;
}

void convert_pixels(const uint16_t* words, size_t count, unsigned char* out) {
    chosen_kernel().convert(words, count, out);
}

const char* chosen_pixel_kernel() {
    return chosen_kernel().name;
}
