#include "image/tga_writer.h"

void convert_pixels(const uint16_t* words, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i) {
        const unsigned p = words[i];
        out[3 * i + 0] = static_cast<unsigned char>(((p >> 10) & 0x1F) << 3);
        out[3 * i + 1] = static_cast<unsigned char>(((p >> 5) & 0x1F) << 3);
        out[3 * i + 2] = static_cast<unsigned char>((p & 0x1F) << 3);
    }
}
