#include "write_tga.h"

#include "encode_tga.h"

#include <cerrno>

output_result write_tga(const std::string& output_path, const source_image& image, int source_fd) {
    encoded_tga tga;
    if (!encode_tga(image, tga)) {
        output_result result;
        result.status = output_status::no_memory;
        result.error = ENOMEM;
        return result;
    }
    return write_output_file(output_path, tga.header.bytes, sizeof tga.header.bytes,
                             tga.pixels.get(), tga.pixel_bytes, source_fd);
}
