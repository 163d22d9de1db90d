// The final key wait, run on a pseudo-terminal that is the tool's controlling
// terminal, as when a user starts it from a shell.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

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
                    key_case{"euro_sign", "\xe2\x82\xac"}, key_case{"emoji", "\xf0\x9f\x98\x80"}),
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

} // namespace
