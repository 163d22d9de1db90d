// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that closing
// the output reports an error, as NFS or a quota can when the data never
// reached the disk: every close() of a descriptor open to the file named by
// RAW15TGA_FAILING_CLOSE closes it and then fails with EIO. Every other
// descriptor closes as usual. At exit the library writes the descriptors that
// the tool opened and left open to the file named by RAW15TGA_PRELOAD_SEEN,
// which also shows that it was in effect (it is not, for a static tool).
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int fd_limit = 1024;
bool open_at_start[fd_limit]; // inherited descriptors, not the tool's own

} // namespace

__attribute__((constructor)) void note_inherited_descriptors() {
    for (int fd = 0; fd < fd_limit; ++fd) {
        open_at_start[fd] = fcntl(fd, F_GETFD) != -1;
    }
}

__attribute__((destructor)) void report_open_descriptors() {
    const char* seen = getenv("RAW15TGA_PRELOAD_SEEN");
    if (!seen) {
        return;
    }
    char text[4096];
    size_t length = 0;
    for (int fd = 0; fd < fd_limit && length + 8 < sizeof text; ++fd) {
        if (!open_at_start[fd] && fcntl(fd, F_GETFD) != -1) {
            length += static_cast<size_t>(snprintf(text + length, 8, " %d", fd));
        }
    }
    const int fd = open(seen, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t put = write(fd, text, length);
        static_cast<void>(put);
        syscall(SYS_close, fd);
    }
}

extern "C" int close(int fd) {
    const char* failing = getenv("RAW15TGA_FAILING_CLOSE");
    struct stat open_file {
    }, named{};
    const bool fails = failing != nullptr && fstat(fd, &open_file) == 0 &&
                       stat(failing, &named) == 0 && open_file.st_dev == named.st_dev &&
                       open_file.st_ino == named.st_ino;
    const long result = syscall(SYS_close, fd);
    if (result == 0 && fails) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(result);
}
