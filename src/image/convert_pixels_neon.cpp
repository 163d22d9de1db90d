// NEON kernel for ARM64: 16 pixels per step; vst3q_u8 does the interleaving.
// NEON is part of every ARM64 CPU, so it needs no flags and no check. Empty
// unless convert_pixels.h declares it.
#include "convert_pixels.h"

#ifdef RAW15TGA_NEON_KERNEL
#include <arm_neon.h>

void convert_pixels_neon(const uint16_t* words, size_t count, unsigned char* out) {
    const uint8x16_t top5 = vdupq_n_u8(0xF8);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint16x8_t v0 = vld1q_u16(words + i);
        const uint16x8_t v1 = vld1q_u16(words + i + 8);
        uint8x16x3_t bgr;
        // Narrowing keeps the low byte of each shifted word; the mask keeps the
        // field's five bits at the top.
        bgr.val[0] = vandq_u8(vcombine_u8(vshrn_n_u16(v0, 7), vshrn_n_u16(v1, 7)), top5);
        bgr.val[1] = vandq_u8(vcombine_u8(vshrn_n_u16(v0, 2), vshrn_n_u16(v1, 2)), top5);
        bgr.val[2] = vandq_u8(
            vcombine_u8(vmovn_u16(vshlq_n_u16(v0, 3)), vmovn_u16(vshlq_n_u16(v1, 3))), top5);
        vst3q_u8(out + 3 * i, bgr);
    }
    convert_pixels_scalar(words + i, count - i, out + 3 * i);
}
#endif
