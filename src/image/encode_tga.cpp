#include "encode_tga.h"

#include "convert_pixels.h"

tga_header make_tga_header(uint16_t width, uint16_t height) {
    tga_header header{};
    header.bytes[2] = 2;
    header.bytes[12] = static_cast<unsigned char>(width & 0xFF);
    header.bytes[13] = static_cast<unsigned char>(width >> 8);
    header.bytes[14] = static_cast<unsigned char>(height & 0xFF);
    header.bytes[15] = static_cast<unsigned char>(height >> 8);
    header.bytes[16] = 24;
    header.bytes[17] = 0x20;
    return header;
}

bool encode_tga(const source_image& image, encoded_tga& out) {
    out.header = make_tga_header(image.width, image.height);
    const uint64_t count = pixel_count(image);
    out.pixel_bytes = count * 3;
    if (count == 0) {
        return true;
    }
    out.pixels = obtain_pixel_buffer<unsigned char>(out.pixel_bytes, sizeof out.header.bytes);
    if (!out.pixels) {
        return false;
    }
    // count fits in size_t: the buffer was obtained.
    convert_pixels(image.pixels.get(), static_cast<size_t>(count), out.pixels.get());
    return true;
}
