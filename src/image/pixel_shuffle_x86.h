// Byte shuffles shared by the SSSE3 and AVX2 kernels.
//
// Sixteen pixels are first turned into three 16-byte registers:
//   bg0  blue, green of pixels 0-7    (B0 G0 B1 G1 ... B7 G7)
//   bg1  blue, green of pixels 8-15
//   r    red of pixels 0-15           (R0 R1 ... R15)
// and then interleaved into the 48 output bytes B0 G0 R0 B1 G1 R1 ... by
// shuffling each of them into each 16-byte third of the output and OR-ing.
#pragma once

#include <array>
#include <cstdint>

// GCC and Clang build each kernel function for its instruction set with a
// target attribute, not the whole file with -mssse3 or -mavx2: the file then
// needs no flags from the build, and no inline function it instantiates from a
// header can come out with instructions the CPU may lack.
#define RAW15TGA_TARGET(set) __attribute__((target(set)))

namespace pixel_shuffle {

enum source { from_bg0, from_bg1, from_r };

// Shuffle control: for each byte of output third `third`, the index of the
// byte taken from `from`, or 0x80 (zero) when another source supplies it.
constexpr std::array<uint8_t, 16> mask(int third, source from) {
    std::array<uint8_t, 16> m{};
    for (int t = 0; t < 16; ++t) {
        const int j = 16 * third + t;
        const int pixel = j / 3;
        const int channel = j % 3; // 0 blue, 1 green, 2 red
        int index = 0x80;
        if (channel == 2) {
            index = from == from_r ? pixel : 0x80;
        } else if (pixel < 8) {
            index = from == from_bg0 ? 2 * pixel + channel : 0x80;
        } else {
            index = from == from_bg1 ? 2 * (pixel - 8) + channel : 0x80;
        }
        m[static_cast<size_t>(t)] = static_cast<uint8_t>(index);
    }
    return m;
}

alignas(16) inline constexpr std::array<uint8_t, 16> third0_bg0 = mask(0, from_bg0);
alignas(16) inline constexpr std::array<uint8_t, 16> third0_r = mask(0, from_r);
alignas(16) inline constexpr std::array<uint8_t, 16> third1_bg0 = mask(1, from_bg0);
alignas(16) inline constexpr std::array<uint8_t, 16> third1_bg1 = mask(1, from_bg1);
alignas(16) inline constexpr std::array<uint8_t, 16> third1_r = mask(1, from_r);
alignas(16) inline constexpr std::array<uint8_t, 16> third2_bg1 = mask(2, from_bg1);
alignas(16) inline constexpr std::array<uint8_t, 16> third2_r = mask(2, from_r);

} // namespace pixel_shuffle
