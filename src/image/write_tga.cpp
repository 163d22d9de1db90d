#include "write_tga.h"

#include "convert_pixels.h"
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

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

namespace {

// What an attempt at writing the file in place did to it.
struct attempt {
    bool written = false;
    bool changed = false; // some byte or the length differs from what the file held
    int error = 0;
};

// Writes the whole file over `fd`, a regular file of `length` bytes, whose
// position is at its start. The header is written last. Until then its place
// holds zeros, which no reader takes for an image, while the file already has
// its whole length and every block it needs: a run killed at any moment leaves
// no complete-looking image, and no disk held beyond its length. Nothing is
// changed before the disk the file lacks is reserved, and a refusal of that, or
// of the first write, leaves the file as it was.
attempt write_regular(int fd, uint64_t length, const tga_header& header, const unsigned char* out,
                      uint64_t total) {
    attempt result;
    const auto failed = [&result](bool changed) {
        result.error = errno;
        result.changed = changed;
        return result;
    };
    // A disk too full is found before a pixel byte is written.
    if (!reserve_output_space(fd, length, total)) {
        const int error = errno;
        // Given back the length it had, should the reservation have grown it.
        const bool restored = identify_file(fd).size == length || fit_output_file(fd, length);
        errno = error;
        return failed(!restored);
    }
    static constexpr unsigned char no_header[sizeof header.bytes] = {};
    // A write refused whole has changed nothing, past the reserved length.
    const long first = write_some(fd, no_header, sizeof no_header);
    if (first <= 0) {
        const int error = first == 0 ? EIO : errno;
        const bool restored = identify_file(fd).size == length || fit_output_file(fd, length);
        errno = error;
        return failed(!restored);
    }
    const auto rest = static_cast<size_t>(first);
    // An existing output longer than the new one is cut only now that its
    // header is gone, and so is disk held past its end.
    if (!write_fully(fd, no_header + rest, sizeof no_header - rest) ||
        !fit_output_file(fd, total) ||
        // `total` - 18 fits in size_t: the buffer was obtained.
        !write_fully(fd, out, static_cast<size_t>(total - sizeof header.bytes)) ||
        !seek_to(fd, 0) || !write_fully(fd, header.bytes, sizeof header.bytes)) {
        return failed(true);
    }
    result.written = true;
    result.changed = true;
    return result;
}

// The first bytes of a file written as a copy: at least a block of any file
// system.
constexpr size_t head_size = size_t{64} << 10;

// Writes the whole file into `fd`, emptied, as a copy that truncates first
// would, for a file system that needs fresh disk to write over a block (copy
// on write): no block is written twice. The head goes last, a hole until then,
// so that a run killed before the end still leaves zeros in the header's place.
attempt write_as_a_copy(int fd, const tga_header& header, const unsigned char* out,
                        uint64_t total) {
    attempt result;
    result.changed = true;
    // `total` fits in size_t: the buffer was obtained.
    const auto size = static_cast<size_t>(total);
    const size_t head = std::min(size, head_size);
    const size_t pixels_in_head = head - sizeof header.bytes;
    static unsigned char first[head_size];
    std::memcpy(first, header.bytes, sizeof header.bytes);
    if (pixels_in_head > 0) {
        std::memcpy(first + sizeof header.bytes, out, pixels_in_head);
    }
    if ((size > head &&
         (!seek_to(fd, head) || !write_fully(fd, out + pixels_in_head, size - head))) ||
        !seek_to(fd, 0) || !write_fully(fd, first, head)) {
        result.error = errno;
        return result;
    }
    result.written = true;
    return result;
}

// Whether emptying the file written could make room for the whole output: as
// for a copy that truncates first, its disk and the free space must hold it.
bool emptying_makes_room(int fd, uint64_t total) {
    const file_identity now = identify_file(fd);
    return now.held > 0 && space_available(fd) + now.held >= total;
}

} // namespace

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

    bool created = false;
    const int fd = open_output_file(output_path, &created);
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

    const file_identity written = identify_file(fd);
    // count * 3 fits in size_t: the buffer was obtained.
    const auto out_size = static_cast<size_t>(count * 3);
    if (count > 0) {
        convert_pixels(image.pixels.get(), static_cast<size_t>(count), out.get());
    }
    bool ok = true;
    bool changed = true;
    if (written.regular) {
        // An existing output is written over in place, keeping its blocks.
        attempt tried = write_regular(fd, written.size, header, out.get(), total);
        // Where writing over it needs fresh disk, it is emptied and written
        // anew, once, without a reservation: on btrfs the space that emptying
        // gives back can be reserved but not then written.
        if (!tried.written && is_out_of_space(tried.error) && emptying_makes_room(fd, total)) {
            tried = empty_output_file(fd) ? write_as_a_copy(fd, header, out.get(), total)
                                          : attempt{false, true, errno};
        }
        ok = tried.written;
        changed = created || tried.changed;
        errno = tried.error;
    } else {
        ok = write_fully(fd, header.bytes, sizeof header.bytes) &&
             write_fully(fd, out.get(), out_size);
    }
    if (!ok) {
        result.error = errno;
        // Through the descriptor, while it is open: whatever names the file by
        // now holds no truncated image.
        if (changed) {
            empty_output_file(fd);
        }
    }
    out.reset();
    // Closing can still report data that never reached the disk.
    if (!close_file(fd) && ok) {
        ok = false;
        result.error = errno;
    }
    if (!ok) {
        result.status = tga_write_status::write_failed;
        result.discarded = changed ? discard_output(output_path, written, result.discard_error)
                                   : discard_outcome::unchanged;
    }
    return result;
}
