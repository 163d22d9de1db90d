// The TGA output file: the image encoded (encode_tga.h) and written as the
// output file (output_file.h).
#pragma once

#include "output_file.h"
#include "read_source_image.h"

#include <string>

// Writes the whole TGA file for `image` at `output_path`. The pixels are
// encoded before the file is opened, so that an image too large for this host
// leaves no empty output behind (output_status::no_memory). `source_fd` is the
// open source, which is never written to.
output_result write_tga(const std::string& output_path, const source_image& image, int source_fd);
