#include "image/file_io.h"
#include "image/tga_writer.h"

#include <cerrno>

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

tga_write_status write_tga(const std::string& output_path, const source_image& image, int& error) {
    error = 0;
    const tga_header header = make_tga_header(image.width, image.height);
    const uint64_t count = pixel_count(image);

    // Obtained before the file is created, so an image too large for this host
    // leaves no empty output behind.
    pixel_buffer<unsigned char> out;
    if (count > 0) {
        out = obtain_pixel_buffer<unsigned char>(count * 3);
        if (!out || !image.pixels) {
            error = ENOMEM;
            return tga_write_status::no_memory;
        }
    }

    const int fd = create_output_file(output_path);
    if (fd < 0) {
        error = errno;
        return tga_write_status::create_failed;
    }
    const bool removable = is_regular_file(fd);

    // count * 3 fits in size_t: the buffer was obtained.
    const auto out_size = static_cast<size_t>(count * 3);
    bool ok = write_fully(fd, header.bytes, sizeof header.bytes);
    if (ok && count > 0) {
        convert_pixels(image.pixels.get(), static_cast<size_t>(count), out.get());
        ok = write_fully(fd, out.get(), out_size);
    }
    if (!ok) {
        error = errno;
    }
    out.reset();
    if (!close_file(fd) && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (removable) {
            remove_file(output_path);
        }
        return tga_write_status::write_failed;
    }
    return tga_write_status::written;
}
