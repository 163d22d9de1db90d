// The final key wait, run on a pseudo-terminal that is the tool's controlling
// terminal, as when a user starts it from a shell.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string press_key = "Press any key to exit...";
// missing.raw given as the argument, on the terminal: the diagnostic, then the dialogue.
const std::string missing_source =
    message::cannot_open("missing.raw", "No such file or directory") + "\r\nFile not found\r\n";

// How a key is pressed in a test: alone (the wait ends, the key is consumed
// whole without echo, the terminal is restored), at once followed by another
// key (which is left for the shell), or both ways.
enum pressed { alone = 1, followed = 2, both = alone | followed };

struct key_case {
    std::string name;
    std::string bytes;
    pressed ways;
    friend void PrintTo(const key_case& c, std::ostream* out) { *out << c.name; }
};

// Keys as terminals send them.
const std::vector<key_case> keys = {
    {"letter", "a", both},
    {"enter", "\r", alone},
    {"space", " ", alone},
    {"lone_esc", "\x1b", alone},
    {"ctrl_c", "\x03", alone},
    {"ctrl_backslash", "\x1c", alone},
    {"ctrl_z", "\x1a", alone},
    {"ctrl_s", "\x13", alone},
    {"arrow_up", "\x1b[A", both},
    {"arrow_up_application_mode", "\x1bOA", alone},
    {"ctrl_arrow_right", "\x1b[1;5C", both},
    {"f1", "\x1bOP", both},
    {"f1_linux_console", "\x1b[[A", both},
    {"f5", "\x1b[15~", both},
    {"delete", "\x1b[3~", alone},
    {"alt_x", "\x1bx", both},
    {"alt_arrow", "\x1b\x1b[A", alone},
    // rxvt's Ctrl+Shift+F11: '@' is a final byte, not a parameter.
    {"ctrl_shift_f11_rxvt", "\x1b[23@", followed},
    // A control sequence's intermediate bytes (0x20-0x2f) come before its final byte.
    {"csi_with_an_intermediate_byte", "\x1b[1 A", both},
    {"e_acute", "\xc3\xa9", alone},
    {"euro_sign", "\xe2\x82\xac", alone},
    {"emoji", "\xf0\x9f\x98\x80", both},
    // The edges of each UTF-8 lead-byte range: U+007F, U+0080, U+07FF, U+0905,
    // U+FF03, U+10FFFF.
    {"u007f", "\x7f", followed},
    {"u0080", "\xc2\x80", followed},
    {"u07ff", "\xdf\xbf", both},
    {"u0905", "\xe0\xa4\x85", both},
    {"uff03", "\xef\xbc\x83", both},
    {"alt_e_acute", "\x1b\xc3\xa9", both},
    {"u10ffff", "\xf4\x8f\xbf\xbf", both},
    // Esc bytes in a burst are one key, however many (a loop, not a
    // recursion, takes them).
    {"esc_burst", std::string(4000, '\x1b') + "[A", alone},
};

std::vector<key_case> keys_pressed(pressed way) {
    std::vector<key_case> chosen;
    for (const auto& key : keys) {
        if (key.ways & way) {
            chosen.push_back(key);
        }
    }
    return chosen;
}

class key_press : public testing::TestWithParam<key_case> {};

TEST_P(key_press, ends_the_wait_whole_without_echo_and_restores_the_terminal) {
    scratch_dir dir;
    pty_child child = start_on_pty({"missing.raw"}, dir.root.string());
    const termios before = child.settings_at_start;

    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    const size_t shown = child.output.size();
    send_keys(child, GetParam().bytes);
    EXPECT_EQ(wait_for_exit(child), 0);
    drain_output(child, 50);

    EXPECT_EQ(child.output.substr(0, shown), missing_source + press_key);
    EXPECT_EQ(child.output.substr(shown), "") << "echoed or printed after the prompt";
    termios after{};
    ASSERT_EQ(tcgetattr(child.slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    EXPECT_EQ(unread_terminal_input(child), "") << "left for the shell";
    close_pty(child);
}

INSTANTIATE_TEST_SUITE_P(keys, key_press, testing::ValuesIn(keys_pressed(alone)),
                         [](const auto& info) { return info.param.name; });

TEST(key_wait, the_rest_of_the_typed_prompt_line_does_not_end_it) {
    scratch_dir dir;
    pty_child child = start_on_pty({}, dir.root.string());
    ASSERT_TRUE(read_until(child, "Enter file - > \r\n"));
    send_keys(child, "missing.raw and more words\n");
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    EXPECT_TRUE(still_running_after(child, 300)) << "the typed line ended the wait";
    send_keys(child, "k");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(unread_terminal_input(child), "");
    close_pty(child);
}

TEST(key_wait, a_key_typed_ahead_ends_it_at_once) {
    scratch_dir dir;
    pty_child child = start_on_pty({}, dir.root.string());
    ASSERT_TRUE(read_until(child, "Enter file - > \r\n"));
    send_keys(child, "missing.raw\nk"); // "k" typed before the tool asks for a key
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(unread_terminal_input(child), "");
    close_pty(child);
}

TEST(key_wait, reads_the_terminal_when_standard_input_is_a_pipe) {
    scratch_dir dir;
    write_file(dir.path("photo.raw"), source_bytes(1, 1, {0x7FFF}));
    pty_child child = start_on_pty({}, dir.root.string(), true);
    const std::string path = "photo.raw\n";
    ASSERT_EQ(write(child.input_pipe, path.data(), path.size()), static_cast<ssize_t>(path.size()));
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    EXPECT_TRUE(still_running_after(child, 100));
    send_keys(child, "q");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(child.output.substr(0, child.output.find(press_key)),
              "Enter file - > \r\nIt's done\r\n");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(1, 1, {0x7FFF}));
    close_pty(child);
}

TEST(key_wait, a_termination_signal_during_the_wait_still_restores_the_terminal) {
    scratch_dir dir;
    pty_child child = start_on_pty({"missing.raw"}, dir.root.string());
    const termios before = child.settings_at_start;
    ASSERT_TRUE(read_until(child, press_key));
    ASSERT_TRUE(wait_for_raw_mode(child));
    kill(child.pid, SIGTERM);
    const child_end end = wait_for_end(child, 2000); // killed by the signal, as by default
    EXPECT_EQ(end.signal, SIGTERM) << how_it_ended(end);
    termios after{};
    ASSERT_EQ(tcgetattr(child.slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    close_pty(child);
}

// The tool with a missing source, started as the foreground job of a shell.
pty_child start_as_job(const scratch_dir& dir) {
    pty_options options;
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    options.as_job = true;
    return start_on_pty(options);
}

// A stop from outside hands the terminal back; the resume makes the wait go
// on as before, without echo, ended by one key.
class stopped_and_resumed : public testing::TestWithParam<int> {};

TEST_P(stopped_and_resumed, restores_the_terminal_while_stopped_and_waits_on_after) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
    }
    scratch_dir dir;
    pty_child child = start_as_job(dir);
    ASSERT_GT(child.tool_pid, 0);
    const termios before = child.settings_at_start;
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));

    ASSERT_EQ(kill(child.tool_pid, GetParam()), 0);
    ASSERT_TRUE(wait_until_stopped(child)) << "not stopped";
    termios while_stopped{};
    ASSERT_EQ(tcgetattr(child.slave, &while_stopped), 0);
    EXPECT_TRUE(same_settings(before, while_stopped)) << "left raw while stopped";

    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw again after the resume";
    const size_t shown = child.output.size();
    EXPECT_TRUE(still_running_after(child, 100));
    send_keys(child, "a");
    EXPECT_EQ(wait_for_exit(child), 0);
    drain_output(child, 50);
    EXPECT_EQ(child.output.substr(shown), "") << "echoed after the resume";
    termios after{};
    ASSERT_EQ(tcgetattr(child.slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(stop_signals, stopped_and_resumed,
                         testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(key_wait, a_resume_after_a_stop_it_could_not_catch_makes_the_terminal_raw_again) {
    scratch_dir dir;
    pty_child child = start_as_job(dir);
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    ASSERT_EQ(kill(child.tool_pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_until_stopped(child));
    // What a job-control shell does once its job has stopped.
    ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &child.settings_at_start), 0);
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_raw_mode(child)) << "the wait went on in cooked mode";
    send_keys(child, "a");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(unread_terminal_input(child), "");
}

TEST(terminal_dialogue, a_warning_comes_before_its_done) {
    scratch_dir dir;
    write_file(dir.path("short.raw"), source_bytes(2, 2, {0x7C00}));
    pty_child child = start_on_pty({"short.raw"}, dir.root.string());
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    send_keys(child, "q");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(child.output,
              message::short_source("short.raw", 1, 4) + "\r\nIt's done\r\n" + press_key);
}

TEST(terminal_dialogue, a_path_typed_with_bytes_above_0x7f_is_read_whole) {
    scratch_dir dir;
    write_file(dir.path("\xc3\xa9.raw"), source_bytes(1, 1, {0x03E0}));
    pty_child child = start_on_pty({}, dir.root.string());
    ASSERT_TRUE(read_until(child, "Enter file - > \r\n"));
    send_keys(child, "\xc3\xa9.raw\n");
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    send_keys(child, "q");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_NE(child.output.find("It's done\r\n"), std::string::npos) << child.output;
    EXPECT_EQ(read_file(dir.path("\xc3\xa9.raw.tga")), expected_tga(1, 1, {0x03E0}));
}

// `raw15tga photo.raw | tee log`: the text must reach the pipe before the key.
TEST(terminal_dialogue, press_any_key_reaches_a_piped_output_before_the_key_is_pressed) {
    scratch_dir dir;
    pty_options options;
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    options.stdout_pipe = true;
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_pipe_until(child, press_key)) << "held back: " << child.piped_output;
    EXPECT_EQ(child.piped_output, "File not found\n" + press_key);
    ASSERT_TRUE(wait_for_raw_mode(child));
    EXPECT_TRUE(still_running_after(child, 50));
    send_keys(child, "q");
    EXPECT_EQ(wait_for_exit(child), 0);
}

// ---- Signals, stops, split keys and odd standard streams at the key wait ----

// The tool on its terminal with a missing source, at the key wait in raw mode.
pty_child start_at_the_wait(const scratch_dir& dir, pty_options options = {}) {
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    pty_child child = start_on_pty(options);
    EXPECT_TRUE(read_until(child, press_key)) << child.output;
    EXPECT_TRUE(wait_for_raw_mode(child));
    return child;
}

bool is_raw(const termios& settings) {
    return (settings.c_lflag & (ICANON | ECHO)) == 0;
}

// The kernel writes core files into the tool's directory under this pattern.
bool core_files_are_written() {
    std::string pattern;
    if (FILE* file = std::fopen("/proc/sys/kernel/core_pattern", "r")) {
        char buffer[256];
        pattern.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    // Sanitizers turn core dumps off, and wrappers write their own.
    return !pattern.empty() && pattern[0] != '|' && pattern[0] != '/' && !tool_is_instrumented();
}

struct fatal_signal {
    int number;
    bool dumps_core;
    friend void PrintTo(const fatal_signal& s, std::ostream* out) { *out << s.number; }
};

std::vector<fatal_signal> fatal_signals() {
    std::vector<fatal_signal> all = {
        {SIGHUP, false},    {SIGINT, false},       {SIGQUIT, true},   {SIGILL, true},
        {SIGTRAP, true},    {SIGABRT, true},       {SIGBUS, true},    {SIGFPE, true},
        {SIGUSR1, false},   {SIGSEGV, true},       {SIGUSR2, false},  {SIGPIPE, false},
        {SIGALRM, false},   {SIGTERM, false},      {SIGXCPU, true},   {SIGVTALRM, false},
        {SIGPROF, false},   {SIGIO, false},        {SIGSYS, true},
#ifdef SIGSTKFLT
        {SIGSTKFLT, false},
#endif
#ifdef SIGPWR
        {SIGPWR, false},
#endif
        {SIGRTMIN, false},  {SIGRTMIN + 1, false}, {SIGRTMAX, false},
    };
    return all;
}

std::string signal_name(int number) {
    if (number >= SIGRTMIN && number <= SIGRTMAX) {
        return "RTMIN_plus_" + std::to_string(number - SIGRTMIN);
    }
    return sigabbrev_np(number);
}

class fatal_signal_at_the_wait : public testing::TestWithParam<fatal_signal> {};

TEST_P(fatal_signal_at_the_wait, restores_the_terminal_then_ends_by_that_signal) {
    // Valgrind keeps these two for its own threads and does not pass them on.
#ifdef SIGSTKFLT
    const bool kept_by_valgrind = GetParam().number == SIGSTKFLT || GetParam().number == SIGRTMAX;
#else
    const bool kept_by_valgrind = GetParam().number == SIGRTMAX;
#endif
    if (tool_is_wrapped() && kept_by_valgrind) {
        GTEST_SKIP() << "the wrapper keeps this signal for itself";
    }
    // Valgrind takes a fault signal sent from outside (ILL, TRAP, BUS, FPE,
    // SEGV, SYS) as its own when it lands outside a system call, which on a
    // busy machine it often does: it then ends the tool itself.
    const int number = GetParam().number;
    if (tool_is_wrapped() && (number == SIGILL || number == SIGTRAP || number == SIGBUS ||
                              number == SIGFPE || number == SIGSEGV || number == SIGSYS)) {
        GTEST_SKIP() << "the wrapper handles fault signals itself";
    }
    scratch_dir dir;
    pty_options options;
    // A wrapper writes a core of its own (valgrind's vgcore), which takes
    // seconds on a busy machine; and its core dumps are not checked anyway.
    options.core_limit = tool_is_instrumented() ? 0 : RLIM_INFINITY;
    pty_child child = start_at_the_wait(dir, options);
    const termios before = child.settings_at_start;
    ASSERT_EQ(kill(child.tool_pid, GetParam().number), 0);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_EQ(end.signal, GetParam().number) << how_it_ended(end);
    if (GetParam().dumps_core && core_files_are_written()) {
        EXPECT_TRUE(end.core_dumped) << how_it_ended(end);
    }
    EXPECT_TRUE(same_settings(before, terminal_settings(child))) << "left raw";
}

INSTANTIATE_TEST_SUITE_P(signals, fatal_signal_at_the_wait, testing::ValuesIn(fatal_signals()),
                         [](const auto& info) { return signal_name(info.param.number); });

// Started under `nohup` (or with any signal ignored), the tool keeps it ignored.
class ignored_at_start : public testing::TestWithParam<int> {};

TEST_P(ignored_at_start, stays_ignored_during_the_wait) {
    scratch_dir dir;
    pty_options options;
    options.as_job = true; // so that a stop signal that is not ignored stops it
    options.ignored_signals = {GetParam()};
    pty_child child = start_at_the_wait(dir, options);
    ASSERT_EQ(kill(child.tool_pid, GetParam()), 0);
    EXPECT_TRUE(still_running_after(child, 200)) << "the ignored signal ended the tool";
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
}

INSTANTIATE_TEST_SUITE_P(signals, ignored_at_start, testing::Values(SIGHUP, SIGTERM, SIGTSTP),
                         [](const auto& info) { return signal_name(info.param); });

// The tool leads its own session (`xterm -e raw15tga f`): its process group is
// orphaned and the kernel discards the stop it re-raises. The wait must go on
// in raw mode, ended by one key, without echo.
class stop_discarded : public testing::TestWithParam<int> {};

TEST_P(stop_discarded, leaves_the_wait_raw_and_ended_by_one_key) {
    scratch_dir dir;
    pty_child child = start_at_the_wait(dir);
    ASSERT_EQ(kill(child.tool_pid, GetParam()), 0);
    EXPECT_FALSE(wait_until_stopped(child, 200)) << "an orphaned process group stopped";
    EXPECT_TRUE(is_raw(terminal_settings(child))) << "the wait went on in cooked mode";
    const size_t shown = child.output.size();
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    drain_output(child, 50);
    EXPECT_EQ(child.output.substr(shown), "") << "echoed";
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(stop_signals, stop_discarded, testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) { return signal_name(info.param); });

// Stops and resumes of a job, as a shell's Ctrl+Z and `fg` bring them.
struct job_at_the_wait : testing::Test {
    scratch_dir dir;
    pty_child child;

    void SetUp() override {
        if (tool_is_wrapped()) {
            GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
        }
        pty_options options;
        options.as_job = true;
        child = start_at_the_wait(dir, options);
        ASSERT_GT(child.tool_pid, 0);
    }
    void stop_and_check_restored() {
        ASSERT_EQ(kill(child.tool_pid, SIGTSTP), 0);
        ASSERT_TRUE(wait_until_stopped(child)) << "not stopped";
        EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)))
            << "left raw while stopped";
    }
    // The shell takes the terminal in its own mode, as a line editor sets it.
    void set_line_editor_mode(termios& shell_mode) {
        shell_mode = child.settings_at_start;
        shell_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &shell_mode), 0);
    }
    void press_and_check_the_end(const std::string& key) {
        const size_t shown = child.output.size();
        send_keys(child, key);
        const child_end end = wait_for_end(child, 3000);
        EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
        drain_output(child, 50);
        EXPECT_EQ(child.output.substr(shown), "") << "echoed";
        EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
        EXPECT_EQ(unread_terminal_input(child), "") << "left for the shell";
    }
};

TEST_F(job_at_the_wait, two_stops_and_two_resumes) {
    for (int round = 0; round < 2; ++round) {
        stop_and_check_restored();
        ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
        ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw after resume " << round + 1;
    }
    EXPECT_TRUE(still_running_after(child, 100));
    press_and_check_the_end("a");
}

// The resume leaves errno at EINTR in the interrupted read; the key's own
// follow-up reads must not take that for an interruption of theirs.
TEST_F(job_at_the_wait, after_a_resume_a_lone_esc_and_an_arrow_still_end_it) {
    for (const std::string key : {"\x1b", "\x1b[A"}) {
        SCOPED_TRACE(key.size());
        if (key.size() > 1) {
            child = start_at_the_wait(dir, [] {
                pty_options options;
                options.as_job = true;
                return options;
            }());
        }
        stop_and_check_restored();
        ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
        ASSERT_TRUE(wait_for_raw_mode(child));
        press_and_check_the_end(key);
    }
}

// `bg` after a stop: the job runs on in the background and the shell owns the
// terminal, whose settings must stay the shell's. Brought back with `fg`, the
// wait goes on in raw mode.
TEST_F(job_at_the_wait, a_resume_in_the_background_leaves_the_shell_its_terminal) {
    stop_and_check_restored();
    ASSERT_TRUE(take_terminal_from_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    // Reading the terminal from the background stops it again (SIGTTIN).
    EXPECT_TRUE(wait_until_stopped(child, 3000)) << "not stopped by reading in the background";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)))
        << "switched to raw behind the shell";
    ASSERT_TRUE(give_terminal_to_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw again after fg";
    press_and_check_the_end("a");
}

// Stopped at the wait, then `bg`, and the shell sets the terminal its own way:
// the job's read from the background stops it again (SIGTTIN), and that stop
// gives back nothing, as the terminal is the shell's. `fg`: the wait goes on.
TEST_F(job_at_the_wait, a_stop_in_the_background_leaves_the_shell_s_settings) {
    stop_and_check_restored();
    ASSERT_TRUE(take_terminal_from_job(child));
    termios shell_mode{};
    ASSERT_NO_FATAL_FAILURE(set_line_editor_mode(shell_mode));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    EXPECT_TRUE(wait_until_stopped(child, 3000)) << "not stopped by reading in the background";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(same_settings(shell_mode, terminal_settings(child)))
        << "changed the terminal from the background";
    ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &child.settings_at_start), 0);
    ASSERT_TRUE(give_terminal_to_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw again after fg";
    press_and_check_the_end("a");
}

// Killed while in the background: the terminal is the shell's, in whatever
// mode the shell has set, and is left so.
TEST_F(job_at_the_wait, a_termination_signal_in_the_background_leaves_the_shell_s_settings) {
    stop_and_check_restored();
    ASSERT_TRUE(take_terminal_from_job(child));
    termios shell_mode{};
    ASSERT_NO_FATAL_FAILURE(set_line_editor_mode(shell_mode));
    ASSERT_EQ(kill(child.tool_pid, SIGTERM), 0);
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_EQ(end.signal, SIGTERM) << how_it_ended(end);
    EXPECT_TRUE(same_settings(shell_mode, terminal_settings(child)))
        << "changed the terminal from the background";
}

// Two keys typed together: the second one is the shell's.
class two_keys_at_once : public testing::TestWithParam<key_case> {};

TEST_P(two_keys_at_once, the_second_is_left_for_the_shell) {
    scratch_dir dir;
    pty_child child = start_at_the_wait(dir);
    send_keys(child, GetParam().bytes + "b");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_EQ(unread_terminal_input(child), "b");
}

INSTANTIATE_TEST_SUITE_P(keys, two_keys_at_once, testing::ValuesIn(keys_pressed(followed)),
                         [](const auto& info) { return info.param.name; });

// A key whose bytes arrive 10 ms apart is still one key.
struct split_key {
    std::string name, first, rest;
    friend void PrintTo(const split_key& c, std::ostream* out) { *out << c.name; }
};

class key_split_in_time : public testing::TestWithParam<split_key> {};

TEST_P(key_split_in_time, is_consumed_whole) {
    scratch_dir dir;
    pty_child child = start_at_the_wait(dir);
    send_keys(child, GetParam().first);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    send_keys(child, GetParam().rest);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(keys, key_split_in_time,
                         testing::Values(split_key{"esc_then_bracket_a", "\x1b", "[A"},
                                         split_key{"esc_bracket_then_a", "\x1b[", "A"},
                                         split_key{"esc_o_then_p", "\x1bO", "P"},
                                         split_key{"f5_halves", "\x1b[1", "5~"},
                                         split_key{"e_acute_halves", "\xc3", "\xa9"},
                                         split_key{"emoji_halves", "\xf0\x9f", "\x98\x80"}),
                         [](const auto& info) { return info.param.name; });

// Standard input closed: the terminal, opened for the wait, may get
// descriptor 0, and the wait must still happen.
TEST(key_wait, happens_when_the_terminal_opens_as_descriptor_0) {
    scratch_dir dir;
    pty_options options;
    options.stdin_closed = true;
    pty_child child = start_at_the_wait(dir, options);
    EXPECT_EQ(child.output, missing_source + press_key);
    EXPECT_TRUE(still_running_after(child, 200)) << "the wait did not happen";
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "");
}

// A terminal set to drop carriage returns (stty igncr): Enter still ends the wait.
TEST(key_wait, enter_ends_it_on_a_terminal_that_ignores_carriage_returns) {
    scratch_dir dir;
    pty_options options;
    options.input_flags = IGNCR;
    pty_child child = start_at_the_wait(dir, options);
    send_keys(child, "\r");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_NE(child.settings_at_start.c_iflag & IGNCR, 0u);
}

// A terminal left non-blocking by the parent: the prompt waits for the line.
TEST(terminal_dialogue, a_non_blocking_terminal_still_waits_for_the_typed_path) {
    scratch_dir dir;
    write_file(dir.path("photo.raw"), source_bytes(1, 1, {0x7FFF}));
    pty_options options;
    options.directory = dir.root.string();
    options.stdin_nonblocking = true;
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_until(child, "Enter file - > \r\n"));
    EXPECT_TRUE(still_running_after(child, 300));
    drain_output(child, 10);
    EXPECT_EQ(child.output, "Enter file - > \r\n") << "did not wait for the path";
    send_keys(child, "photo.raw\n");
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    send_keys(child, "q");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_EQ(child.output, "Enter file - > \r\nphoto.raw\r\nIt's done\r\n" + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(1, 1, {0x7FFF}));
}

} // namespace
