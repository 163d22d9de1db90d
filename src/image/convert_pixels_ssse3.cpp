// SSSE3 kernel: 16 pixels (32 bytes in, 48 bytes out) per step. Each function
// is built for SSSE3 (see pixel_shuffle_x86.h) and only called after the CPU
// has been checked. Empty unless convert_pixels.h declares the x86 kernels.
#include "convert_pixels.h"

#ifdef RAW15TGA_X86_KERNELS
#include "pixel_shuffle_x86.h"

#include <tmmintrin.h>

namespace {

RAW15TGA_TARGET("ssse3") __m128i load_mask(const std::array<uint8_t, 16>& m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m.data()));
}

// 16-bit lanes: low byte blue (bits 10-14 << 3), high byte green (bits 5-9 << 3).
RAW15TGA_TARGET("ssse3") __m128i blue_green(__m128i v) {
    const __m128i blue = _mm_and_si128(_mm_srli_epi16(v, 7), _mm_set1_epi16(0x00F8));
    const __m128i green =
        _mm_and_si128(_mm_slli_epi16(v, 6), _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_or_si128(blue, green);
}

RAW15TGA_TARGET("ssse3") __m128i red(__m128i v) {
    return _mm_and_si128(_mm_slli_epi16(v, 3), _mm_set1_epi16(0x00F8));
}

} // namespace

RAW15TGA_TARGET("ssse3")
void convert_pixels_ssse3(const uint16_t* words, size_t count, unsigned char* out) {
    using namespace pixel_shuffle;
    const __m128i m0_bg0 = load_mask(third0_bg0), m0_r = load_mask(third0_r);
    const __m128i m1_bg0 = load_mask(third1_bg0), m1_bg1 = load_mask(third1_bg1),
                  m1_r = load_mask(third1_r);
    const __m128i m2_bg1 = load_mask(third2_bg1), m2_r = load_mask(third2_r);

    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + 8));
        const __m128i bg0 = blue_green(v0);
        const __m128i bg1 = blue_green(v1);
        const __m128i r = _mm_packus_epi16(red(v0), red(v1));

        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(bg0, m0_bg0), _mm_shuffle_epi8(r, m0_r));
        const __m128i o1 =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bg0, m1_bg0), _mm_shuffle_epi8(bg1, m1_bg1)),
                         _mm_shuffle_epi8(r, m1_r));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(bg1, m2_bg1), _mm_shuffle_epi8(r, m2_r));

        auto* dst = reinterpret_cast<__m128i*>(out + 3 * i);
        _mm_storeu_si128(dst + 0, o0);
        _mm_storeu_si128(dst + 1, o1);
        _mm_storeu_si128(dst + 2, o2);
    }
    convert_pixels_scalar(words + i, count - i, out + 3 * i);
}
#endif
