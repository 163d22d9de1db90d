// Writes the sample source image examples/testcard.raw: a 256 x 160 test card.
//
//   rows   0-31   red ramp, 0 to 31 from left to right
//   rows  32-63   green ramp
//   rows  64-95   blue ramp
//   rows  96-127  grey ramp
//   rows 128-159  bars: white, yellow, cyan, green, magenta, red, blue, black
//   a white 16 x 16 square marks the top-left corner over the red ramp
//
// Usage: make_testcard OUTPUT
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int width = 256;
constexpr int height = 160;

uint16_t word(unsigned red, unsigned green, unsigned blue) {
    return static_cast<uint16_t>(red | (green << 5) | (blue << 10));
}

uint16_t pixel_at(int x, int y) {
    const unsigned level = static_cast<unsigned>(x) / 8;
    if (x < 16 && y < 16) {
        return word(31, 31, 31);
    }
    switch (y / 32) {
    case 0:
        return word(level, 0, 0);
    case 1:
        return word(0, level, 0);
    case 2:
        return word(0, 0, level);
    case 3:
        return word(level, level, level);
    default: {
        static const uint16_t bars[8] = {word(31, 31, 31), word(31, 31, 0), word(0, 31, 31),
                                         word(0, 31, 0),   word(31, 0, 31), word(31, 0, 0),
                                         word(0, 0, 31),   word(0, 0, 0)};
        return bars[x / 32];
    }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_testcard OUTPUT\n");
        return 2;
    }
    std::vector<unsigned char> bytes(20, 0);
    bytes[16] = width & 0xFF;
    bytes[17] = width >> 8;
    bytes[18] = height & 0xFF;
    bytes[19] = height >> 8;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint16_t p = pixel_at(x, y);
            bytes.push_back(static_cast<unsigned char>(p & 0xFF));
            bytes.push_back(static_cast<unsigned char>(p >> 8));
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
