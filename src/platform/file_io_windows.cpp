// File access on Windows: files are opened through the wide API, so that names
// keep every character, and used through the C runtime's descriptors. Paths
// past the classic 260-character limit take the extended-length form.
#include "file_io.h"

#include "file_io_windows.h"
#include "file_names.h"
#include "windows_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

int errno_from(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: // no file can have the name
        return ENOENT;
    case ERROR_DIRECTORY: // a part of the path that must be a directory is not one
        return ENOTDIR;
    case ERROR_NOT_READY: // a drive without its medium
        return ENXIO;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EINVAL;
    }
}

namespace {

// The wide name for `path`, or false when the path holds a NUL: the system
// would take the name only up to it, so another file than the one named.
bool system_name(const std::string& path, std::wstring& name) {
    if (holds_nul(path)) {
        return false;
    }
    name = system_path(path);
    return true;
}

// A descriptor that owns `handle`; -1 with errno set when none is left.
int descriptor_for(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// A file on a disk that is not a directory; `info` identifies it.
bool is_regular_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool same_id(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The identity of the file that `handle` is open to.
file_identity identity_of(HANDLE handle) {
    file_identity identity;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info)) {
        identity.device = info.dwVolumeSerialNumber;
        identity.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        identity.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        identity.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        FILE_STANDARD_INFO standard{};
        identity.held =
            GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)
                ? static_cast<uint64_t>(standard.AllocationSize.QuadPart)
                : identity.size;
        identity.links = info.nNumberOfLinks;
        identity.symbolic_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
    return identity;
}

bool is_missing_name(DWORD failure) {
    return failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND;
}

// The file goes when its last handle closes; the name goes with it.
bool mark_for_deletion(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

} // namespace

size_t longest_openable_path() {
    // 32767 UTF-16 units, each made of at most 3 bytes of UTF-8 or of the ANSI
    // code page.
    return 32767 * 3;
}

int open_source_file(const std::string& path) {
    std::wstring name;
    if (!system_name(path, name)) {
        errno = EINVAL;
        return -1;
    }
    // Shared for every use: the source is not locked against others, and the
    // output still opens when it is the source under another name. A device
    // name (CON, COM1, NUL, and "nul.raw" where the system maps it to NUL)
    // opens the device, which is read like a file, as /dev/zero is on POSIX.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Refused because it is a directory, which the system says as "access denied".
        const DWORD attributes = GetFileAttributesW(name.c_str());
        errno = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? EISDIR
                    : errno_from(error);
        return -1;
    }
    // Defensive: without FILE_FLAG_BACKUP_SEMANTICS Windows refuses to open a
    // directory at all, but a file system or redirector that does not keep to
    // that (a network share, a compatibility layer such as Wine) would hand
    // back a handle that reads nothing, and the tool would write an empty
    // image. A directory is no source, whoever lets it open.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        errno = EISDIR;
        return -1;
    }
    return descriptor_for(handle, _O_RDONLY);
}

int open_output_file(const std::string& path, bool* created) {
    if (created) {
        *created = false;
    }
    std::wstring name;
    if (!system_name(path, name)) {
        errno = ENOENT;
        return -1;
    }
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_from(GetLastError());
        return -1;
    }
    // OPEN_ALWAYS says so when the file was there already.
    if (created) {
        *created = GetLastError() != ERROR_ALREADY_EXISTS;
    }
    return descriptor_for(handle, _O_WRONLY);
}

bool same_file(int fd, int other_fd) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return GetFileInformationByHandle(handle_of(fd), &a) &&
           GetFileInformationByHandle(handle_of(other_fd), &b) && same_id(a, b);
}

bool empty_output_file(int fd) {
    const HANDLE handle = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!is_regular_file(handle, info)) {
        return true;
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        errno = errno_from(GetLastError());
        return false;
    }
    return true;
}

bool fit_output_file(int fd, uint64_t size) {
    const HANDLE handle = handle_of(fd);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!is_regular_file(handle, info)) {
        return true;
    }
    const uint64_t length = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (length <= size) {
        return true;
    }
    LARGE_INTEGER cut{}, here{}, zero{};
    cut.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT) ||
        !SetFilePointerEx(handle, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
        !SetFilePointerEx(handle, here, nullptr, FILE_BEGIN)) {
        errno = errno_from(GetLastError());
        return false;
    }
    return true;
}

// The space and the length are found by the write: a disk too full is
// reported as a failed write.
bool reserve_output_space(int, uint64_t, uint64_t) {
    return true;
}

// Not asked: emptying an existing output to make room is then tried only when
// the file itself holds the room.
uint64_t space_available(int) {
    return 0;
}

bool is_out_of_space(int error) {
    return error == ENOSPC;
}

bool seek_to(int fd, uint64_t offset) {
    return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET) >= 0;
}

long read_some(int fd, void* buffer, size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(std::min(size, max_transfer_chunk)));
}

long write_some(int fd, const void* buffer, size_t size) {
    return _write(fd, buffer, static_cast<unsigned>(std::min(size, max_transfer_chunk)));
}

bool close_file(int fd) {
    return _close(fd) == 0;
}

file_identity identify_file(int fd) {
    return identity_of(handle_of(fd));
}

name_step identify_name(const std::string& path, bool follow_links, file_identity& identity,
                        int& error) {
    // Only the attributes are asked for, which a read-only file gives too.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle = CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        if (is_missing_name(failure)) {
            return name_step::not_the_file;
        }
        error = errno_from(failure);
        return name_step::failed;
    }
    identity = identity_of(handle);
    CloseHandle(handle);
    return name_step::done;
}

int open_to_empty(const std::string& path, bool& missing) {
    missing = false;
    const HANDLE handle = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        missing = is_missing_name(failure);
        errno = errno_from(failure);
        return -1;
    }
    return descriptor_for(handle, _O_WRONLY);
}

name_step remove_name(const std::string& path, const file_identity& written, int& error) {
    // Removed through a handle with the right to delete, once that handle is
    // seen to be open to the file written.
    const HANDLE deleter =
        CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (deleter == INVALID_HANDLE_VALUE) {
        error = errno_from(GetLastError());
        return name_step::failed;
    }
    name_step step = name_step::not_the_file;
    const file_identity named = identity_of(deleter);
    if (named.device == written.device && named.file == written.file) {
        if (mark_for_deletion(deleter)) {
            step = name_step::done;
        } else {
            error = errno_from(GetLastError());
            step = name_step::failed;
        }
    }
    CloseHandle(deleter);
    return step;
}
