// File access on Windows, through the C runtime's descriptors.
#include "image/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Within the unsigned int that _read and _write take.
constexpr size_t max_chunk = size_t{1} << 30;

// The handle is only borrowed: the descriptor still owns it, so it is released through _close and
// not by CloseHandle.
HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

int open_source_file(const std::string& path) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        return -1;
    }
    struct _stat64 info {};
    if (_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(fd);
        return -1;
    }
    return fd;
}

int open_output_file(const std::string& path) {
    // Without _O_TRUNC an existing file keeps its contents here, so a caller can compare it with
    // the source through same_file before empty_output_file cuts it.
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

bool same_file(int fd, int other_fd) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    // A file is identified by its volume serial number plus both halves of its 64-bit index; if
    // either query fails, the answer is false.
    return GetFileInformationByHandle(handle_of(fd), &a) &&
           GetFileInformationByHandle(handle_of(other_fd), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool empty_output_file(int fd) {
    if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) {
        return true;
    }
    const errno_t result = _chsize_s(fd, 0);
    if (result != 0) {
        // _chsize_s hands back its error code, which is copied to errno because discard_output
        // reads the reason there.
        errno = result;
        return false;
    }
    return true;
}

uint64_t skip_to(int fd, uint64_t offset, int& error) {
    error = 0;
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0) {
        return offset;
    }
    unsigned char discard[64];
    // Counted from zero, so the fallback is right only for a stream from which nothing has been
    // read. An offset of 100 takes reads of 64 and then 36 bytes.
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

size_t read_fully(int fd, void* buffer, size_t size, int& error) {
    error = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
        // The cap also keeps the count within the signed int that _read returns; a 3 GiB request
        // takes at least three calls.
        const int got =
            _read(fd, bytes + done, static_cast<unsigned>(std::min(size - done, max_chunk)));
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
        const int put =
            _write(fd, bytes + done, static_cast<unsigned>(std::min(size - done, max_chunk)));
        if (put < 0) {
            return false;
        }
        if (put == 0) {
            // A zero return need not set errno, and looping on it might never end.
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool close_file(int fd) {
    return _close(fd) == 0;
}

bool close_output_file(int& fd, int& error) {
    if (close_file(fd)) {
        fd = -1;
        return true;
    }
    error = errno;
    // The descriptor is given up even on failure, so a following discard_output skips the emptying
    // and removes the file by name alone.
    fd = -1;
    return false;
}

discard_outcome discard_output(int fd, const std::string& path, int& error) {
    error = 0;
    if (fd >= 0) {
        if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK) {
            _close(fd);
            return discard_outcome::not_regular;
        }
        if (!empty_output_file(fd)) {
            // Saved before _close can overwrite errno.
            error = errno;
            _close(fd);
            return discard_outcome::failed;
        }
        // Closed before the removal, since Windows normally refuses to delete a file that the C
        // runtime still holds open.
        _close(fd);
    }
    if (std::remove(path.c_str()) != 0) {
        error = errno;
        return discard_outcome::failed;
    }
    return discard_outcome::removed;
}
