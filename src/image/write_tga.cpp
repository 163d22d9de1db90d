#include "write_tga.h"

#include "convert_pixels.h"
#include "file_io.h"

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

tga_write_result write_tga(const std::string& output_path, const source_image& image,
                           int source_fd) {
    tga_write_result result;
    const tga_header header = make_tga_header(image.width, image.height);
    const uint64_t count = pixel_count(image);
    const uint64_t total = sizeof header.bytes + count * 3;

    // Obtained before the file is opened, so an image too large for this host
    // leaves no empty output behind; placed as the pixels lie in the file,
    // right after the header.
    pixel_buffer<unsigned char> out;
    if (count > 0) {
        out = obtain_pixel_buffer<unsigned char>(count * 3, sizeof header.bytes);
        if (!out) {
            result.status = tga_write_status::no_memory;
            result.error = ENOMEM;
            return result;
        }
    }

    const int fd = open_output_file(output_path);
    if (fd < 0) {
        result.status = tga_write_status::create_failed;
        result.error = errno;
        return result;
    }
    // A symbolic or hard link to the source: writing over it would destroy
    // the source, so the output is not written at all.
    if (same_file(fd, source_fd)) {
        close_file(fd);
        result.status = tga_write_status::is_source;
        return result;
    }
    // An existing output is written over in place, keeping its blocks; only
    // what lies past the new end is cut.
    if (!fit_output_file(fd, total)) {
        result.status = tga_write_status::create_failed;
        result.error = errno;
        close_file(fd);
        return result;
    }

    const file_identity written = identify_file(fd);
    // count * 3 fits in size_t: the buffer was obtained.
    const auto out_size = static_cast<size_t>(count * 3);
    bool ok = true;
    if (written.regular) {
        // The header is written last. Until then its place holds zeros, which
        // no reader takes for an image, while the file already has its whole
        // length and every block it needs: a run killed at any moment leaves
        // no complete-looking image, and no disk held beyond its length.
        // A disk too full is found before a pixel byte is written.
        static constexpr unsigned char no_header[sizeof header.bytes] = {};
        ok = write_fully(fd, no_header, sizeof no_header) && reserve_output_space(fd, total);
    } else {
        ok = write_fully(fd, header.bytes, sizeof header.bytes);
    }
    if (ok && count > 0) {
        convert_pixels(image.pixels.get(), static_cast<size_t>(count), out.get());
        ok = write_fully(fd, out.get(), out_size);
    }
    if (ok && written.regular) {
        ok = seek_to(fd, 0) && write_fully(fd, header.bytes, sizeof header.bytes);
    }
    if (!ok) {
        result.error = errno;
        // Through the descriptor, while it is open: whatever names the file by
        // now holds no truncated image.
        empty_output_file(fd);
    }
    out.reset();
    // Closing can still report data that never reached the disk.
    if (!close_file(fd) && ok) {
        ok = false;
        result.error = errno;
    }
    if (!ok) {
        result.status = tga_write_status::write_failed;
        result.discarded = discard_output(output_path, written, result.discard_error);
    }
    return result;
}
