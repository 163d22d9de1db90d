// Raw byte-stream file access for the driver, the reader and the writer. One
// implementation per platform: file_io_posix.cpp, file_io_windows.cpp; the
// whole-block loops over them, shared, in file_io.cpp. The image code reaches
// the platform through this header, memory.h (its two large buffers) and
// cpu_features.h (which pixel kernels the processor runs).
//
// Files are plain descriptors, opened in binary mode. Paths are byte strings:
// passed to the system unchanged on POSIX, UTF-8 turned into the system's wide
// characters on Windows. A block is moved with one logical request: the helpers
// loop over partial transfers and interrupted calls, because a single system
// call moves at most about 2 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A name that holds a NUL names no file: the system would take it only up to
// the NUL, so another file than the one named.
inline bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The longest path the platform can open, in bytes. A longer name names no
// file, so the prompt keeps no more of a word than this: a word of any length
// takes no more memory.
size_t longest_openable_path();

// Opens an existing file for reading. Returns -1, with errno set, when it cannot
// be opened or is a directory (EISDIR: POSIX lets a directory be opened, but it
// holds no image).
int open_source_file(const std::string& path);

// Opens the output for writing, creating it with the default permissions of a
// new ordinary file (read and write for everyone, narrowed by the umask) when it
// does not exist. An existing file is not emptied yet: see empty_output_file.
// `created`, when given, says whether this call made the file. Returns -1 and
// leaves errno set on failure.
int open_output_file(const std::string& path, bool* created = nullptr);

// Whether two open descriptors refer to the same file (device and inode, or
// volume and file ID).
bool same_file(int fd, int other_fd);

// Empties an existing regular output before it is rewritten in place, keeping
// its permissions; other kinds of file are left as they are. False, with errno
// set, on failure.
bool empty_output_file(int fd);

// Cuts a regular output longer than `size` bytes to that length, and one
// holding disk past its end (reserved there by another program) to its own
// length, which gives that disk back; a shorter output is left as it is, to be
// written over in place. The position is unchanged. False, with errno set, on
// failure.
bool fit_output_file(int fd, uint64_t size);

// Gives a regular output the length `size`, the space from `from` to `size`
// allocated where the file system can: the blocks its writes then fill, and no
// more. Only the part past what the file already holds is asked for, since a
// file system may refuse to reserve again blocks that a file has. False, with
// errno ENOSPC, only when the file system says the space is not there, so that
// the write cannot succeed either; the length may then have grown part of the
// way. Where allocation is not supported (other file systems), false, with
// ENOSPC, when the file system has less free than the part asked for; else
// true, leaving the length to the writes (always on Windows).
bool reserve_output_space(int fd, uint64_t from, uint64_t size);

// The bytes free to this user on the file system of `fd`, 0 when unknown.
uint64_t space_available(int fd);

// Whether a failure's error number says that the disk, or the user's quota on
// it, is full.
bool is_out_of_space(int error);

// Moves the position to `offset` bytes from the start. False, with the position
// unchanged, when the stream cannot be positioned (a pipe).
bool seek_to(int fd, uint64_t offset);

// One read or write request of at most `size` bytes (the platform may move
// fewer): the count moved, or -1 with errno set. Interrupted calls are retried.
long read_some(int fd, void* buffer, size_t size);
long write_some(int fd, const void* buffer, size_t size);

// The most that one request moves: below Linux's per-call ceiling (0x7ffff000
// bytes) and within the unsigned int that Windows' _read and _write take. A
// smaller `chunk` lets a test take a small block through the same steps as the
// largest images.
constexpr size_t max_transfer_chunk = size_t{1} << 30;

// Reads up to `size` bytes, stopping only at end of file or on an error.
// Returns the number of bytes delivered; `error` is 0 at the end of the file
// and the system's error number when reading failed.
size_t read_fully(int fd, void* buffer, size_t size, int& error, size_t chunk = max_transfer_chunk);

// Writes all `size` bytes. Returns false, with errno set, on an error; a write
// that makes no progress counts as an error.
bool write_fully(int fd, const void* buffer, size_t size, size_t chunk = max_transfer_chunk);

// Closes the descriptor. Returns false, with errno set, when closing reports an
// error.
bool close_file(int fd);

// Which file a descriptor or a name leads to. Recorded for an output before it
// is closed, so that an output whose writing or closing failed can be found
// again by name.
struct file_identity {
    uint64_t device = 0;        // device, or volume serial number
    uint64_t file = 0;          // inode, or file index
    bool regular = false;       // an ordinary file on a disk (not a device, a FIFO...)
    uint64_t size = 0;          // its size in bytes when regular
    uint64_t held = 0;          // the bytes of disk it holds
    uint64_t links = 0;         // its number of (hard) links
    bool symbolic_link = false; // a link itself, looked up without following it
};
file_identity identify_file(int fd);
