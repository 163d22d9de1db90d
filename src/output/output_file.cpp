// The steps of writing an output file: see output_file.h.
#include "output_file.h"

#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The most that a head may hold.
constexpr size_t head_room = 64;
// The first bytes of a file written as a copy, written last: at least a block
// of any file system.
constexpr size_t copy_head_room = size_t{64} << 10;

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
attempt write_regular(int fd, uint64_t length, const unsigned char* head, size_t head_size,
                      const unsigned char* body, uint64_t total) {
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
    static constexpr unsigned char no_header[head_room] = {};
    // A write refused whole has changed nothing, past the reserved length.
    const long first = write_some(fd, no_header, head_size);
    if (first <= 0) {
        const int error = first == 0 ? EIO : errno;
        const bool restored = identify_file(fd).size == length || fit_output_file(fd, length);
        errno = error;
        return failed(!restored);
    }
    const auto rest = static_cast<size_t>(first);
    // An existing output longer than the new one is cut only now that its
    // header is gone, and so is disk held past its end.
    if (!write_fully(fd, no_header + rest, head_size - rest) || !fit_output_file(fd, total) ||
        // The body fits in size_t: it is in memory.
        !write_fully(fd, body, static_cast<size_t>(total - head_size)) || !seek_to(fd, 0) ||
        !write_fully(fd, head, head_size)) {
        return failed(true);
    }
    result.written = true;
    result.changed = true;
    return result;
}

// Writes the whole file into `fd`, emptied, as a copy that truncates first
// would, for a file system that needs fresh disk to write over a block (copy
// on write): no block is written twice. The head goes last, a hole until then,
// so that a run killed before the end still leaves zeros in the header's place.
attempt write_as_a_copy(int fd, const unsigned char* head, size_t head_size,
                        const unsigned char* body, uint64_t total) {
    attempt result;
    result.changed = true;
    // `total` fits in size_t: the body is in memory.
    const auto size = static_cast<size_t>(total);
    const size_t first_size = std::min(size, copy_head_room);
    const size_t body_in_first = first_size - head_size;
    static unsigned char first[copy_head_room];
    std::memcpy(first, head, head_size);
    if (body_in_first > 0) {
        std::memcpy(first + head_size, body, body_in_first);
    }
    if ((size > first_size &&
         (!seek_to(fd, first_size) || !write_fully(fd, body + body_in_first, size - first_size))) ||
        !seek_to(fd, 0) || !write_fully(fd, first, first_size)) {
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

output_result write_output_file(const std::string& path, const unsigned char* head,
                                size_t head_size, const unsigned char* body, uint64_t body_size,
                                int source_fd) {
    output_result result;
    if (head_size > head_room) {
        result.status = output_status::create_failed;
        result.error = EINVAL;
        return result;
    }
    const uint64_t total = head_size + body_size;
    bool created = false;
    const int fd = open_output_file(path, &created);
    if (fd < 0) {
        result.status = output_status::create_failed;
        result.error = errno;
        return result;
    }
    // A symbolic or hard link to the source: writing over it would destroy
    // the source, so the output is not written at all.
    if (same_file(fd, source_fd)) {
        close_file(fd);
        result.status = output_status::is_source;
        return result;
    }

    const file_identity output = identify_file(fd);
    bool ok = true;
    bool changed = true;
    if (output.regular) {
        // An existing output is written over in place, keeping its blocks.
        attempt tried = write_regular(fd, output.size, head, head_size, body, total);
        // Where writing over it needs fresh disk, it is emptied and written
        // anew, once, without a reservation: on btrfs the space that emptying
        // gives back can be reserved but not then written. A file that cannot
        // be emptied stays as the first attempt left it, and says why that failed.
        if (!tried.written && is_out_of_space(tried.error) && emptying_makes_room(fd, total) &&
            empty_output_file(fd)) {
            tried = write_as_a_copy(fd, head, head_size, body, total);
        }
        ok = tried.written;
        changed = created || tried.changed;
        errno = tried.error;
    } else {
        ok = write_fully(fd, head, head_size) &&
             write_fully(fd, body, static_cast<size_t>(body_size));
    }
    if (!ok) {
        result.error = errno;
        // Through the descriptor, while it is open: whatever names the file by
        // now holds no truncated image.
        if (changed) {
            empty_output_file(fd);
        }
    }
    // Closing can still report data that never reached the disk.
    if (!close_file(fd) && ok) {
        ok = false;
        result.error = errno;
    }
    if (!ok) {
        result.status = output_status::write_failed;
        result.discarded = changed ? discard_output(path, output, result.discard_error)
                                   : discard_outcome::unchanged;
    }
    return result;
}
