// Runs a command once and prints its wall time and peak resident memory:
//   raw15tga_run_measured COMMAND [ARG...]  ->  "<nanoseconds> <peak RSS bytes>"
// A high-water mark taken at exec includes the memory of the process that
// forked, so a large launcher (a Python interpreter) would inflate it; this
// small one adds under 2 MiB. The command runs in a new session with no
// controlling terminal, standard input and output on /dev/null.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: raw15tga_run_measured COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        std::perror("raw15tga_run_measured");
        return 1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%lld %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                static_cast<long long>(usage.ru_maxrss) * 1024);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
