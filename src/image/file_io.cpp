/*
 * Wraps descriptor-level file calls so that callers deal in whole transfers instead of partial
 * ones. On Windows, macros map the POSIX names to the C runtime's underscore versions, so one set
 * of function bodies serves both platforms. Reads report failure through an error argument, while
 * writes leave the cause in errno. Skipping seeks where it can and otherwise falls back on the
 * read loop.
 */
#include "image/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#define open _open
#define read _read
#define write _write
#define close _close
#define lseek _lseeki64
#define fstat _fstat64
using stat_record = struct _stat64;
constexpr int new_file_mode = _S_IREAD | _S_IWRITE;
#else
#include <unistd.h>
using stat_record = struct stat;
constexpr int new_file_mode = 0666;
#ifndef O_BINARY
// Zero makes the flag vanish from the OR. On Windows the real flag stops newline translation,
// which would alter pixel bytes.
#define O_BINARY 0
#endif
#endif

#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// Below the Linux per-call ceiling (0x7ffff000) and within Windows' unsigned int.
constexpr size_t max_chunk = size_t{1} << 30;

} // namespace

int open_source_file(const std::string& path) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_RDONLY | O_BINARY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    stat_record info{};
    // POSIX lets a directory be opened read-only and fails only at the first read, so it is turned
    // away here. If fstat itself fails, the descriptor is still returned.
    if (fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        close(fd);
        return -1;
    }
    return fd;
}

int create_output_file(const std::string& path) {
    int fd = -1;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOCTTY | O_CLOEXEC,
                  new_file_mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Returns the position reached. A seek past the end of a file also succeeds, so getting the offset
// back does not prove the data is that long.
uint64_t skip_to(int fd, uint64_t offset, int& error) {
    error = 0;
    if (lseek(fd, static_cast<long long>(offset), SEEK_SET) >= 0) {
        return offset;
    }
    // Input that cannot seek, such as a pipe, is read and thrown away, counting from its current
    // position. Offset 100 takes reads of 64 and 36; if only 70 bytes arrive, the result is 70
    // with error 0.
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

// A result below size means end of input when error is 0, and a failed read otherwise; the bytes
// counted are valid in both cases.
size_t read_fully(int fd, void* buffer, size_t size, int& error) {
    error = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<unsigned>(std::min(size - done, max_chunk));
        const auto got = read(fd, bytes + done, chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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

bool write_fully(int fd, const void* buffer, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const auto chunk = static_cast<unsigned>(std::min(size - done, max_chunk));
        const auto put = write(fd, bytes + done, chunk);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return false;
        }
        // A zero-byte write sets no errno and would repeat forever, so it becomes an I/O error.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool close_file(int fd) {
    // POSIX leaves the descriptor's state unspecified after EINTR; on Linux it is
    // closed already, so retrying could close an unrelated descriptor.
    return close(fd) == 0 || errno == EINTR;
}

bool is_regular_file(int fd) {
    stat_record info{};
    return fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

void remove_file(const std::string& path) {
    // Keeps the errno of an earlier failure, so cleaning up does not replace the cause the caller
    // may report.
    const int saved = errno;
    std::remove(path.c_str());
    errno = saved;
}
