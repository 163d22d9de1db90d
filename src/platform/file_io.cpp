// Whole-block transfers, the same on every platform: one logical request is
// looped over the partial transfers of the platform's read_some and write_some.
#include "file_io.h"

#include <algorithm>
#include <cerrno>

size_t read_fully(int fd, void* buffer, size_t size, int& error, size_t chunk) {
    error = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const long got = read_some(fd, bytes + done, std::min(size - done, chunk));
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

bool write_fully(int fd, const void* buffer, size_t size, size_t chunk) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const long put = write_some(fd, bytes + done, std::min(size - done, chunk));
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            errno = EIO; // a write that makes no progress would loop for ever
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}
