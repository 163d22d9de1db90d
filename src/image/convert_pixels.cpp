#include "convert_pixels.h"

#include "cpu_features.h"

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
    {{"ssse3", convert_pixels_ssse3}, cpu_runs_ssse3},
    {{"avx2", convert_pixels_avx2}, cpu_runs_avx2},
#endif
#ifdef RAW15TGA_NEON_KERNEL
    {{"neon", convert_pixels_neon}, always},
#endif
};

// The fastest usable kernel, found without allocating anything, so that the
// first conversion cannot run out of memory halfway through an output.
const named_kernel& kernel_for_this_processor() {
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
    kernel_for_this_processor().convert(words, count, out);
}

const char* pixel_kernel_name() {
    return kernel_for_this_processor().name;
}
