// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that closing
// the output reports an error, as NFS or a quota can when the data never
// reached the disk: every close() of a descriptor open to the file named by
// RAW15TGA_FAILING_CLOSE closes it and then fails with EIO. Every other
// descriptor closes as usual. On loading, the library creates the file named
// by RAW15TGA_PRELOAD_SEEN, which shows that it is in effect (it is not, for a
// static tool).
#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((constructor)) void mark_in_effect() {
    if (const char* seen = getenv("RAW15TGA_PRELOAD_SEEN")) {
        const int fd = open(seen, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            syscall(SYS_close, fd);
        }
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
