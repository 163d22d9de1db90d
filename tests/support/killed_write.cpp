// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that a run
// is killed in the middle of writing its pixels, as by a user or the system:
// the first write() of RAW15TGA_KILL_WRITE_FROM bytes or more moves half of its
// bytes to the file and then the process is killed by SIGKILL, which nothing
// can catch. Smaller writes, and every write without the variable, go through.
#include <cstdlib>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
    const char* from = getenv("RAW15TGA_KILL_WRITE_FROM");
    if (from != nullptr && size >= strtoull(from, nullptr, 10)) {
        syscall(SYS_write, fd, buffer, size / 2);
        kill(getpid(), SIGKILL);
    }
    return syscall(SYS_write, fd, buffer, size);
}
