// Raw byte-stream file access shared by the driver, the reader and the writer.
//
// Files are plain descriptors, opened in binary mode. A block is moved with one
// logical request: the helpers loop over partial transfers and interrupted calls,
// because a single system call moves at most about 2 GiB on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Opens an existing file for reading. Returns -1 when it cannot be opened or is a
// directory (POSIX lets a directory be opened, but it holds no image).
int open_source_file(const std::string& path);

// Creates or truncates a file for writing, with the default permissions of a new
// ordinary file (read and write for everyone, narrowed by the umask). Returns -1
// and leaves errno set on failure.
int create_output_file(const std::string& path);

// Moves the position to `offset` bytes from the start. A stream that cannot be
// positioned (a pipe) is read forward instead. Returns the position reached;
// `error` is as for read_fully.
uint64_t skip_to(int fd, uint64_t offset, int& error);

// Reads up to `size` bytes, stopping only at end of file or on an error.
// Returns the number of bytes delivered; `error` is 0 at the end of the file
// and the system's error number when reading failed.
size_t read_fully(int fd, void* buffer, size_t size, int& error);

// Writes all `size` bytes. Returns false, with errno set, on an error; a write
// that makes no progress counts as an error.
bool write_fully(int fd, const void* buffer, size_t size);

// Closes the descriptor. Returns false, with errno set, when closing reports an
// error (for an output file that can mean data that never reached the disk).
bool close_file(int fd);

// Whether the descriptor refers to an ordinary file (the only kind of output the
// tool may remove after a failed write).
bool is_regular_file(int fd);

// Removes a file, keeping the caller's errno.
void remove_file(const std::string& path);
