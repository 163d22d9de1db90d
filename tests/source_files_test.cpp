// The sources the built tool reads, run without a terminal: short, odd or
// unreadable ones, whose bytes are converted and the rest said.
#include "support/end_to_end.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// The tool run in a scratch directory, on the sources it reads.
struct source_files : end_to_end {};

// ---- Sources short, odd or unreadable: what they hold is converted, and the
// rest said.

TEST_F(source_files, a_short_source_is_converted_whole_with_a_warning) {
    // 4 x 2 declared, 3 words present: 5 black pixels follow.
    write_file(dir.path("short.raw"), source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const auto result = run({"short.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::short_source("short.raw", 3, 8) + line_end);
    EXPECT_EQ(read_file(dir.path("short.raw.tga")),
              expected_tga(4, 2, {0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0, 0}));
}

TEST_F(source_files, a_pixel_cut_short_counts_as_missing_and_is_written_black) {
    // 2 x 1 declared: one whole word, then one byte of the second.
    write_file(dir.path("cut.raw"), source_bytes(2, 1, {0x7FFF}) + "\xFF");
    const auto result = run({"cut.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::short_source("cut.raw", 1, 2, true) + line_end);
    EXPECT_EQ(read_file(dir.path("cut.raw.tga")), expected_tga(2, 1, {0x7FFF, 0}));
}

#ifdef __linux__
TEST_F(source_files, a_file_whose_stated_size_is_not_its_content_keeps_what_it_delivers) {
    // /proc/PID/cmdline is a regular file of size 0 that reads as the
    // arguments, each ended by a NUL: a sleep given a chosen name and
    // arguments holds, from byte 16, width 2, height 57 and ten words 0x0030.
    std::vector<std::string> args = {std::string(16, 'n') + "\x02", "9"};
    for (int i = 0; i < 10; ++i) {
        args.push_back("0");
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        execv("/bin/sleep", argv.data());
        _exit(127);
    }
    const std::string cmdline = "/proc/" + std::to_string(sleeper) + "/cmdline";
    for (int i = 0; i < 500 && read_file(cmdline).size() != 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // until the exec is done
    }
    std::filesystem::create_symlink(cmdline, dir.path("proc.raw"));
    const auto result = run({"proc.raw"});
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::short_source("proc.raw", 10, 114) + "\n");
    std::vector<uint16_t> words(114, 0);
    std::fill(words.begin(), words.begin() + 10, uint16_t{0x0030});
    EXPECT_EQ(read_file(dir.path("proc.raw.tga")), expected_tga(2, 57, words));
}

#endif

#ifndef _WIN32
// A source that cannot be positioned and ends before its dimensions.
struct fifo_source_case {
    std::string label;
    std::string bytes;
    std::string tga;
    friend void PrintTo(const fifo_source_case& c, std::ostream* out) { *out << c.label; }
};

class short_fifo_source : public end_to_end,
                          public testing::WithParamInterface<fifo_source_case> {};

TEST_P(short_fifo_source, ends_and_gives_the_dimensions_it_holds) {
    const auto& c = GetParam();
    ASSERT_EQ(mkfifo(dir.path("pipe.raw").c_str(), 0600), 0);
    // The writer gives up after the run's own timeout, so nothing waits for ever.
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = open(dir.path("pipe.raw").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (fd >= 0) {
            EXPECT_EQ(write(fd, c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
            close(fd);
        }
    });
    const auto result = run({"pipe.raw"});
    writer.join();
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("pipe.raw.tga")), c.tga);
}

INSTANTIATE_TEST_SUITE_P(
    sizes, short_fifo_source,
    testing::Values(
        fifo_source_case{"empty", "", expected_tga(0, 0, {})},
        fifo_source_case{"ten_bytes", std::string(10, '\x01'), expected_tga(0, 0, {})},
        fifo_source_case{"fifteen_bytes", std::string(15, '\x01'), expected_tga(0, 0, {})},
        fifo_source_case{"seventeen_bytes", std::string(17, '\x03'), expected_tga(3, 0, {})}),
    [](const auto& info) { return info.param.label; });

// Its blocking calls interrupted by a signal handler installed without
// SA_RESTART (preloaded here, running every 2 ms): each is made again. The
// source, a FIFO whose writer comes late and sends it in three pieces, keeps
// the tool waiting in its open and in its reads.
TEST_F(source_files, calls_interrupted_by_a_signal_handler_are_made_again) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper would take the preloaded timer and its signals too";
    }
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "a sanitized tool takes no other library before its runtime";
    }
    ASSERT_EQ(mkfifo(dir.path("pipe.raw").c_str(), 0600), 0);
    const std::string source = source_bytes(3, 2, sample_words);
    // The writer gives up after the run's own timeout, so nothing waits for ever.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            fd = open(dir.path("pipe.raw").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Inside the 16 bytes before the dimensions, inside the height, the rest.
        const std::pair<size_t, size_t> pieces[] = {{0, 10}, {10, 19}, {19, source.size()}};
        if (fd >= 0) {
            for (const auto& [from, to] : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                EXPECT_EQ(write(fd, source.data() + from, to - from),
                          static_cast<ssize_t>(to - from));
            }
            close(fd);
        }
    });
    const std::string seen = dir.path("interruptions");
    run_options options;
    options.args = {"pipe.raw"};
    options.environment = {{"LD_PRELOAD", RAW15TGA_INTERRUPTING_TIMER},
                           {"RAW15TGA_PRELOAD_SEEN", seen}};
    const auto result = run(options);
    writer.join();
    if (!file_exists(seen)) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    EXPECT_GT(std::stoi(read_file(seen)), 0) << "no call was interrupted";
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("pipe.raw.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(source_files, a_source_that_opens_but_cannot_be_read_is_reported) {
    // Reading this process's memory at offset 16 fails with EIO: a real read
    // error from a file that opens.
    std::filesystem::create_symlink("/proc/self/mem", dir.path("mem.raw"));
    const auto result = run({"mem.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_read("mem.raw", "Input/output error") + "\n");
    EXPECT_FALSE(file_exists(dir.path("mem.raw.tga")));
}

#endif

} // namespace
