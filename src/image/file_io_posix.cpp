// File access on POSIX systems: paths go to the system as the bytes they are.
#include "image/file_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Below the Linux per-call ceiling (0x7ffff000).
constexpr size_t max_chunk = size_t{1} << 30;

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

int open_source_file(const std::string& path) {
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_output_file(const std::string& path) {
    // By default a write past RLIMIT_FSIZE kills the process with SIGXFSZ,
    // leaving a truncated file and no word about it; ignored, the write fails
    // with EFBIG and is reported and cleaned up like a full disk.
    signal(SIGXFSZ, SIG_IGN);
    return open_retrying(path, O_WRONLY | O_CREAT, 0666);
}

bool same_file(int fd, int other_fd) {
    struct stat a {
    }, b{};
    return fstat(fd, &a) == 0 && fstat(other_fd, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool empty_output_file(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return true; // a device or a FIFO has nothing to empty
    }
    int result = 0;
    do {
        result = ftruncate(fd, 0);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool seek_to(int fd, uint64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

long read_some(int fd, void* buffer, size_t size) {
    ssize_t got = 0;
    do {
        got = read(fd, buffer, std::min(size, max_chunk));
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long write_some(int fd, const void* buffer, size_t size) {
    ssize_t put = 0;
    do {
        put = write(fd, buffer, std::min(size, max_chunk));
    } while (put < 0 && errno == EINTR);
    return static_cast<long>(put);
}

bool close_file(int fd) {
    // POSIX leaves the descriptor's state unspecified after EINTR; on Linux it is
    // closed already, so retrying could close an unrelated descriptor.
    return close(fd) == 0 || errno == EINTR;
}

bool close_output_file(int& fd, int& error) {
    // A second descriptor keeps the file reachable for discard_output in case
    // closing reports data that never reached the disk.
    const int spare = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (close_file(fd)) {
        if (spare >= 0) {
            close(spare);
        }
        fd = -1;
        return true;
    }
    error = errno;
    fd = spare;
    return false;
}

discard_outcome discard_output(int fd, const std::string& path, int& error) {
    error = 0;
    if (fd < 0) {
        error = EBADF;
        return discard_outcome::failed;
    }
    struct stat written {};
    if (fstat(fd, &written) != 0) {
        error = errno;
        close(fd);
        return discard_outcome::failed;
    }
    if (!S_ISREG(written.st_mode)) {
        close(fd);
        return discard_outcome::not_regular;
    }
    // Emptied through the descriptor first: whatever names the file (a link, a
    // second hard link), none is left holding a truncated image.
    if (!empty_output_file(fd)) {
        error = errno;
        close(fd);
        return discard_outcome::failed;
    }
    discard_outcome outcome = discard_outcome::emptied;
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0) {
        if (S_ISREG(named.st_mode) && named.st_dev == written.st_dev &&
            named.st_ino == written.st_ino) {
            if (unlink(path.c_str()) == 0) {
                outcome = discard_outcome::removed;
            } else {
                error = errno;
                outcome = discard_outcome::failed;
            }
        } else if (S_ISLNK(named.st_mode)) {
            struct stat target {};
            if (stat(path.c_str(), &target) == 0 && target.st_dev == written.st_dev &&
                target.st_ino == written.st_ino) {
                outcome = discard_outcome::emptied_behind_link;
            }
        }
    }
    close(fd);
    return outcome;
}
