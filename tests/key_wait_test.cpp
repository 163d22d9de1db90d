// The final key wait, run on a pseudo-terminal that is the tool's controlling
// terminal, as when a user starts it from a shell.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

const std::string press_key = "Press any key to exit...";

struct key_case {
    std::string name;
    std::string bytes;
    friend void PrintTo(const key_case& c, std::ostream* out) { *out << c.name; }
};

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

    EXPECT_EQ(child.output.substr(0, shown), "File not found\r\n" + press_key);
    EXPECT_EQ(child.output.substr(shown), "") << "echoed or printed after the prompt";
    termios after{};
    ASSERT_EQ(tcgetattr(child.slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    EXPECT_EQ(unread_terminal_input(child), "") << "left for the shell";
    close_pty(child);
}

INSTANTIATE_TEST_SUITE_P(
    keys, key_press,
    testing::Values(key_case{"letter", "a"}, key_case{"enter", "\r"}, key_case{"space", " "},
                    key_case{"lone_esc", "\x1b"}, key_case{"ctrl_c", "\x03"},
                    key_case{"ctrl_backslash", "\x1c"}, key_case{"ctrl_z", "\x1a"},
                    key_case{"ctrl_s", "\x13"}, key_case{"arrow_up", "\x1b[A"},
                    key_case{"arrow_up_application_mode", "\x1bOA"},
                    key_case{"ctrl_arrow_right", "\x1b[1;5C"}, key_case{"f1", "\x1bOP"},
                    key_case{"f1_linux_console", "\x1b[[A"}, key_case{"f5", "\x1b[15~"},
                    key_case{"delete", "\x1b[3~"}, key_case{"alt_x", "\x1bx"},
                    key_case{"alt_arrow", "\x1b\x1b[A"}, key_case{"e_acute", "\xc3\xa9"},
                    key_case{"euro_sign", "\xe2\x82\xac"}, key_case{"emoji", "\xf0\x9f\x98\x80"},
                    // Esc bytes in a burst are one key, however many (a loop, not
                    // a recursion, takes them).
                    key_case{"esc_burst", std::string(4000, '\x1b') + "[A"}),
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
    EXPECT_EQ(wait_for_exit(child), -1); // killed by the signal, as by default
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
    EXPECT_EQ(child.output, "raw15tga: warning: short.raw holds 1 of the 4 pixels its header "
                            "declares; the missing pixels are written black\r\n"
                            "It's done\r\n" +
                                press_key);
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

} // namespace
