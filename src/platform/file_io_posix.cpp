// File access on POSIX systems: paths go to the system as the bytes they are.
#include "file_io.h"
#include "name_steps.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Calls `call` again while it fails because a signal handler ran.
template <class Call> auto retrying(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) {
        result = call();
    }
    return result;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    return retrying([&] { return open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC, mode); });
}

} // namespace

size_t longest_openable_path() {
#ifdef PATH_MAX
    return PATH_MAX - 1; // PATH_MAX counts the terminating zero
#else
    return 4095;
#endif
}

int open_source_file(const std::string& path) {
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

int open_output_file(const std::string& path, bool* created) {
    // Made here only if the exclusive create succeeds; a name that exists is
    // opened as it is. One that goes in between, or a symbolic link to no
    // file, is created through the plain open, whose file is new.
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = open_retrying(path, O_WRONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
            made = fd >= 0;
        }
    }
    if (created) {
        *created = made;
    }
    return fd;
}

bool empty_output_file(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return true; // a device or a FIFO has nothing to empty
    }
    // Nothing to empty in a new output, nor space held beyond its end; and on
    // ext4 a truncate to zero costs a flush of the data written next, at close.
    if (info.st_size == 0 && info.st_blocks == 0) {
        return true;
    }
    return retrying([fd] { return ftruncate(fd, 0); }) == 0;
}

bool fit_output_file(int fd, uint64_t size) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        return true;
    }
    const auto length = static_cast<uint64_t>(info.st_size);
    // Blocks of the file's own length, and room for the file system's indexes.
    const uint64_t block = info.st_blksize > 0 ? static_cast<uint64_t>(info.st_blksize) : 4096;
    const uint64_t own = (length + block - 1) / block * block + (uint64_t{64} << 10);
    if (length <= size && static_cast<uint64_t>(info.st_blocks) * 512 <= own) {
        return true;
    }
    const auto cut = static_cast<off_t>(std::min(length, size));
    return retrying([fd, cut] { return ftruncate(fd, cut); }) == 0;
}

bool reserve_output_space(int fd, uint64_t from, uint64_t size) {
    if (from >= size) {
        return true;
    }
#ifdef __linux__
    // Mode 0 sets the length too, so no block is ever held past the end.
    const int result = retrying([fd, from, size] {
        return fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(size - from));
    });
    if (result == 0) {
        return true;
    }
    if (is_out_of_space(errno)) {
        return false;
    }
    // Any other failure (a file-size limit, say) leaves the space and the
    // length to the write, which reports its error.
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return true;
    }
#endif
    // Where the file system cannot reserve (FAT through FUSE, exFAT), what it
    // has free says whether the growth can fit. One that counts no blocks at
    // all (ramfs) sets no limit.
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0 || info.f_blocks == 0 ||
        static_cast<uint64_t>(info.f_bavail) * info.f_frsize >= size - from) {
        return true;
    }
    errno = ENOSPC;
    return false;
}

uint64_t space_available(int fd) {
    struct statvfs info {};
    if (fstatvfs(fd, &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

bool is_out_of_space(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool seek_to(int fd, uint64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

long read_some(int fd, void* buffer, size_t size) {
    return static_cast<long>(
        retrying([=] { return read(fd, buffer, std::min(size, max_transfer_chunk)); }));
}

long write_some(int fd, const void* buffer, size_t size) {
    return static_cast<long>(
        retrying([=] { return write(fd, buffer, std::min(size, max_transfer_chunk)); }));
}

bool close_file(int fd) {
    // POSIX leaves the descriptor's state unspecified after EINTR; on Linux it is
    // closed already, so retrying could close an unrelated descriptor.
    return close(fd) == 0 || errno == EINTR;
}

namespace {

file_identity identity_of(const struct stat& info) {
    file_identity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.file = static_cast<uint64_t>(info.st_ino);
    identity.regular = S_ISREG(info.st_mode);
    identity.size = static_cast<uint64_t>(info.st_size);
    identity.held = static_cast<uint64_t>(info.st_blocks) * 512;
    identity.links = static_cast<uint64_t>(info.st_nlink);
    identity.symbolic_link = S_ISLNK(info.st_mode);
    return identity;
}

} // namespace

file_identity identify_file(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? identity_of(info) : file_identity{};
}

bool same_file(int fd, int other_fd) {
    struct stat a {
    }, b{};
    return fstat(fd, &a) == 0 && fstat(other_fd, &b) == 0 &&
           same_identity(identity_of(a), identity_of(b));
}

name_step identify_name(const std::string& path, bool follow_links, file_identity& identity,
                        int& error) {
    struct stat info {};
    if ((follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        if (errno == ENOENT) {
            return name_step::not_the_file;
        }
        error = errno;
        return name_step::failed;
    }
    identity = identity_of(info);
    return name_step::done;
}

int open_to_empty(const std::string& path, bool& missing) {
    const int fd = open_retrying(path, O_WRONLY | O_NONBLOCK);
    // ENXIO: a FIFO that no one reads, or a device that is not there; neither
    // is the regular file written.
    missing = fd < 0 && (errno == ENOENT || errno == ENXIO);
    return fd;
}

name_step remove_name(const std::string& path, const file_identity&, int& error) {
    if (unlink(path.c_str()) != 0) {
        error = errno;
        return name_step::failed;
    }
    return name_step::done;
}
