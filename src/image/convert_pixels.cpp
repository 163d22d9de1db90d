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

std::vector<named_kernel> usable_pixel_kernels() {
    std::vector<named_kernel> kernels = {{"scalar", convert_pixels_scalar}};
#ifdef RAW15TGA_X86_KERNELS
    if (cpu_has_ssse3()) {
        kernels.push_back({"ssse3", convert_pixels_ssse3});
    }
    if (cpu_has_avx2()) {
        kernels.push_back({"avx2", convert_pixels_avx2});
    }
#endif
#ifdef RAW15TGA_NEON_KERNEL
    kernels.push_back({"neon", convert_pixels_neon});
#endif
    return kernels;
}

namespace {
const named_kernel& chosen_kernel() {
    static const named_kernel chosen = usable_pixel_kernels().back();
    return chosen;
}
} // namespace

void convert_pixels(const uint16_t* words, size_t count, unsigned char* out) {
    chosen_kernel().convert(words, count, out);
}

const char* chosen_pixel_kernel() {
    return chosen_kernel().name;
}
