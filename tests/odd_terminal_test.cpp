// The prompt and the key wait on terminals that earlier programs or stty left
// in an unusual state (raw, polling, byte-rewriting input flags), and jobs that
// meet the terminal from the background.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string prompt = "Enter file - > ";
const std::string press_key = "Press any key to exit...";

// As `stty raw` leaves a terminal: Enter sends a carriage return alone, no
// signal keys, no output processing; echo stays on.
void stty_raw(termios& s) {
    s.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
    s.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    s.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG);
    s.c_cc[VMIN] = 1;
    s.c_cc[VTIME] = 0;
}

// `stty -icanon min 0 time 0`: a read returns at once, with nothing when
// nothing has been typed.
void stty_polling(termios& s) {
    s.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    s.c_cc[VMIN] = 0;
    s.c_cc[VTIME] = 0;
}

// `stty -icanon min 0 time 2`: a read waits 0.2 s, then returns nothing.
void stty_timed_polling(termios& s) {
    s.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    s.c_cc[VMIN] = 0;
    s.c_cc[VTIME] = 2;
}

void stty_raw_polling(termios& s) {
    stty_raw(s);
    stty_polling(s);
}

void stty_icanon_off(termios& s) {
    s.c_lflag &= ~static_cast<tcflag_t>(ICANON);
}

void stty_eol_semicolon(termios& s) {
    s.c_cc[VEOL] = ';';
}

void stty_eol2_hash(termios& s) {
    s.c_cc[VEOL2] = '#';
}

// eol2 counts only with the extensions on.
void stty_eol2_hash_iexten_off(termios& s) {
    s.c_cc[VEOL2] = '#';
    s.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
}

// A full-screen editor's mode (iflag 0, oflag ONLCR alone, no echo, no
// canonical input, no signal keys).
void editor_mode(termios& s) {
    s.c_iflag = 0;
    s.c_oflag = ONLCR;
    s.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    s.c_cc[VMIN] = 1;
    s.c_cc[VTIME] = 0;
}

// A shell's mode, as a pseudo-terminal starts.
termios shell_mode(termios s) {
    s.c_iflag = ICRNL | IXON;
    s.c_oflag = OPOST | ONLCR;
    s.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
    s.c_cc[VMIN] = 1;
    s.c_cc[VTIME] = 0;
    return s;
}

// The key wait's own mode: echo off. (Raw and polling terminals are out of
// canonical mode from the start, so that alone tells nothing there.)
bool wait_for_echo_off(const pty_child& child, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((terminal_settings(child).c_lflag & ECHO) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// CPU time (user and system) of the children reaped so far, in seconds.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The tool started in `dir` on a terminal first set by `mode` (nullptr: as a
// pseudo-terminal starts).
pty_options terminal_options(const scratch_dir& dir, void (*mode)(termios&) = nullptr) {
    pty_options options;
    options.directory = dir.root.string();
    options.adjust_settings = mode;
    return options;
}

struct typed_line {
    std::string name;
    void (*mode)(termios&);
    std::string line;       // typed after the prompt
    std::string later = ""; // typed 10 ms after it
    friend void PrintTo(const typed_line& c, std::ostream* out) { *out << c.name; }
};

class prompt_line : public testing::TestWithParam<typed_line> {};

// The path, then whatever else is on its line, then the line's end as the
// terminal delivers it: the run goes on to the key wait, and nothing of the
// line is left to end it.
TEST_P(prompt_line, is_taken_in_to_its_end_and_leaves_nothing_for_the_key_wait) {
    scratch_dir dir;
    pty_child child = start_on_pty(terminal_options(dir, GetParam().mode));
    ASSERT_TRUE(read_until(child, prompt, 3000)) << child.output;
    send_keys(child, GetParam().line);
    if (!GetParam().later.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        send_keys(child, GetParam().later);
    }
    ASSERT_TRUE(read_until(child, press_key, 3000)) << "the prompt still reads: " << child.output;
    EXPECT_NE(child.output.find("File not found"), std::string::npos) << child.output;
    ASSERT_TRUE(wait_for_echo_off(child));
    EXPECT_TRUE(still_running_after(child, 300)) << "the rest of the line ended the key wait";
    send_keys(child, "k");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "") << "left for the shell";
}

INSTANTIATE_TEST_SUITE_P(
    terminals, prompt_line,
    testing::Values(
        typed_line{"canonical_with_a_nul_after_the_path", nullptr, "missing.raw a\0b\n"s},
        typed_line{"canonical_ended_by_eol", stty_eol_semicolon, "missing.raw a;"},
        typed_line{"canonical_ended_by_eol2", stty_eol2_hash, "missing.raw a#"},
        typed_line{"canonical_eol2_ordinary_without_iexten", stty_eol2_hash_iexten_off,
                   "missing.raw a#b\n"},
        typed_line{"canonical_with_a_nul_and_eol_unset", nullptr, "missing.raw \0\0x\n"s},
        typed_line{"canonical_ended_by_ctrl_d", nullptr, "missing.raw a\x04"},
        typed_line{"raw_enter_alone", stty_raw, "missing.raw\r"},
        typed_line{"raw_words_after_the_path", stty_raw, "missing.raw and more\r"},
        typed_line{"raw_with_a_nul_after_the_path", stty_raw, "missing.raw a\0b\r"s},
        typed_line{"raw_cr_lf", stty_raw, "missing.raw\r\n"},
        typed_line{"raw_words_then_cr_lf", stty_raw, "missing.raw a\r\n"},
        typed_line{"raw_cr_then_lf_10_ms_later", stty_raw, "missing.raw\r", "\n"},
        typed_line{"raw_line_feed", stty_raw, "missing.raw a\n"},
        typed_line{"non_canonical_cr_mapped_to_lf", stty_icanon_off, "missing.raw a\r"},
        typed_line{"polling", stty_polling, "missing.raw a\n"},
        typed_line{"raw_polling", stty_raw_polling, "missing.raw\r"}),
    [](const auto& info) { return info.param.name; });

// A line typed ahead after the path's line is the next key: its first byte
// ends the wait at once, and the rest is left for the shell. The path's line
// ends at its own line end, whichever the terminal uses. On a raw terminal only
// a carriage return waits for a line feed to come with it: a key typed after a
// line ended by a line feed still ends the wait at once.
struct typed_ahead {
    std::string name;
    void (*mode)(termios&);
    std::string typed; // the path's line, then what is typed ahead
    std::string left;  // of that, what is left for the shell
    friend void PrintTo(const typed_ahead& c, std::ostream* out) { *out << c.name; }
};

class line_typed_ahead : public testing::TestWithParam<typed_ahead> {};

TEST_P(line_typed_ahead, ends_the_wait_at_once) {
    scratch_dir dir;
    pty_child child = start_on_pty(terminal_options(dir, GetParam().mode));
    ASSERT_TRUE(read_until(child, prompt, 3000)) << child.output;
    send_keys(child, GetParam().typed);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), GetParam().left) << "left for the shell";
}

INSTANTIATE_TEST_SUITE_P(
    terminals, line_typed_ahead,
    testing::Values(typed_ahead{"after_a_line_feed", nullptr, "missing.raw a\nk\n", "\n"},
                    typed_ahead{"after_eol", stty_eol_semicolon, "missing.raw a;k\n", "\n"},
                    typed_ahead{"after_eol2", stty_eol2_hash, "missing.raw a#k\n", "\n"},
                    // Ctrl+D at the start of the line: the end of input, with
                    // no line of the path to take in.
                    typed_ahead{"after_ctrl_d_at_the_start", nullptr, "\x04k\n", "\n"},
                    typed_ahead{"raw_a_key_after_a_line_feed", stty_raw, "missing.raw\nk", ""}),
    [](const auto& info) { return info.param.name; });

struct terminal_mode {
    std::string name;
    void (*mode)(termios&);
    std::string enter; // what Enter sends there
    friend void PrintTo(const terminal_mode& c, std::ostream* out) { *out << c.name; }
};

class typed_path : public testing::TestWithParam<terminal_mode> {};

// Nothing typed yet is not the end of input: the prompt waits for the path,
// and the path typed converts the file.
TEST_P(typed_path, is_waited_for_and_converts) {
    scratch_dir dir;
    write_file(dir.path("photo.raw"), source_bytes(1, 1, {0x7FFF}));
    pty_child child = start_on_pty(terminal_options(dir, GetParam().mode));
    ASSERT_TRUE(read_until(child, prompt, 3000)) << child.output;
    EXPECT_TRUE(still_running_after(child, 300));
    drain_output(child, 10);
    EXPECT_EQ(child.output.find("File not found"), std::string::npos) << "did not wait";
    const size_t before_typing = child.output.size();
    send_keys(child, "photo.raw" + GetParam().enter);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_echo_off(child));
    EXPECT_TRUE(still_running_after(child, 100)) << "the typed path ended the key wait";
    send_keys(child, "q");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    const std::string answer = child.output.substr(before_typing);
    const bool output_processed = (child.settings_at_start.c_oflag & OPOST) != 0;
    const std::string done = output_processed ? "It's done\r\n" : "It's done\n";
    EXPECT_EQ(answer.substr(answer.size() - done.size() - press_key.size()), done + press_key)
        << answer;
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(1, 1, {0x7FFF}));
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(terminals, typed_path,
                         testing::Values(terminal_mode{"raw", stty_raw, "\r"},
                                         terminal_mode{"polling", stty_polling, "\n"},
                                         terminal_mode{"timed_polling", stty_timed_polling, "\n"},
                                         terminal_mode{"raw_polling", stty_raw_polling, "\r"}),
                         [](const auto& info) { return info.param.name; });

// Ctrl+D at the start of a line is the end of input on a canonical terminal:
// the empty path, and the run goes on to its key wait.
TEST(canonical_terminal, ctrl_d_at_the_start_of_the_line_gives_the_empty_path) {
    scratch_dir dir;
    pty_child child = start_on_pty(terminal_options(dir));
    ASSERT_TRUE(read_until(child, prompt, 3000)) << child.output;
    send_keys(child, "\x04");
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    EXPECT_TRUE(still_running_after(child, 100));
    send_keys(child, "k");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_EQ(child.output, prompt + "\r\n" +
                                message::cannot_open("", "No such file or directory") + "\r\n" +
                                "File not found\r\n" + press_key);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
}

// The terminal hangs up while a polling terminal's prompt waits (the tool
// started under nohup): that is the end of input, the empty path, and the run
// ends.
TEST(polling_terminal, a_hang_up_at_the_prompt_ends_the_run) {
    scratch_dir dir;
    pty_options options = terminal_options(dir, stty_polling);
    options.ignored_signals = {SIGHUP};
    options.stderr_pipe = true; // the diagnostic comes after the terminal is gone
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_until(child, prompt, 3000)) << child.output;
    ASSERT_TRUE(still_running_after(child, 100));
    close(child.master);
    child.master = -1;
    close(child.slave);
    child.slave = -1;
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(read_errors_to_end(child, 3000));
    EXPECT_EQ(child.piped_errors, message::cannot_open("", "No such file or directory") + "\n");
}

// Waiting for the path on a polling terminal costs no CPU time to speak of: a
// second of waiting adds well under half a second to the run's CPU time.
TEST(polling_terminal, the_prompt_waits_without_spinning) {
    scratch_dir dir;
    const auto cpu_of_a_run = [&dir](int typing_delay_ms) {
        const pty_options options = terminal_options(dir, stty_polling);
        const double before = children_cpu_seconds();
        pty_child child = start_on_pty(options);
        EXPECT_TRUE(read_until(child, prompt, 3000)) << child.output;
        std::this_thread::sleep_for(std::chrono::milliseconds(typing_delay_ms));
        send_keys(child, "missing.raw\n");
        EXPECT_TRUE(read_until(child, press_key, 3000)) << child.output;
        EXPECT_TRUE(wait_for_echo_off(child));
        send_keys(child, "q");
        const child_end end = wait_for_end(child, 3000);
        EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
        return children_cpu_seconds() - before;
    };
    const double quick = cpu_of_a_run(0);
    const double waited = cpu_of_a_run(1000);
    EXPECT_LT(waited - quick, 0.4)
        << "CPU seconds: " << quick << " typed at once, " << waited << " typed after a second";
}

// Bytes that an input flag would rewrite or double reach the key wait as the
// key sent them, so the key is consumed whole; the flag is back afterwards.
struct flagged_key {
    std::string name;
    tcflag_t flag;
    std::string key;
    friend void PrintTo(const flagged_key& c, std::ostream* out) { *out << c.name; }
};

class key_on_flagged_terminal : public testing::TestWithParam<flagged_key> {};

TEST_P(key_on_flagged_terminal, is_consumed_whole_and_the_flag_restored) {
    scratch_dir dir;
    pty_options options = terminal_options(dir);
    options.args = {"missing.raw"};
    options.input_flags = GetParam().flag;
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    EXPECT_EQ(terminal_settings(child).c_iflag & GetParam().flag, 0u) << "not cleared for the wait";
    send_keys(child, GetParam().key);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_NE(child.settings_at_start.c_iflag & GetParam().flag, 0u);
    EXPECT_EQ(unread_terminal_input(child), "") << "left for the shell";
}

std::vector<flagged_key> flagged_keys() {
    std::vector<flagged_key> keys = {
        {"istrip_e_acute", ISTRIP, "\xc3\xa9"},
        {"istrip_euro_sign", ISTRIP, "\xe2\x82\xac"},
        {"istrip_emoji", ISTRIP, "\xf0\x9f\x98\x80"},
        // PARMRK doubles a 0xff byte (Latin-1 y with diaeresis).
        {"parmrk_latin1_y_diaeresis", PARMRK, "\xff"},
        // These rewrite the one byte they touch.
        {"icrnl_enter", ICRNL, "\r"},
        {"inlcr_ctrl_j", INLCR, "\n"},
    };
#ifdef IUCLC
    keys.push_back({"iuclc_capital_a", IUCLC, "A"});
#endif
    return keys;
}

INSTANTIATE_TEST_SUITE_P(flags, key_on_flagged_terminal, testing::ValuesIn(flagged_keys()),
                         [](const auto& info) { return info.param.name; });

// `raw15tga missing.raw` as a job of a shell: in the foreground, or started
// with `&` in the background.
pty_options job_options(const scratch_dir& dir, bool in_background) {
    pty_options options = terminal_options(dir);
    options.args = {"missing.raw"};
    options.as_job = true;
    options.job_in_background = in_background;
    return options;
}

// The extensions (stty iexten) are off for the wait too: where they act out of
// canonical mode (the BSDs), Ctrl+V would wait for a second key and Ctrl+O
// would discard output, instead of ending the wait.
TEST(key_wait_mode, has_the_extensions_off_and_ctrl_v_ends_it) {
    scratch_dir dir;
    pty_options options;
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    ASSERT_NE(child.settings_at_start.c_lflag & IEXTEN, 0u);
    EXPECT_EQ(terminal_settings(child).c_lflag & IEXTEN, 0u) << "not cleared for the wait";
    send_keys(child, "\x16");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "");
}

// `raw15tga missing.raw &`, then `fg`, then a key: the job reaches its wait and
// stops there without touching the terminal, and once in the foreground waits
// in raw mode. What it gives back at the end is what it found in the
// foreground: the settings of the start when the shell's mode stood all along;
// under a shell that repairs nothing (dash), when a full-screen editor took the
// terminal while the job ran and the shell's mode was set back only once the
// editor ended, the shell's settings, not the editor's.
struct background_start {
    std::string name;
    void (*meanwhile)(termios&); // the terminal's mode while the job runs; nullptr: the shell's
    bool shell_mode_before_fg;   // the shell's mode set back while the job is stopped
    friend void PrintTo(const background_start& c, std::ostream* out) { *out << c.name; }
};

class started_in_the_background : public testing::TestWithParam<background_start> {};

TEST_P(started_in_the_background, waits_raw_in_the_foreground_and_gives_back_what_it_found_there) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
    }
    scratch_dir dir;
    pty_options options = job_options(dir, true);
    options.adjust_settings = GetParam().meanwhile;
    pty_child child = start_on_pty(options);
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    ASSERT_TRUE(wait_until_stopped(child, 3000)) << "did not stop in the background";
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)))
        << "changed the terminal from the background";
    termios in_the_foreground = child.settings_at_start;
    if (GetParam().shell_mode_before_fg) {
        in_the_foreground = shell_mode(child.settings_at_start);
        ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &in_the_foreground), 0);
    }
    ASSERT_TRUE(give_terminal_to_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw in the foreground";
    EXPECT_TRUE(still_running_after(child, 100));
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(in_the_foreground, terminal_settings(child)))
        << "not the settings found in the foreground";
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(
    jobs, started_in_the_background,
    testing::Values(background_start{"the_shell_s_mode_all_along", nullptr, false},
                    background_start{"an_editor_s_mode_meanwhile", editor_mode, true}),
    [](const auto& info) { return info.param.name; });

// Stopped at the wait, the job's terminal is set anew while it is stopped
// (stty in the shell, one setting of each kind); resumed with `fg`, the wait's
// mode is made from those settings and gives them back at the end. Left in the
// wait's own mode while stopped, the first snapshot stands.
struct stop_case {
    std::string name;
    int stop_signal;
    void (*stty)(termios&);                  // while stopped; nullptr: nothing changed
    bool (*carried)(const termios& waiting); // the change shows in the wait's mode
    friend void PrintTo(const stop_case& c, std::ostream* out) { *out << c.name; }
};

void stty_ixany(termios& s) {
    s.c_iflag |= IXANY;
}
bool has_ixany(const termios& s) {
    return (s.c_iflag & IXANY) != 0;
}
void stty_echoe_off(termios& s) {
    s.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
}
bool lacks_echoe(const termios& s) {
    return (s.c_lflag & ECHOE) == 0;
}
void stty_onlcr_off(termios& s) {
    s.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
}
bool lacks_onlcr(const termios& s) {
    return (s.c_oflag & ONLCR) == 0;
}
void stty_intr_ctrl_t(termios& s) {
    s.c_cc[VINTR] = 0x14;
}
bool intr_is_ctrl_t(const termios& s) {
    return s.c_cc[VINTR] == 0x14;
}

class resumed_in_the_foreground : public testing::TestWithParam<stop_case> {};

TEST_P(resumed_in_the_foreground, gives_back_the_settings_found_at_the_resume) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
    }
    scratch_dir dir;
    pty_child child = start_on_pty(job_options(dir, false));
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    ASSERT_EQ(kill(child.tool_pid, GetParam().stop_signal), 0);
    ASSERT_TRUE(wait_until_stopped(child, 3000));
    termios expected = child.settings_at_start;
    if (GetParam().stty != nullptr) {
        GetParam().stty(expected);
        ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &expected), 0);
    }
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    if (GetParam().stty != nullptr) {
        ASSERT_TRUE(wait_for_raw_mode(child)) << "not raw again after the resume";
    }
    EXPECT_TRUE(still_running_after(child, 100));
    const termios waiting = terminal_settings(child);
    EXPECT_EQ(waiting.c_lflag & (ECHO | ICANON), 0u);
    if (GetParam().carried != nullptr) {
        EXPECT_TRUE(GetParam().carried(waiting)) << "the wait's mode made from other settings";
    }
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(expected, terminal_settings(child)));
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(
    stops, resumed_in_the_foreground,
    testing::Values(stop_case{"tstp_then_stty_ixany", SIGTSTP, stty_ixany, has_ixany},
                    stop_case{"tstp_then_stty_echoe_off", SIGTSTP, stty_echoe_off, lacks_echoe},
                    stop_case{"tstp_then_stty_onlcr_off", SIGTSTP, stty_onlcr_off, lacks_onlcr},
                    stop_case{"tstp_then_stty_intr", SIGTSTP, stty_intr_ctrl_t, intr_is_ctrl_t},
                    stop_case{"stop_then_stty_ixany", SIGSTOP, stty_ixany, has_ixany},
                    stop_case{"stop_left_in_the_wait_mode", SIGSTOP, nullptr, nullptr}),
    [](const auto& info) { return info.param.name; });

// Started from a terminal in a full-screen program's mode with istrip on, so
// that the wait's mode differs from it in istrip alone. Stopped at the wait,
// and while stopped the terminal is left in that mode without istrip and with
// one change of one kind (an input, output, control or local flag, or a
// special character): at the resume it differs from the wait's mode in that
// change alone, which still makes it new settings, the ones given back.
struct one_change {
    std::string name;
    void (*stty)(termios&);
    friend void PrintTo(const one_change& c, std::ostream* out) { *out << c.name; }
};

void editor_mode_with_istrip(termios& s) {
    editor_mode(s);
    s.c_iflag |= ISTRIP;
}
void stty_hupcl_toggled(termios& s) {
    s.c_cflag ^= HUPCL;
}

class resumed_after_one_change : public testing::TestWithParam<one_change> {};

TEST_P(resumed_after_one_change, gives_back_the_changed_settings) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
    }
    scratch_dir dir;
    pty_options options = job_options(dir, false);
    options.adjust_settings = editor_mode_with_istrip;
    pty_child child = start_on_pty(options);
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((terminal_settings(child).c_iflag & ISTRIP) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(terminal_settings(child).c_iflag & ISTRIP, 0u) << "the wait did not begin";
    ASSERT_EQ(kill(child.tool_pid, SIGTSTP), 0);
    ASSERT_TRUE(wait_until_stopped(child, 3000));
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)))
        << "not given back while stopped";
    termios changed = child.settings_at_start;
    changed.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
    GetParam().stty(changed);
    ASSERT_EQ(tcsetattr(child.slave, TCSANOW, &changed), 0);
    const termios set = terminal_settings(child);
    ASSERT_FALSE(same_settings(set,
                               [&] {
                                   termios unchanged = child.settings_at_start;
                                   unchanged.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
                                   return unchanged;
                               }()))
        << "the terminal did not take the change";
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    EXPECT_TRUE(still_running_after(child, 100));
    EXPECT_TRUE(same_settings(set, terminal_settings(child)))
        << "the wait's mode made from other settings";
    send_keys(child, "a");
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
    EXPECT_TRUE(same_settings(set, terminal_settings(child))) << "not the settings of the resume";
    EXPECT_EQ(unread_terminal_input(child), "");
}

INSTANTIATE_TEST_SUITE_P(changes, resumed_after_one_change,
                         testing::Values(one_change{"input_flag_ixany", stty_ixany},
                                         one_change{"output_flag_onlcr_off", stty_onlcr_off},
                                         one_change{"control_flag_hupcl", stty_hupcl_toggled},
                                         one_change{"local_flag_echoe_off", stty_echoe_off},
                                         one_change{"special_character_intr", stty_intr_ctrl_t}),
                         [](const auto& info) { return info.param.name; });

// Brought to the foreground and ended by a signal before its wait began: the
// terminal was never changed, so nothing is written back.
TEST(job_from_the_background, killed_before_its_wait_began_leaves_the_terminal_alone) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper does not pass a re-raised stop signal on";
    }
    scratch_dir dir;
    pty_child child = start_on_pty(job_options(dir, true));
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_until_stopped(child, 3000));
    ASSERT_TRUE(give_terminal_to_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGTERM), 0); // pending until the resume
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0);
    const child_end end = wait_for_end(child, 3000);
    EXPECT_EQ(end.signal, SIGTERM) << how_it_ended(end);
    EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
}

// `trap '' TTIN TTOU; raw15tga &`: every read of the terminal from the
// background fails (EIO). The prompt gets the empty path, the wait ends at
// once, and the shell's terminal is left as it is.
TEST(job_from_the_background, with_terminal_signals_ignored_ends_without_touching_the_terminal) {
    for (const bool with_argument : {false, true}) {
        SCOPED_TRACE(with_argument ? "path as an argument" : "path at the prompt");
        scratch_dir dir;
        pty_options options = job_options(dir, true);
        if (!with_argument) {
            options.args.clear();
        }
        options.ignored_signals = {SIGTTIN, SIGTTOU};
        pty_child child = start_on_pty(options);
        const child_end end = wait_for_end(child, 5000);
        EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
        drain_output(child, 50);
        EXPECT_EQ(child.output, (with_argument ? "" : prompt + "\r\n") +
                                    message::cannot_open(with_argument ? "missing.raw" : "",
                                                         "No such file or directory") +
                                    "\r\nFile not found\r\n" + press_key);
        EXPECT_TRUE(same_settings(child.settings_at_start, terminal_settings(child)));
    }
}

// The shell takes the terminal from the job during its wait (SIGTTIN ignored,
// so reading from the background fails): the wait ends instead of retrying.
TEST(job_from_the_background, a_read_error_of_the_terminal_ends_the_wait) {
    scratch_dir dir;
    pty_options options = job_options(dir, false);
    options.ignored_signals = {SIGTTIN};
    pty_child child = start_on_pty(options);
    ASSERT_GT(child.tool_pid, 0);
    ASSERT_TRUE(read_until(child, press_key, 3000)) << child.output;
    ASSERT_TRUE(wait_for_raw_mode(child));
    ASSERT_TRUE(take_terminal_from_job(child));
    ASSERT_EQ(kill(child.tool_pid, SIGCONT), 0); // interrupts the read, which starts again
    const child_end end = wait_for_end(child, 3000);
    EXPECT_TRUE(end.exited && end.status == 0) << how_it_ended(end);
}

} // namespace
