// The uncompressed 24-bit TGA format and its encoder, apart from any file.
//
// File layout: the 18-byte header, then 3 bytes per source pixel (blue, green,
// red), rows in source order under a top-left origin. No image ID, no colour
// map, no extension area or footer.
#pragma once

#include "pixel_buffer.h"
#include "read_source_image.h"

#include <cstdint>

// The TGA header exactly as it is written, multi-byte fields little-endian:
//
//   offset  size  field                      value
//   0       1     ID length                  0
//   1       1     colour map type            0
//   2       1     image type                 2 (uncompressed true-colour)
//   3       2     colour map first entry     0
//   5       2     colour map length          0
//   7       1     colour map entry size      0
//   8       2     X-origin                   0
//   10      2     Y-origin                   0
//   12      2     width                      source width
//   14      2     height                     source height
//   16      1     pixel depth                24
//   17      1     image descriptor           0x20 (top-left origin, no alpha)
struct tga_header {
    unsigned char bytes[18];
};

tga_header make_tga_header(uint16_t width, uint16_t height);

// A whole TGA file in memory: the header, and the pixels that follow it.
struct encoded_tga {
    tga_header header{};
    // 3 bytes a pixel, placed as they lie in the file, right after the header.
    // Null for an image of no pixels.
    pixel_buffer<unsigned char> pixels;
    uint64_t pixel_bytes = 0;
};

// Encodes the image. False when the buffer for its pixels cannot be had.
bool encode_tga(const source_image& image, encoded_tga& out);
