// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that one
// read of the source fails once, as a network file system or a disk can make a
// read fail and the next one succeed: read() number RAW15TGA_FAILING_READ (1 is
// the first) of a descriptor open to the file named by
// RAW15TGA_FAILING_READ_PATH fails with EIO, reading nothing. Every other read
// goes through, the later ones of that file too. The file named by
// RAW15TGA_PRELOAD_SEEN is created when the read fails, which also shows that
// the library was in effect (it is not, for a static tool).
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

unsigned long reads_of_the_file = 0;

bool is_the_file(int fd, const char* path) {
    struct stat open_file {
    }, named{};
    return path != nullptr && fstat(fd, &open_file) == 0 && stat(path, &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    const char* failing = getenv("RAW15TGA_FAILING_READ");
    if (failing != nullptr && is_the_file(fd, getenv("RAW15TGA_FAILING_READ_PATH")) &&
        ++reads_of_the_file == strtoul(failing, nullptr, 10)) {
        if (const char* seen = getenv("RAW15TGA_PRELOAD_SEEN")) {
            const int made = open(seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (made >= 0) {
                close(made);
            }
        }
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buffer, size);
}
