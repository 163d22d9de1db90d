// The raw 15-bit source image and its reader.
//
// Source file layout, multi-byte values little-endian:
//
//   offset  size             field
//   0       16               leading block, never read
//   16      2                width, pixels per row
//   18      2                height, rows
//   20      2*width*height   pixel words, rows top to bottom, pixels left to right
//   ...     any              trailing bytes, never read
//
// Pixel word: bits 0-4 red, 5-9 green, 10-14 blue, bit 15 ignored.
#pragma once

#include "pixel_buffer.h"

#include <cstdint>

// How reading the source went.
enum class read_status {
    read,        // the dimensions, and the pixels the file holds (pixels_read)
    no_memory,   // the pixel buffer could not be obtained
    read_failed, // reading failed, not at the end of the file; `error` says why
};

struct source_image {
    uint16_t width = 0;
    uint16_t height = 0;
    // width * height words in file order, as native values. Null when the image
    // is empty or the buffer could not be obtained.
    pixel_buffer<uint16_t> pixels;
    // Whole pixel words the file actually supplied; the rest of the buffer is 0.
    uint64_t pixels_read = 0;
    // The file also supplied one byte of the next word, which is not used.
    bool partial_pixel = false;
    read_status status = read_status::read;
    int error = 0; // the system's error number when reading failed
};

// width * height; at most 65535 * 65535, so it always fits in 32 bits.
inline uint64_t pixel_count(const source_image& image) {
    return uint64_t{image.width} * image.height;
}

// Reads the dimensions and pixel words from an open source file. Validates
// nothing: a short file yields zero dimensions or black pixels. A read that
// fails (rather than ending) and a buffer that cannot be had are the status.
source_image read_source_image(int source_fd);
