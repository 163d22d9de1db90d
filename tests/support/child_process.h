// Starting the built tool as a user would, with a timeout on every child so
// that no test can hang.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#endif

// Path of the tool under test: the one this build made, or the one named by
// RAW15TGA_TOOL (so that the same tests can check a release build).
const char* tool_path();

// The tool is built with sanitizers, or run under a wrapper such as valgrind
// (RAW15TGA_TOOL_WRAPPER, split at spaces): limits on its address space do not
// apply to it then.
bool tool_is_instrumented();

#ifndef _WIN32
// The tool runs under a wrapper (RAW15TGA_TOOL_WRAPPER). Valgrind, for one,
// does not stop a process that re-raises a stop signal at its default action.
bool tool_is_wrapped();
#endif

// Path of the bundled sample image.
const char* sample_path();

// The platform's line end in text written to standard output and error.
#ifdef _WIN32
inline const std::string line_end = "\r\n";
#else
inline const std::string line_end = "\n";
#endif

struct run_options {
    std::vector<std::string> args;    // after the program name
    std::optional<std::string> input; // standard input; /dev/null when absent
#ifndef _WIN32
    // Standard input stays open and empty until this text has appeared on
    // standard output; only then is `input` written and the pipe closed.
    std::optional<std::string> input_after_output;
#endif
    std::string directory; // working directory; the test's own when empty
#ifdef _WIN32
    // When set, standard input is this handle (a file the caller has open),
    // shared with the caller, which can read on from where the tool stopped.
    void* stdin_handle = nullptr;
#endif
#ifndef _WIN32
    std::vector<std::pair<int, rlim_t>> limits;
    std::optional<mode_t> file_mask; // umask for the child
    // Once `input_after_output` has appeared, `input` is held back this much longer.
    int input_delay_ms = 0;
    bool stdin_nonblocking = false; // the pipe handed over with O_NONBLOCK set
    bool stdin_closed = false;      // no descriptor 0 at all, as with `<&-`
    int stdin_fd = -1; // when >= 0, standard input is this descriptor, shared with the caller
    std::vector<std::pair<std::string, std::string>> environment; // added to the child's
#endif
    int timeout_ms = 20000;
};

struct run_result {
    bool exited = false; // normal exit (not killed, not timed out)
    int status = -1;     // exit status when `exited`
    bool timed_out = false;
    std::string out;
    std::string err;
#ifndef _WIN32
    bool output_before_input = false; // `input_after_output` appeared before any input
    int signal = 0;                   // the signal that ended it, when it was killed by one
    bool core_dumped = false;         // and it left a core dump
#endif
};

// Runs the tool without a console or controlling terminal (a new session on
// POSIX, a detached process on Windows), so its key wait ends at once.
run_result run_tool(const run_options& options);

#ifndef _WIN32

// How a run ended, in words: "exit status 0", "killed by signal 15 (TERM)",
// "timed out and killed by the harness".
std::string how_it_ended(const run_result& result);

// Runs the tool with the failing-allocation library `library` preloaded, its
// allocations failing from number `from` on (0: none fails). The run, and what
// the library wrote as the tool exited (the count of its allocations, then the
// descriptors it left open), kept beside `options.directory`; empty when the
// library did not take effect.
std::pair<run_result, std::string>
run_with_allocations_failing(run_options options, const std::string& library, unsigned long from);

// Runs the tool as an ordinary user, so that file permissions bind it: as
// run_tool does when this process is not root, else in a child that first
// becomes `nobody`. Empty, with `skipped` saying why, when that cannot be done.
std::optional<run_result> run_as_ordinary_user(const run_options& options, std::string& skipped);

// How a child on a terminal ended.
struct child_end {
    bool exited = false; // a normal exit, with `status`
    int status = -1;
    int signal = 0; // killed by this signal (not by the harness)
    bool core_dumped = false;
    bool timed_out = false; // still running at the deadline, so the harness killed it
};
std::string how_it_ended(const child_end& end);

// How the tool is started on a pseudo-terminal that is its controlling terminal.
struct pty_options {
    std::vector<std::string> args;
    std::string directory;
    bool stdin_pipe = false;  // standard input is a pipe instead of the terminal
    bool stdout_pipe = false; // standard output is a pipe instead of the terminal
    bool stderr_pipe = false; // standard error too, so that it outlasts a hang-up
    // Started as a job of a shell: a small parent process leads the session and
    // the tool runs in a process group of its own in the foreground, so that
    // stop signals stop it as they would under a job-control shell.
    bool as_job = false;
    bool job_in_background = false;   // with `as_job`: the shell keeps the terminal at first
    bool stdin_closed = false;        // no descriptor 0 at all
    bool stdin_nonblocking = false;   // the terminal (or pipe) handed over with O_NONBLOCK set
    std::vector<int> ignored_signals; // ignored when the tool starts, as under `nohup`
    std::optional<rlim_t> core_limit; // RLIMIT_CORE for the tool
    tcflag_t input_flags = 0;         // c_iflag bits set on the terminal before the start
    // Added to the tool's environment, from which LC_ALL, LC_CTYPE and LANG are
    // first removed: how a name is shown on the terminal depends on them.
    std::vector<std::pair<std::string, std::string>> environment;
    // Changes the terminal's settings before the start, as an earlier program
    // or stty may have left them (raw, polling...).
    void (*adjust_settings)(termios& settings) = nullptr;
};

// The tool on its terminal; owns the child and the descriptors, and kills and
// reaps a child still running when it goes out of scope.
struct pty_child {
    pid_t pid = -1;      // the child waited for (the job's parent when `as_job`)
    pid_t tool_pid = -1; // the tool itself
    int master = -1;
    int slave = -1;              // kept open here to read the terminal's settings
    int input_pipe = -1;         // write end of standard input when it is a pipe
    int output_pipe = -1;        // read end of standard output when it is a pipe
    int error_pipe = -1;         // read end of standard error when it is a pipe
    int job_control = -1;        // with `as_job`: commands to the job's parent
    int job_report = -1;         // with `as_job`: its answers, then the tool's wait status
    std::string output;          // everything read from the terminal so far
    std::string piped_output;    // everything read from the output pipe so far
    std::string piped_errors;    // everything read from the error pipe so far
    termios settings_at_start{}; // read before the tool started

    pty_child() = default;
    pty_child(pty_child&& other) noexcept;
    pty_child& operator=(pty_child&& other) noexcept; // ends the child it had first
    pty_child(const pty_child&) = delete;
    ~pty_child();
};

pty_child start_on_pty(const pty_options& options);

// Standard input is the terminal, or a pipe when `stdin_pipe` is set. Output
// and standard error are the terminal.
pty_child start_on_pty(const std::vector<std::string>& args, const std::string& directory,
                       bool stdin_pipe = false);

// Reads the output pipe until `text` has appeared; false on timeout.
bool read_pipe_until(pty_child& child, const std::string& text, int timeout_ms = 10000);

// Reads the error pipe until every writer has closed it; false on timeout.
bool read_errors_to_end(pty_child& child, int timeout_ms = 10000);

// Waits until the tool is stopped (true) or `timeout_ms` has passed (false).
bool wait_until_stopped(const pty_child& child, int timeout_ms = 10000);

// Reads terminal output until `text` has appeared; false on timeout.
bool read_until(pty_child& child, const std::string& text, int timeout_ms = 10000);

// Reads whatever the terminal has to show within `timeout_ms`.
void drain_output(pty_child& child, int timeout_ms);

// Waits until the tool has switched its terminal out of canonical mode.
bool wait_for_raw_mode(const pty_child& child, int timeout_ms = 10000);

void send_keys(const pty_child& child, const std::string& bytes);

// Waits for the child to end; kills it on timeout. Returns the exit status, or
// -1 when it was killed by a signal or had to be killed.
int wait_for_exit(pty_child& child, int timeout_ms = 10000);

// Waits for the tool to end (through its job's parent when `as_job`) and says
// how it ended; kills it on timeout.
child_end wait_for_end(pty_child& child, int timeout_ms = 10000);

// With `as_job`: the job's parent, acting as the shell, gives the terminal to the
// tool's process group (`fg` without the SIGCONT) or takes it back for itself.
bool give_terminal_to_job(pty_child& child);
bool take_terminal_from_job(pty_child& child);

// The terminal's settings now, as the harness sees them from outside.
termios terminal_settings(const pty_child& child);

// Whether the child is still running after `ms` milliseconds.
bool still_running_after(const pty_child& child, int ms);

// Bytes still waiting to be read on the terminal (switches it to raw mode).
std::string unread_terminal_input(const pty_child& child);

void close_pty(pty_child& child);

bool same_settings(const termios& a, const termios& b);

#endif // _WIN32
