// AVX2 kernel: 32 pixels (64 bytes in, 96 bytes out) per step. Each 128-bit
// lane does the SSSE3 kernel's work on its own 16 pixels (pixels 0-15 in the
// low lanes, 16-31 in the high lanes), because byte shuffles do not cross
// lanes. Each function is built for AVX2 (see pixel_shuffle_x86.h) and only
// called after the CPU has been checked. Empty unless convert_pixels.h
// declares the x86 kernels.
#include "convert_pixels.h"

#ifdef RAW15TGA_X86_KERNELS
#include "pixel_shuffle_x86.h"

#include <immintrin.h>

namespace {

RAW15TGA_TARGET("avx2") __m256i load_mask(const std::array<uint8_t, 16>& m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.data())));
}

RAW15TGA_TARGET("avx2") __m256i load_lanes(const uint16_t* low, const uint16_t* high) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

RAW15TGA_TARGET("avx2") __m256i blue_green(__m256i v) {
    const __m256i blue = _mm256_and_si256(_mm256_srli_epi16(v, 7), _mm256_set1_epi16(0x00F8));
    const __m256i green =
        _mm256_and_si256(_mm256_slli_epi16(v, 6), _mm256_set1_epi16(static_cast<short>(0xF800)));
    return _mm256_or_si256(blue, green);
}

RAW15TGA_TARGET("avx2") __m256i red(__m256i v) {
    return _mm256_and_si256(_mm256_slli_epi16(v, 3), _mm256_set1_epi16(0x00F8));
}

} // namespace

RAW15TGA_TARGET("avx2")
void convert_pixels_avx2(const uint16_t* words, size_t count, unsigned char* out) {
    using namespace pixel_shuffle;
    const __m256i m0_bg0 = load_mask(third0_bg0), m0_r = load_mask(third0_r);
    const __m256i m1_bg0 = load_mask(third1_bg0), m1_bg1 = load_mask(third1_bg1),
                  m1_r = load_mask(third1_r);
    const __m256i m2_bg1 = load_mask(third2_bg1), m2_r = load_mask(third2_r);

    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const uint16_t* w = words + i;
        const __m256i v0 = load_lanes(w, w + 16);
        const __m256i v1 = load_lanes(w + 8, w + 24);
        const __m256i bg0 = blue_green(v0);
        const __m256i bg1 = blue_green(v1);
        const __m256i r = _mm256_packus_epi16(red(v0), red(v1));

        const __m256i o0 =
            _mm256_or_si256(_mm256_shuffle_epi8(bg0, m0_bg0), _mm256_shuffle_epi8(r, m0_r));
        const __m256i o1 = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(bg0, m1_bg0), _mm256_shuffle_epi8(bg1, m1_bg1)),
            _mm256_shuffle_epi8(r, m1_r));
        const __m256i o2 =
            _mm256_or_si256(_mm256_shuffle_epi8(bg1, m2_bg1), _mm256_shuffle_epi8(r, m2_r));

        // Low lanes are output bytes 0-47, high lanes 48-95.
        auto* dst = reinterpret_cast<__m256i*>(out + 3 * i);
        _mm256_storeu_si256(dst + 0, _mm256_permute2x128_si256(o0, o1, 0x20));
        _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(o2, o0, 0x30));
        _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(o1, o2, 0x31));
    }
    convert_pixels_scalar(words + i, count - i, out + 3 * i);
}
#endif
