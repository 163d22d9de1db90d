// Loaded into the tool with LD_PRELOAD by the end-to-end tests, so that a
// signal handler interrupts the tool's blocking calls, as one that a library or
// the environment it runs in installs can: from the start, a SIGALRM handler
// installed without SA_RESTART runs every 2 ms, and a call it interrupts fails
// with EINTR. At exit the library writes how many times the handler ran to the
// file named by RAW15TGA_PRELOAD_SEEN, which also shows that it was in effect
// (it is not, for a static tool).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t interruptions = 0;

void count_interruption(int) {
    interruptions = interruptions + 1;
}

} // namespace

__attribute__((constructor)) void start_interrupting() {
    struct sigaction action {};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    const itimerval every_2_ms{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every_2_ms, nullptr);
}

__attribute__((destructor)) void report_interruptions() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    const char* seen = getenv("RAW15TGA_PRELOAD_SEEN");
    if (!seen) {
        return;
    }
    char text[32];
    const int length = snprintf(text, sizeof text, "%d", static_cast<int>(interruptions));
    const int fd = open(seen, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t put = write(fd, text, static_cast<size_t>(length));
        static_cast<void>(put);
        close(fd);
    }
}
