// The uncompressed 24-bit TGA output file and its writer.
//
// Output file layout: the 18-byte header, then 3 bytes per source pixel (blue,
// green, red), rows in source order under a top-left origin. No image ID, no
// colour map, no extension area or footer.
#pragma once

#include "file_io.h"
#include "read_source_image.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

enum class tga_write_status {
    written,
    no_memory,     // the output buffer could not be obtained; no file was created
    create_failed, // the output file could not be opened, or cut to its new length
    is_source,     // the output path names the open source itself; nothing was written
    write_failed,  // writing or closing failed; `discarded` says what became of the file
};

struct tga_write_result {
    tga_write_status status = tga_write_status::written;
    int error = 0; // the system's error number of the failure
    discard_outcome discarded = discard_outcome::removed;
    int discard_error = 0; // why discarding failed, when it did
};

// Writes the whole TGA file. `source_fd` is the open source, which is never
// written to, also when the output path is a link to it. The caller has checked
// that the image's pixel buffer is there (pixels_missing).
tga_write_result write_tga(const std::string& output_path, const source_image& image,
                           int source_fd);
