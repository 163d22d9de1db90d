#include "support/child_process.h"
#include "support/child_process_hooks.h"
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// An environment variable that is set but empty counts as unset, so the built-in path is used.
const char* tool_path() {
    const char* chosen = std::getenv("RAW15TGA_TOOL");
    return chosen && *chosen ? chosen : RAW15TGA_TOOL_PATH;
}
const char* sample_path() {
    return RAW15TGA_SAMPLE_PATH;
}

namespace {

using clock_type = std::chrono::steady_clock;

// Rounds down to whole milliseconds and stops at 0, because poll takes a negative timeout as "wait
// forever". With 0.9 ms left the result is already 0.
int remaining_ms(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Splits the variable at spaces, with no quoting: "a  b" gives "a" and "b", since empty words are
// dropped. The list is built once and lives as long as the process, so make_argv can hand out
// pointers into it.
const std::vector<std::string>& wrapper() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> split;
        const char* value = std::getenv("RAW15TGA_TOOL_WRAPPER");
        std::string word;
        for (const char* c = value ? value : "";; ++c) {
            // The terminating zero also ends a word, so the last one is stored before the loop
            // stops.
            if (*c == ' ' || *c == '\0') {
                if (!word.empty()) {
                    split.push_back(word);
                }
                word.clear();
                if (*c == '\0') {
                    break;
                }
            } else {
                word.push_back(*c);
            }
        }
        return split;
    }();
    return words;
}

std::vector<char*> make_argv(const std::vector<std::string>& args,
                             const std::vector<std::string>& before_tool = {}) {
    std::vector<char*> argv;
    for (const auto& word : before_tool) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    for (const auto& word : wrapper()) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(const_cast<char*>(tool_path()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// In a child about to start the tool: closes every descriptor above 2 that it
// inherited from the test runner, but `keep`, so that the tool starts with
// only what a shell would give it.
void close_inherited(int keep_a = -1, int keep_b = -1) {
    const long limit = sysconf(_SC_OPEN_MAX);
    // An unknown or very large limit falls back to 1024, which keeps the loop short: a limit of
    // 1048576 means that 3 to 1023 are closed.
    for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 1024); ++fd) {
        if (fd != keep_a && fd != keep_b) {
            close(fd);
        }
    }
}

// Waits for `pid` until the deadline, then kills it.
bool reap(pid_t pid, clock_type::time_point deadline, int& wait_status) {
    // waitpid has no timeout of its own, so the child is polled every 2 ms. The status is checked
    // before the clock, so a child that has already ended counts as reaped even when the deadline
    // has passed.
    for (;;) {
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) {
            return true;
        }
        if (done < 0 && errno != EINTR) {
            return false;
        }
        if (clock_type::now() >= deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait collects the killed child and leaves
            // no zombie. The result is still false, which callers take as a timeout.
            waitpid(pid, &wait_status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

bool tool_is_wrapped() {
    return !wrapper().empty();
}

// A wrapper counts as instrumentation as well, but a variable holding only spaces gives no words
// and so does not.
bool tool_is_instrumented() {
    return RAW15TGA_SANITIZED || !wrapper().empty();
}

run_result run_tool(const run_options& options) {
    return run_tool_with(options, start_hooks{});
}

run_result run_tool_with(const run_options& options, const start_hooks& hooks) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        std::abort();
    }
    const auto argv = make_argv(options.args, hooks.before_tool);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        if (options.file_mask) {
            umask(*options.file_mask);
        }
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{value, value};
            setrlimit(resource, &limit);
        }
        // As a shell starts a program: whatever this test runner ignores, the
        // tool gets the default actions (a file-size limit kills by default).
        for (int number : {SIGXFSZ, SIGPIPE, SIGINT, SIGQUIT}) {
            signal(number, SIG_DFL);
        }
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.stdin_nonblocking) {
            fcntl(in_pipe[0], F_SETFL, fcntl(in_pipe[0], F_GETFL) | O_NONBLOCK);
        }
        if (options.stdin_fd >= 0) {
            dup2(options.stdin_fd, 0);
        } else if (options.input) {
            dup2(in_pipe[0], 0);
        } else {
            const int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (options.stdin_fd > 2) {
            close(options.stdin_fd);
        }
        close_inherited();
        if (options.stdin_closed) {
            close(0);
        }
        if (hooks.in_child) {
            hooks.in_child();
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);

    const auto deadline = clock_type::now() + std::chrono::milliseconds(options.timeout_ms);
    run_result result;
    std::string input = options.input.value_or("");
    size_t input_done = 0;
    int in_fd = in_pipe[1];
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    bool holding_input = options.input_after_output.has_value();
    std::optional<clock_type::time_point> input_from;
    if (input.empty() && !holding_input) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    int wait_status = 0;
    bool reaped = false;
    // A traced child stops at each system call until it is let go: its stops
    // are seen to between reads. (Once its output has closed it is ending, and
    // stops no more.)
    const bool traced = static_cast<bool>(hooks.on_stop);
    while ((out_fd >= 0 || err_fd >= 0) && remaining_ms(deadline) > 0) {
        while (traced && !reaped) {
            const pid_t done = waitpid(pid, &wait_status, WNOHANG);
            if (done != pid) {
                break;
            }
            if (WIFSTOPPED(wait_status)) {
                hooks.on_stop(pid, wait_status);
            } else {
                reaped = true;
            }
        }
        if (holding_input && !input_from &&
            result.out.find(*options.input_after_output) != std::string::npos) {
            input_from = clock_type::now() + std::chrono::milliseconds(options.input_delay_ms);
            result.output_before_input = true;
        }
        if (holding_input && input_from && clock_type::now() >= *input_from) {
            holding_input = false;
            if (input.empty()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        pollfd fds[3] = {
            {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {holding_input ? -1 : in_fd, POLLOUT, 0}};
        int wait_ms = remaining_ms(deadline);
        if (holding_input && input_from) {
            wait_ms = std::min(wait_ms, std::max(remaining_ms(*input_from), 1));
        }
        timespec wait_time{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        if (traced && !reaped) {
            wait_time = {0, 200000}; // the child may stop again at once
        }
        if (ppoll(fds, 3, &wait_time, nullptr) < 0 && errno != EINTR) {
            break;
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out_fd : err_fd;
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(in_fd, input.data() + input_done, input.size() - input_done);
            if (put > 0) {
                input_done += static_cast<size_t>(put);
            }
            if (put < 0 || input_done == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (!reaped) {
        reaped = reap(pid, deadline, wait_status);
    }
    result.timed_out = !reaped;
    result.exited = reaped && WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : -1;
    result.signal = reaped && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    result.core_dumped = reaped && WIFSIGNALED(wait_status) && WCOREDUMP(wait_status);
    return result;
}

namespace {

std::string describe_end(bool exited, int status, int signal, bool core_dumped, bool timed_out) {
    // Tested first, because a child killed at its deadline has no end of its own to report.
    if (timed_out) {
        return "timed out and killed by the harness";
    }
    if (exited) {
        return "exit status " + std::to_string(status);
    }
    if (signal != 0) {
        // Null for a number with no known name. Signal 6 with a core gives "killed by signal 6
        // (ABRT), core dumped".
        const char* name = sigabbrev_np(signal);
        return "killed by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")" +
               (core_dumped ? ", core dumped" : "");
    }
    return "ended in no known way";
}

// Splits a raw wait status into its parts: an exit with 3 gives exited, status 3 and signal 0.
// Timeouts are not encoded in it, so wait_for_end sets that field itself.
child_end end_from_status(int wait_status) {
    child_end end;
    end.exited = WIFEXITED(wait_status);
    end.status = end.exited ? WEXITSTATUS(wait_status) : -1;
    end.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    end.core_dumped = WIFSIGNALED(wait_status) && WCOREDUMP(wait_status);
    return end;
}

} // namespace

std::string how_it_ended(const run_result& result) {
    return describe_end(result.exited, result.status, result.signal, result.core_dumped,
                        result.timed_out);
}

std::string how_it_ended(const child_end& end) {
    return describe_end(end.exited, end.status, end.signal, end.core_dumped, end.timed_out);
}

pty_child::pty_child(pty_child&& other) noexcept
    : pid(other.pid), tool_pid(other.tool_pid), master(other.master), slave(other.slave),
      input_pipe(other.input_pipe), output_pipe(other.output_pipe), error_pipe(other.error_pipe),
      job_control(other.job_control), job_report(other.job_report), output(std::move(other.output)),
      piped_output(std::move(other.piped_output)), piped_errors(std::move(other.piped_errors)),
      settings_at_start(other.settings_at_start) {
    other.pid = other.tool_pid = -1;
    other.master = other.slave = other.input_pipe = other.output_pipe = other.error_pipe = -1;
    other.job_control = other.job_report = -1;
}

pty_child& pty_child::operator=(pty_child&& other) noexcept {
    if (this != &other) {
        close_pty(*this);
        pid = other.pid;
        tool_pid = other.tool_pid;
        master = other.master;
        slave = other.slave;
        input_pipe = other.input_pipe;
        output_pipe = other.output_pipe;
        error_pipe = other.error_pipe;
        job_control = other.job_control;
        job_report = other.job_report;
        output = std::move(other.output);
        piped_output = std::move(other.piped_output);
        piped_errors = std::move(other.piped_errors);
        settings_at_start = other.settings_at_start;
        other.pid = other.tool_pid = -1;
        other.master = other.slave = other.input_pipe = other.output_pipe = other.error_pipe = -1;
        other.job_control = other.job_report = -1;
    }
    return *this;
}

pty_child::~pty_child() {
    close_pty(*this);
}

namespace {

// The job's parent, standing in for a shell: the tool runs in a process group
// of its own, in the foreground unless `background`. It reports the tool's pid,
// then answers each command ('f': give the terminal to the job, 'b': take it
// back) with the command's byte, and at last the tool's wait status.
[[noreturn]] void run_as_job(char* const* argv, int slave, int report_fd, int control_fd,
                             bool background) {
    // Handing the terminal over from the background; the tool gets SIGTTOU as
    // it was given to the job (ignored when the test asks for that).
    const auto tool_sigttou = signal(SIGTTOU, SIG_IGN);
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        if (!background) {
            tcsetpgrp(slave, getpid());
        }
        signal(SIGTTOU, tool_sigttou);
        close(report_fd);
        close(control_fd);
        execvp(argv[0], argv);
        _exit(127);
    }
    setpgid(tool, tool);
    if (!background) {
        tcsetpgrp(slave, tool);
    }
    const ssize_t reported = write(report_fd, &tool, sizeof tool);
    if (tool < 0 || reported != static_cast<ssize_t>(sizeof tool)) {
        _exit(125);
    }
    for (;;) {
        int wait_status = 0;
        const pid_t done = waitpid(tool, &wait_status, WNOHANG);
        if (done == tool) {
            const ssize_t put = write(report_fd, &wait_status, sizeof wait_status);
            _exit(put == static_cast<ssize_t>(sizeof wait_status) ? 0 : 125);
        }
        pollfd ready{control_fd, POLLIN, 0};
        if (poll(&ready, 1, 2) == 1) {
            char command = 0;
            if (read(control_fd, &command, 1) == 1) {
                tcsetpgrp(slave, command == 'f' ? tool : getpgrp());
                if (write(report_fd, &command, 1) != 1) {
                    _exit(125);
                }
            } else {
                control_fd = -1; // no more commands: poll only sleeps now
            }
        }
    }
}

} // namespace

pty_child start_on_pty(const pty_options& options) {
    pty_child child;
    child.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (child.master < 0 || grantpt(child.master) != 0 || unlockpt(child.master) != 0) {
        std::abort();
    }
    child.slave = open(ptsname(child.master), O_RDWR | O_NOCTTY);
    if (child.slave < 0) {
        std::abort();
    }
    if (options.input_flags != 0) {
        termios settings{};
        tcgetattr(child.slave, &settings);
        settings.c_iflag |= options.input_flags;
        tcsetattr(child.slave, TCSANOW, &settings);
    }
    if (options.adjust_settings != nullptr) {
        termios settings{};
        tcgetattr(child.slave, &settings);
        options.adjust_settings(settings);
        tcsetattr(child.slave, TCSANOW, &settings);
    }
    if (tcgetattr(child.slave, &child.settings_at_start) != 0) {
        std::abort();
    }
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int report[2] = {-1, -1}, control[2] = {-1, -1};
    if ((options.stdin_pipe && pipe(in_pipe) != 0) ||
        (options.stdout_pipe && pipe(out_pipe) != 0) ||
        (options.stderr_pipe && pipe(err_pipe) != 0) ||
        (options.as_job && (pipe(report) != 0 || pipe(control) != 0))) {
        std::abort();
    }
    const auto argv = make_argv(options.args);
    child.pid = fork();
    if (child.pid == 0) {
        setsid();
        ioctl(child.slave, TIOCSCTTY, 0);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(126);
        }
        // As a shell starts a program: the default action for every signal
        // but those the test asks to be ignored, nothing blocked.
        for (int number = 1; number < NSIG; ++number) {
            signal(number, SIG_DFL);
        }
        for (int number : options.ignored_signals) {
            signal(number, SIG_IGN);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (options.core_limit) {
            const rlimit limit{*options.core_limit, *options.core_limit};
            setrlimit(RLIMIT_CORE, &limit);
        }
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        dup2(options.stdin_pipe ? in_pipe[0] : child.slave, 0);
        dup2(options.stdout_pipe ? out_pipe[1] : child.slave, 1);
        dup2(options.stderr_pipe ? err_pipe[1] : child.slave, 2);
        if (options.stdin_nonblocking) {
            fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        }
        for (int fd : {child.master, child.slave, in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1],
                       err_pipe[0], err_pipe[1], report[0], control[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        close_inherited(report[1], control[0]);
        if (options.stdin_closed) {
            close(0);
        }
        if (options.as_job) {
            run_as_job(argv.data(), 2, report[1], control[0], options.job_in_background);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    child.tool_pid = child.pid;
    if (options.stdin_pipe) {
        close(in_pipe[0]);
        child.input_pipe = in_pipe[1];
    }
    if (options.stdout_pipe) {
        close(out_pipe[1]);
        child.output_pipe = out_pipe[0];
    }
    if (options.stderr_pipe) {
        close(err_pipe[1]);
        child.error_pipe = err_pipe[0];
    }
    if (options.as_job) {
        close(report[1]);
        close(control[0]);
        child.job_report = report[0];
        child.job_control = control[1];
        pid_t tool = -1;
        pollfd ready{report[0], POLLIN, 0};
        if (poll(&ready, 1, 10000) == 1 &&
            read(report[0], &tool, sizeof tool) == static_cast<ssize_t>(sizeof tool)) {
            child.tool_pid = tool;
        }
    }
    return child;
}

pty_child start_on_pty(const std::vector<std::string>& args, const std::string& directory,
                       bool stdin_pipe) {
    pty_options options;
    options.args = args;
    options.directory = directory;
    options.stdin_pipe = stdin_pipe;
    return start_on_pty(options);
}

// Searches all the text gathered so far and removes none, so a text split over two reads is found
// and one seen earlier succeeds at once. A timeout, end of file or read error gives false.
bool read_pipe_until(pty_child& child, const std::string& text, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (child.piped_output.find(text) == std::string::npos) {
        pollfd ready{child.output_pipe, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(child.output_pipe, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        child.piped_output.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool read_errors_to_end(pty_child& child, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd ready{child.error_pipe, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(child.error_pipe, buffer, sizeof buffer);
        if (got <= 0) {
            return got == 0;
        }
        child.piped_errors.append(buffer, static_cast<size_t>(got));
    }
}

bool wait_until_stopped(const pty_child& child, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    // Read from /proc because in a job the tool is a grandchild, and waitpid reports only direct
    // children.
    const std::string stat_path = "/proc/" + std::to_string(child.tool_pid) + "/stat";
    while (clock_type::now() < deadline) {
        std::string stat;
        if (FILE* file = std::fopen(stat_path.c_str(), "r")) {
            char buffer[512];
            const size_t got = std::fread(buffer, 1, sizeof buffer, file);
            std::fclose(file);
            stat.assign(buffer, got);
        }
        // "pid (name) S ...": the state follows the parenthesised name.
        const size_t name_end = stat.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            stat[name_end + 2] == 'T') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The terminal's counterpart of read_pipe_until, with the same search over everything in `output`.
bool read_until(pty_child& child, const std::string& text, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (child.output.find(text) == std::string::npos) {
        pollfd ready{child.master, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(child.master, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        child.output.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Collects whatever arrives in the given time. A quiet terminal does not end it early, and output
// already waiting at the deadline is still read, because poll with 0 reports it.
void drain_output(pty_child& child, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd ready{child.master, POLLIN, 0};
        if (poll(&ready, 1, remaining_ms(deadline)) <= 0) {
            return;
        }
        char buffer[4096];
        const ssize_t got = read(child.master, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        child.output.append(buffer, static_cast<size_t>(got));
    }
}

bool wait_for_raw_mode(const pty_child& child, int timeout_ms) {
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (clock_type::now() < deadline) {
        termios now{};
        // Both sides share one set of terminal settings, so the parent's slave descriptor shows
        // the tool's switch out of line mode.
        if (tcgetattr(child.slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Bytes written to the master arrive as typed input, and the terminal's current mode applies to
// them. In line mode they are held until a line is complete, so wait_for_raw_mode usually comes
// first.
void send_keys(const pty_child& child, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(child.master, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<size_t>(put);
    }
}

// Gives -1 for a timeout and for a death by signal alike. Use wait_for_end to tell them apart.
int wait_for_exit(pty_child& child, int timeout_ms) {
    const child_end end = wait_for_end(child, timeout_ms);
    return end.exited ? end.status : -1;
}

child_end wait_for_end(pty_child& child, int timeout_ms) {
    int wait_status = 0;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    const bool reaped = reap(child.pid, deadline, wait_status);
    // In a job, reap has killed only the parent in between, so the tool needs a kill of its own.
    if (!reaped && child.tool_pid > 0 && child.tool_pid != child.pid) {
        kill(child.tool_pid, SIGKILL);
    }
    // Forgetting the pids keeps close_pty from signalling a number that the system may have given
    // to another process.
    child.pid = -1;
    child.tool_pid = -1; // gone with it, or reaped by it
    if (!reaped) {
        child_end end;
        end.timed_out = true;
        return end;
    }
    if (child.job_report >= 0) {
        // The job's parent has passed the tool's own wait status on.
        int tool_status = 0;
        // The bytes stay in the pipe after their writer has exited. If the tool exits with 3, its
        // parent exits with 0 and the 3 comes from tool_status.
        const bool passed = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0 &&
                            read(child.job_report, &tool_status, sizeof tool_status) ==
                                static_cast<ssize_t>(sizeof tool_status);
        if (!passed) {
            return child_end{}; // the job's parent failed: no known end
        }
        wait_status = tool_status;
    }
    return end_from_status(wait_status);
}

namespace {

// Sends one command and waits up to 10 seconds for the same byte to come back. False also covers a
// session without a job.
bool command_job(pty_child& child, char command) {
    if (child.job_control < 0 || write(child.job_control, &command, 1) != 1) {
        return false;
    }
    pollfd ready{child.job_report, POLLIN, 0};
    char answer = 0;
    return poll(&ready, 1, 10000) == 1 && read(child.job_report, &answer, 1) == 1 &&
           answer == command;
}

} // namespace

bool give_terminal_to_job(pty_child& child) {
    return command_job(child, 'f');
}
bool take_terminal_from_job(pty_child& child) {
    return command_job(child, 'b');
}

termios terminal_settings(const pty_child& child) {
    termios now{};
    tcgetattr(child.slave, &now);
    return now;
}

bool still_running_after(const pty_child& child, int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped later, so wait_for_end still gets its status.
    // With WNOHANG, si_pid stays 0 while the child runs. In a job this watches the tool's parent,
    // which ends after it.
    return waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

std::string unread_terminal_input(const pty_child& child) {
    termios raw{};
    tcgetattr(child.slave, &raw);
    // In line mode a read would give only complete lines. With VMIN and VTIME at 0 it returns at
    // once, with 0 when nothing is left. The terminal keeps these settings, so take
    // terminal_settings before this call.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // TCSANOW keeps the unread input, which TCSAFLUSH would throw away.
    tcsetattr(child.slave, TCSANOW, &raw);
    std::string pending;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(child.slave, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<size_t>(got));
    }
    return pending;
}

void close_pty(pty_child& child) {
    if (child.tool_pid > 0 && child.tool_pid != child.pid) {
        kill(child.tool_pid, SIGKILL); // a grandchild: reaped by its parent
    }
    child.tool_pid = -1;
    if (child.pid > 0) {
        kill(child.pid, SIGKILL);
        int wait_status = 0;
        waitpid(child.pid, &wait_status, 0);
        child.pid = -1;
    }
    for (int* fd : {&child.master, &child.slave, &child.input_pipe, &child.output_pipe,
                    &child.error_pipe, &child.job_control, &child.job_report}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// Compares the flags and control characters one by one, because the whole structure may hold
// padding. Line speeds held outside these fields are not compared.
bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::optional<run_result> run_as_ordinary_user(const run_options& options, std::string& skipped) {
    if (geteuid() != 0) {
        return run_tool(options);
    }
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody ? nobody->pw_uid : 65534;
    const gid_t gid = nobody ? nobody->pw_gid : 65534;
    int channel[2];
    if (pipe(channel) != 0) {
        skipped = "no pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0) {
            _exit(77);
        }
        if (access(tool_path(), X_OK) != 0) {
            _exit(78);
        }
        const run_result result = run_tool(options);
        char head[128];
        const int length =
            std::snprintf(head, sizeof head, "%d %d %d %d %d %zu %zu\n", result.exited,
                          result.status, result.timed_out, result.signal, result.core_dumped,
                          result.out.size(), result.err.size());
        const std::string text =
            std::string(head, static_cast<size_t>(length)) + result.out + result.err;
        for (size_t put = 0; put < text.size();) {
            const ssize_t moved = write(channel[1], text.data() + put, text.size() - put);
            if (moved <= 0) {
                _exit(1);
            }
            put += static_cast<size_t>(moved);
        }
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        skipped = "cannot become the user nobody";
        return {};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 78) {
        skipped = "the user nobody cannot run the tool at " + std::string(tool_path());
        return {};
    }
    run_result result;
    int exited = 0, timed_out = 0, core_dumped = 0;
    size_t out_size = 0, err_size = 0;
    int used = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%d %d %d %d %d %zu %zu\n%n", &exited, &result.status, &timed_out,
                    &result.signal, &core_dumped, &out_size, &err_size, &used) != 7 ||
        text.size() != static_cast<size_t>(used) + out_size + err_size) {
        skipped = "the run as nobody gave no report";
        return {};
    }
    result.exited = exited != 0;
    result.timed_out = timed_out != 0;
    result.core_dumped = core_dumped != 0;
    result.out = text.substr(static_cast<size_t>(used), out_size);
    result.err = text.substr(static_cast<size_t>(used) + out_size);
    return result;
}

std::pair<run_result, std::string>
run_with_allocations_failing(run_options options, const std::string& library, unsigned long from) {
    const std::string count_path = options.directory + ".count";
    options.environment.push_back({"LD_PRELOAD", library});
    options.environment.push_back({"RAW15TGA_FAIL_FROM", std::to_string(from)});
    options.environment.push_back({"RAW15TGA_ALLOCATION_COUNT", count_path});
    const run_result result = run_tool(options);
    std::string report;
    std::error_code error;
    if (std::filesystem::exists(count_path, error)) {
        report = read_file(count_path);
        std::filesystem::remove(count_path, error);
    }
    return {result, report};
}
