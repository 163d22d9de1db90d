#include "read_source_image.h"

#include "file_io.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t dimensions_offset = 16;
constexpr uint64_t pixels_offset = 20;

// Moves to `offset`; a stream that cannot be positioned (a pipe) is read
// forward instead. Returns the position reached; `error` is as for read_fully.
uint64_t skip_to(int fd, uint64_t offset, int& error) {
    error = 0;
    if (seek_to(fd, offset)) {
        return offset;
    }
    unsigned char discard[64];
    uint64_t position = 0;
    while (position < offset) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(sizeof discard, offset - position));
        const size_t got = read_fully(fd, discard, want, error);
        position += got;
        if (got < want) {
            break;
        }
    }
    return position;
}

// A byte the file does not supply stays 0: a 17-byte file gives width = byte 16.
uint16_t read_le16(int fd, int& error) {
    unsigned char bytes[2] = {0, 0};
    read_fully(fd, bytes, sizeof bytes, error);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The words were read as file bytes; on a big-endian host they are swapped
// into native values in place.
void words_from_little_endian(uint16_t* words, uint64_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<unsigned char*>(words);
        for (uint64_t i = 0; i < count; ++i) {
            words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
}

} // namespace

source_image read_source_image(int source_fd) {
    source_image image;
    if (skip_to(source_fd, dimensions_offset, image.error) == dimensions_offset) {
        image.width = read_le16(source_fd, image.error);
        if (image.error == 0) {
            image.height = read_le16(source_fd, image.error);
        }
    }
    if (image.error != 0) {
        image.status = read_status::read_failed;
        return image;
    }

    const uint64_t count = pixel_count(image);
    if (count == 0) {
        return image;
    }
    image.pixels = obtain_pixel_buffer<uint16_t>(count, pixels_offset);
    if (!image.pixels) {
        image.status = read_status::no_memory;
        return image;
    }
    // count * 2 fits in size_t: the buffer was obtained.
    const auto block_size = static_cast<size_t>(count * 2);
    auto* block = reinterpret_cast<unsigned char*>(image.pixels.get());
    const file_identity before = identify_file(source_fd);
    size_t delivered = read_fully(source_fd, block, block_size, image.error);
    if (image.error != 0) {
        image.status = read_status::read_failed;
    }
    // A file cut short while it was read can still deliver the whole count,
    // the vanished part as zeros: only what it holds now counts as supplied.
    // Only a file seen to shrink is cut, so that a file whose stated size is
    // not its content (one under /proc, 0 bytes long) keeps what it delivered.
    const file_identity now = identify_file(source_fd);
    if (now.regular && now.size < before.size) {
        const uint64_t held = now.size > pixels_offset ? now.size - pixels_offset : 0;
        delivered = static_cast<size_t>(std::min<uint64_t>(delivered, held));
    }
    image.pixels_read = delivered / 2;
    image.partial_pixel = delivered % 2 != 0;
    // A pixel cut short is missing like the rest, not half made of a file byte.
    std::memset(block + image.pixels_read * 2, 0, block_size - image.pixels_read * 2);

    words_from_little_endian(image.pixels.get(), count);
    return image;
}
