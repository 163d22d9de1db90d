// The 15-bit to 24-bit pixel conversion and its implementations, one per
// instruction set: convert_pixels.cpp holds the portable one and the choice,
// convert_pixels_<set>.cpp each vector kernel. Every kernel gives exactly the
// bytes of the portable formula for any length and any alignment of either
// buffer; convert_pixels picks the best one this CPU runs, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Which vector kernels exist is decided here and only here, from what the
// compiler targets. Every convert_pixels_<set>.cpp is always compiled and
// guards its body with the same macro, so the build system never has to name
// the processor and the declarations and the definitions always agree.
#if defined(__x86_64__)
#define RAW15TGA_X86_KERNELS 1
#endif
#if defined(__aarch64__)
#define RAW15TGA_NEON_KERNEL 1
#endif

// Fills out[3*i .. 3*i+2] with blue, green and red of words[i], each 5-bit field
// moved to the top of its byte (0, 8, ... 248). Bit 15 is dropped.
void convert_pixels(const uint16_t* words, size_t count, unsigned char* out);

using pixel_kernel = void (*)(const uint16_t* words, size_t count, unsigned char* out);

void convert_pixels_scalar(const uint16_t* words, size_t count, unsigned char* out);
#ifdef RAW15TGA_X86_KERNELS
void convert_pixels_ssse3(const uint16_t* words, size_t count, unsigned char* out);
void convert_pixels_avx2(const uint16_t* words, size_t count, unsigned char* out);
#endif
#ifdef RAW15TGA_NEON_KERNEL
void convert_pixels_neon(const uint16_t* words, size_t count, unsigned char* out);
#endif

struct named_kernel {
    const char* name;
    pixel_kernel convert;
};

// The kernels this CPU can run, the portable one first and the fastest last.
std::vector<named_kernel> usable_pixel_kernels();

// The name of the kernel convert_pixels uses ("scalar", "ssse3", "avx2",
// "neon"): the last of usable_pixel_kernels().
const char* pixel_kernel_name();
