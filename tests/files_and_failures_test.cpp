// The files the built tool reads and writes, run without a terminal: the
// output's exact bytes, its permissions and the sources it is made from, and
// every failure: outputs that cannot be made or written, memory that cannot be
// had, full disks, sources cut short, FIFOs at either end.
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

// ---- The output written: its exact bytes, whatever was there before, its
// permissions, the space reserved for it, a FIFO.

TEST_F(end_to_end, replaces_a_longer_existing_output_entirely) {
    write_sample("photo.raw");
    write_file(dir.path("photo.raw.tga"), std::string(100000, 'x'));
    expect_dialogue(run({"photo.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(end_to_end, empty_image_gives_the_bare_header) {
    write_file(dir.path("empty.raw"), source_bytes(0, 9, {}));
    write_file(dir.path("tiny.raw"), std::string(17, '\x05'));
    expect_dialogue(run({"empty.raw"}), done + press_key);
    expect_dialogue(run({"tiny.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("empty.raw.tga")), expected_tga(0, 9, {}));
    EXPECT_EQ(read_file(dir.path("tiny.raw.tga")), expected_tga(5, 0, {}));
}

TEST_F(end_to_end, converts_the_bundled_sample) {
    const std::string source = read_file(sample_path());
    ASSERT_EQ(source.size(), 20u + 2 * 256 * 160);
    std::vector<uint16_t> words;
    for (size_t i = 20; i + 1 < source.size(); i += 2) {
        words.push_back(static_cast<uint16_t>(static_cast<unsigned char>(source[i]) |
                                              static_cast<unsigned char>(source[i + 1]) << 8));
    }
    write_file(dir.path("testcard.raw"), source);
    expect_dialogue(run({"testcard.raw"}), done + press_key);
    const std::string tga = read_file(dir.path("testcard.raw.tga"));
    EXPECT_EQ(tga, expected_tga(256, 160, words));
    // Top-left pixel is the white marker; the first bar row starts white too.
    EXPECT_EQ(tga.substr(18, 3), "\xF8\xF8\xF8");
}

TEST_F(end_to_end, converts_an_image_that_ends_inside_a_vector_step) {
    // 259 x 131 = 33929 pixels, 9 past a multiple of 32: every kernel finishes
    // in its tail. The words step through a permutation, about half of them
    // with bit 15 set.
    std::vector<uint16_t> words(259 * 131);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(i * 40503u);
    }
    ASSERT_EQ(words.back(), 0x6938);
    write_file(dir.path("odd.raw"), source_bytes(259, 131, words));
    expect_dialogue(run({"odd.raw"}), done + press_key);
    const std::string tga = read_file(dir.path("odd.raw.tga"));
    EXPECT_EQ(tga, expected_tga(259, 131, words));
    ASSERT_EQ(tga.size(), 18u + 3 * 259 * 131);
    EXPECT_EQ(tga.substr(0, 18),
              std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x03\x01\x83\x00\x18\x20", 18));
    EXPECT_EQ(tga.substr(tga.size() - 3), "\xD0\x48\xC0"); // 0x6938
}

#ifndef _WIN32
TEST_F(end_to_end, a_source_past_4_gib_converts_exactly) {
    // A 2 x 1 image followed by trailing bytes that take the file past 4 GiB, as
    // a sparse file. A 32-bit host without 64-bit file offsets cannot open it.
    write_file(dir.path("large.raw"), source_bytes(2, 1, {0x7C1F, 0x1234}));
    const uint64_t size = (uint64_t{1} << 32) + 1000;
    std::error_code error;
    std::filesystem::resize_file(dir.path("large.raw"), size, error);
    if (error || std::filesystem::file_size(dir.path("large.raw"), error) != size) {
        GTEST_SKIP() << "cannot make a sparse file past 4 GiB here: " << error.message();
    }
    const auto result = run({"large.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    // The 18-byte header for 2 x 1, then blue, green, red of 0x7C1F and 0x1234.
    const std::string expected("\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x01\0\x18\x20"
                               "\xF8\0\xF8"
                               "\x20\x88\xA0",
                               24);
    EXPECT_EQ(read_file(dir.path("large.raw.tga")), expected);
}

#endif

TEST_F(end_to_end, the_source_is_never_changed) {
    write_sample("photo.raw");
    const std::string before = read_file(dir.path("photo.raw"));
    expect_dialogue(run({"photo.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw")), before);
}

#ifndef _WIN32
class new_file_permissions : public end_to_end, public testing::WithParamInterface<mode_t> {};

TEST_P(new_file_permissions, follow_the_file_creation_mask) {
    write_sample("photo.raw");
    run_options options;
    options.args = {"photo.raw"};
    options.file_mask = GetParam();
    expect_dialogue(run(options), done + press_key);
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~GetParam());
}

INSTANTIATE_TEST_SUITE_P(masks, new_file_permissions, testing::Values(022, 077, 0));

#endif

#ifdef __linux__
// An earlier output, empty, with disk reserved past its end (by another
// program): a run that writes over it gives back what lies beyond the blocks of
// the new length and the room allowed a file system for its indexes (64 KiB),
// and keeps what lies within, which is not worth a truncation. The output is
// 12288 bytes, exactly three blocks of 4 KiB.
struct reserved_past_the_end_case {
    std::string label;
    uint64_t reserved; // bytes, from the start of the empty file
    bool kept;         // whether the run leaves all of it held
    friend void PrintTo(const reserved_past_the_end_case& c, std::ostream* out) { *out << c.label; }
};

class reserved_past_the_end : public end_to_end,
                              public testing::WithParamInterface<reserved_past_the_end_case> {};

const uint16_t three_blocks_wide = 409, three_blocks_high = 10; // 18 + 3 * 4090 = 12288
const std::vector<uint16_t> three_blocks_of_words(4090, 0x1234);

TEST_P(reserved_past_the_end, is_given_back_beyond_the_allowance) {
    const auto& c = GetParam();
    write_file(dir.path("photo.raw"),
               source_bytes(three_blocks_wide, three_blocks_high, three_blocks_of_words));
    const int fd = open(dir.path("photo.raw.tga").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    const bool reserved =
        fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(c.reserved)) == 0;
    close(fd);
    if (!reserved) {
        GTEST_SKIP() << "no space reservation here: " << std::strerror(errno);
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    if (uint64_t(info.st_blocks) * 512 != c.reserved || info.st_blksize != 4096) {
        GTEST_SKIP() << "this file system does not hold exactly the disk reserved in 4 KiB blocks";
    }
    expect_dialogue(run({"photo.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")),
              expected_tga(three_blocks_wide, three_blocks_high, three_blocks_of_words));
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    if (c.kept) {
        EXPECT_EQ(uint64_t(info.st_blocks) * 512, c.reserved);
    } else {
        EXPECT_EQ(uint64_t(info.st_blocks) * 512, 12288u) << "the disk reserved before is held";
    }
}

INSTANTIATE_TEST_SUITE_P(
    disk, reserved_past_the_end,
    testing::Values(reserved_past_the_end_case{"at_the_allowance", 12288 + (64 << 10), true},
                    reserved_past_the_end_case{"one_block_past_it", 12288 + (68 << 10), false},
                    reserved_past_the_end_case{"twice_as_far", 12288 + (96 << 10), false},
                    reserved_past_the_end_case{"a_megabyte", 1 << 20, false}),
    [](const auto& info) { return info.param.label; });

// An empty output holding a little disk past its end (16 KiB, less than the
// room allowed for a file system's indexes, so it is not cut first) whose
// pixels cannot be written: kept under its other name, it is emptied of that
// disk.
TEST_F(end_to_end, a_failed_output_kept_under_another_name_holds_no_disk_past_its_end) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper writes files of its own, which a limit this small stops";
    }
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F)));
    const int fd = open(dir.path("photo.raw.tga").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    const bool reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 16 << 10) == 0;
    close(fd);
    if (!reserved) {
        GTEST_SKIP() << "no space reservation here: " << std::strerror(errno);
    }
    std::filesystem::create_hard_link(dir.path("photo.raw.tga"), dir.path("second.tga"));
    run_options options;
    options.args = {"photo.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}}; // the zeros go in, the pixels do not
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: File too large; the incomplete "
                          "file was emptied but kept, as it has other names\n");
    struct stat info {};
    ASSERT_EQ(stat(dir.path("second.tga").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_blocks, 0) << "the disk reserved before is still held";
}

// An earlier output of which not a byte can be written (a file-size limit of
// 0) is left exactly as it was, under both its names: its bytes, its length,
// the disk it holds, its mode. Among them, one byte that holds no disk, and an
// empty one holding disk past its end.
struct untouched_case {
    std::string label;
    std::string bytes;
    off_t sparse_length; // made this long with a hole, when not 0
    off_t reserved;      // disk reserved past the end, when not 0
    friend void PrintTo(const untouched_case& c, std::ostream* out) { *out << c.label; }
};

class earlier_output_untouched : public end_to_end,
                                 public testing::WithParamInterface<untouched_case> {};

TEST_P(earlier_output_untouched, by_a_run_that_writes_no_byte_is_left_as_it_was) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper writes files of its own, which a limit of 0 stops";
    }
    const auto& c = GetParam();
    write_sample("photo.raw");
    write_file(dir.path("photo.raw.tga"), c.bytes);
    const int fd = open(dir.path("photo.raw.tga").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    if (c.sparse_length != 0) {
        ASSERT_EQ(ftruncate(fd, c.sparse_length), 0);
    }
    const bool reserved = c.reserved == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, c.reserved) == 0;
    close(fd);
    if (!reserved) {
        GTEST_SKIP() << "no space reservation here: " << std::strerror(errno);
    }
    ASSERT_EQ(chmod(dir.path("photo.raw.tga").c_str(), 0640), 0);
    std::filesystem::create_hard_link(dir.path("photo.raw.tga"), dir.path("second.tga"));
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &before), 0);
    const std::string bytes = read_file(dir.path("photo.raw.tga"));
    run_options options;
    options.args = {"photo.raw"};
    options.limits = {{RLIMIT_FSIZE, 0}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: File too large; the existing "
                          "file was left as it was\n");
    for (const char* name : {"photo.raw.tga", "second.tga"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(stat(dir.path(name).c_str(), &after), 0);
        EXPECT_EQ(read_file(dir.path(name)), bytes);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_blocks, before.st_blocks);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_nlink, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    outputs, earlier_output_untouched,
    testing::Values(untouched_case{"shorter_than_the_new_one", "an earlier output", 0, 0},
                    untouched_case{"longer_than_the_new_one", std::string(1000, 'x'), 0, 0},
                    untouched_case{"one_byte_that_holds_no_disk", "", 1, 0},
                    untouched_case{"empty_with_disk_past_its_end", "", 0, 16 << 10}),
    [](const auto& info) { return info.param.label; });

// The output is written as it would be without reservation.
TEST_F(no_reservation, an_output_whose_space_cannot_be_reserved_is_written_as_before) {
    const int fd = open((mount_point + "/probe").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    const bool reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    close(fd);
    std::filesystem::remove(mount_point + "/probe");
    if (reserved) {
        GTEST_SKIP() << "this ramfs reserves space";
    }
    write_file(mount_point + "/photo.raw", source_bytes(3, 2, sample_words));
    write_file(mount_point + "/photo.raw.tga", "an earlier, longer output");
    run_options options;
    options.args = {"photo.raw"};
    options.directory = mount_point;
    const auto result = run_tool(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(mount_point + "/photo.raw.tga"), expected_tga(3, 2, sample_words));
    // ramfs counts no blocks, so its free space (none) sets no limit either:
    // an output that grows far past the disk it held is written over in place.
    const std::vector<uint16_t> words(10000, 0x7C1F);
    write_file(mount_point + "/photo.raw", source_bytes(100, 100, words));
    const auto grown = run_tool(options);
    expect_dialogue(grown, done + press_key);
    EXPECT_EQ(grown.err, "");
    EXPECT_EQ(read_file(mount_point + "/photo.raw.tga"), expected_tga(100, 100, words));
}

#endif

#ifndef _WIN32
// A reader of a FIFO output sees its end while the tool still waits for the key.
TEST(fifo_output, reaches_its_end_before_the_key_is_pressed) {
    scratch_dir dir;
    write_file(dir.path("photo.raw"), source_bytes(3, 2, sample_words));
    ASSERT_EQ(mkfifo(dir.path("photo.raw.tga").c_str(), 0600), 0);
    const int reader = open(dir.path("photo.raw.tga").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    pty_child child = start_on_pty({"photo.raw"}, dir.root.string());
    std::string received;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
        }
        ended = got == 0 && (ready.revents & POLLHUP) != 0;
    }
    close(reader);
    EXPECT_TRUE(ended) << "the tool kept the FIFO open";
    EXPECT_EQ(received, expected_tga(3, 2, sample_words));
    EXPECT_TRUE(read_until(child, "Press any key to exit..."));
    EXPECT_TRUE(still_running_after(child, 0)) << "the wait ended before the key";
    send_keys(child, "x");
    EXPECT_EQ(wait_for_exit(child), 0);
}

// A terminal as the source, read by a tool that has no controlling terminal
// (a session of its own, as when a file manager starts it): opening it does not
// make it the tool's terminal, so the key wait still ends at once.
TEST_F(end_to_end, a_terminal_as_the_source_does_not_become_the_tool_s_terminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(slave, &settings), 0);
    cfmakeraw(&settings); // the bytes typed reach the reader as they are
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
    const std::string source = source_bytes(3, 2, sample_words);
    ASSERT_EQ(write(master, source.data(), source.size()), static_cast<ssize_t>(source.size()));
    std::filesystem::create_symlink(terminal, dir.path("photo.raw"));
    run_options options;
    options.args = {"photo.raw"};
    options.timeout_ms = 5000; // a wait for a key on that terminal runs into it
    const auto result = run(options);
    close(slave);
    close(master);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

#endif

// ---- Sources short, odd or unreadable: what they hold is converted, and the
// rest said.

TEST_F(end_to_end, a_short_source_is_converted_whole_with_a_warning) {
    // 4 x 2 declared, 3 words present: 5 black pixels follow.
    write_file(dir.path("short.raw"), source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const auto result = run({"short.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: warning: short.raw holds 3 of the 8 pixels its header "
                          "declares; the missing pixels are written black" +
                              line_end);
    EXPECT_EQ(read_file(dir.path("short.raw.tga")),
              expected_tga(4, 2, {0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0, 0}));
}

TEST_F(end_to_end, a_pixel_cut_short_counts_as_missing_and_is_written_black) {
    // 2 x 1 declared: one whole word, then one byte of the second.
    write_file(dir.path("cut.raw"), source_bytes(2, 1, {0x7FFF}) + "\xFF");
    const auto result = run({"cut.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: warning: cut.raw holds 1 of the 2 pixels its header "
                          "declares, and 1 byte of the next, not used; the missing pixels are "
                          "written black" +
                              line_end);
    EXPECT_EQ(read_file(dir.path("cut.raw.tga")), expected_tga(2, 1, {0x7FFF, 0}));
}

#ifdef __linux__
TEST_F(end_to_end, a_file_whose_stated_size_is_not_its_content_keeps_what_it_delivers) {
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
    EXPECT_EQ(result.err, "raw15tga: warning: proc.raw holds 10 of the 114 pixels its header "
                          "declares; the missing pixels are written black\n");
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
TEST_F(end_to_end, calls_interrupted_by_a_signal_handler_are_made_again) {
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

TEST_F(end_to_end, a_source_that_opens_but_cannot_be_read_is_reported) {
    // Reading this process's memory at offset 16 fails with EIO: a real read
    // error from a file that opens.
    std::filesystem::create_symlink("/proc/self/mem", dir.path("mem.raw"));
    const auto result = run({"mem.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_read("mem.raw", "Input/output error") + "\n");
    EXPECT_FALSE(file_exists(dir.path("mem.raw.tga")));
}

#endif

// ---- Outputs that cannot be made or written: the obstacle is reported, no
// partial image is left under any name, the source is never touched.

// Outputs that cannot be made: the obstacle is reported and left as it was.
struct output_obstacle {
    std::string label;
    std::string source;                      // written as the sample
    void (*arrange)(const scratch_dir& dir); // puts the obstacle in place
    std::string err;                         // standard error, exactly
    bool err_is_prefix;                      // `err` is only how it begins
    void (*check)(const scratch_dir& dir);   // the obstacle afterwards
    friend void PrintTo(const output_obstacle& c, std::ostream* out) { *out << c.label; }
};

class output_obstacles : public end_to_end, public testing::WithParamInterface<output_obstacle> {};

TEST_P(output_obstacles, are_reported_and_left_as_they_are) {
    const auto& c = GetParam();
    write_sample(c.source);
    c.arrange(dir);
    const auto result = run({c.source});
    expect_dialogue(result, done + press_key);
    if (c.err_is_prefix) {
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    } else {
        EXPECT_EQ(result.err, c.err);
    }
    c.check(dir);
}

const std::string too_long_name(252, 'n'); // the source fits, its ".tga" name does not

std::vector<output_obstacle> obstacles() {
    std::vector<output_obstacle> cases = {
        output_obstacle{"a_directory", "photo.raw",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_directory(dir.path("photo.raw.tga"));
                        },
#ifdef _WIN32
                        "raw15tga: cannot create photo.raw.tga: ", true,
#else
                        "raw15tga: cannot create photo.raw.tga: Is a directory\n", false,
#endif
                        [](const scratch_dir& dir) {
                            EXPECT_TRUE(std::filesystem::is_directory(dir.path("photo.raw.tga")));
                        }}};
#ifndef _WIN32
    cases.insert(
        cases.end(),
        {output_obstacle{
             "a_name_over_the_file_name_limit", too_long_name, [](const scratch_dir&) {},
             "raw15tga: cannot create " + too_long_name + ".tga: File name too long\n", false,
             [](const scratch_dir& dir) {
                 EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{too_long_name});
             }},
         output_obstacle{"a_device_that_refuses_writes", "photo.raw",
                         [](const scratch_dir& dir) {
                             std::filesystem::create_symlink("/dev/full",
                                                             dir.path("photo.raw.tga"));
                         },
                         "raw15tga: cannot write photo.raw.tga: No space left on device; not a "
                         "regular file, so nothing was removed\n",
                         false,
                         [](const scratch_dir& dir) {
                             EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
                             EXPECT_EQ(std::filesystem::read_symlink(dir.path("photo.raw.tga")),
                                       "/dev/full");
                         }}});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(outputs, output_obstacles, testing::ValuesIn(obstacles()),
                         [](const auto& info) { return info.param.label; });

#ifndef _WIN32
TEST_F(end_to_end, a_write_that_fails_partway_leaves_no_output) {
    const std::string source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234));
    write_file(dir.path("big.raw"), source);
    write_file(dir.path("big.raw.tga"), "an earlier output");
    run_options options;
    options.args = {"big.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}}; // as `ulimit -f 4`; SIGXFSZ at its default
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write big.raw.tga: File too large; the incomplete "
                          "file was removed\n");
    EXPECT_FALSE(file_exists(dir.path("big.raw.tga")));
    EXPECT_EQ(read_file(dir.path("big.raw")), source);
}

TEST_F(end_to_end, a_failed_output_with_other_names_is_emptied_and_said_to_have_them) {
    const std::string source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234));
    write_file(dir.path("big.raw"), source);
    write_file(dir.path("precious.txt"), "precious words");
    std::filesystem::create_hard_link(dir.path("precious.txt"), dir.path("big.raw.tga"));
    run_options options;
    options.args = {"big.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write big.raw.tga: File too large; the incomplete "
                          "file was emptied but kept, as it has other names\n");
    EXPECT_EQ(read_file(dir.path("precious.txt")), "");
    EXPECT_EQ(read_file(dir.path("big.raw.tga")), "");
    EXPECT_EQ(std::filesystem::hard_link_count(dir.path("precious.txt")), 2u);
}

#endif

#ifdef __linux__
// 20 KiB of source leaves room for less than the 30 KiB output.
const std::string big_source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F));

TEST_F(full_disk, a_new_output_that_does_not_fit_is_removed) {
    write_file(mount_point + "/photo.raw", big_source);
    const auto result = run({"small/photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write small/photo.raw.tga: No space left on device; "
                          "the incomplete file was removed\n");
    EXPECT_FALSE(file_exists(mount_point + "/photo.raw.tga"));
    EXPECT_EQ(read_file(mount_point + "/photo.raw"), big_source);
}

// The disk the new output lacks past the earlier one's length is reserved
// before any byte of it changes: refused, the earlier output is as it was.
TEST_F(full_disk, an_earlier_output_that_cannot_grow_is_left_as_it_was) {
    write_file(mount_point + "/photo.raw", big_source);
    write_file(mount_point + "/photo.raw.tga", "an earlier output");
    const auto result = run({"small/photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write small/photo.raw.tga: No space left on device; "
                          "the existing file was left as it was\n");
    EXPECT_EQ(read_file(mount_point + "/photo.raw.tga"), "an earlier output");
    EXPECT_EQ(read_file(mount_point + "/photo.raw"), big_source);
}

TEST_F(full_disk, an_output_link_into_a_full_file_system_is_kept_and_its_file_emptied) {
    // The source is not on the small file system: a 45 KiB output is needed.
    const std::string source = source_bytes(150, 100, std::vector<uint16_t>(15000, 0x7C1F));
    write_file(dir.path("photo.raw"), source);
    std::filesystem::create_symlink(mount_point + "/target.tga", dir.path("photo.raw.tga"));
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: No space left on device; the "
                          "link was kept and the incomplete file it names was emptied\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
    EXPECT_EQ(std::filesystem::file_size(mount_point + "/target.tga"), 0u);
    EXPECT_EQ(read_file(dir.path("photo.raw")), source);
}

#endif

#ifndef _WIN32
// An output name that is a second name of the source must not destroy it.
struct source_link_case {
    std::string name;
    bool symbolic;
    friend void PrintTo(const source_link_case& c, std::ostream* out) { *out << c.name; }
};

class output_names_the_source : public end_to_end,
                                public testing::WithParamInterface<source_link_case> {};

TEST_P(output_names_the_source, nothing_is_written_and_the_source_is_untouched) {
    write_sample("photo.raw");
    const std::string before = read_file(dir.path("photo.raw"));
    if (GetParam().symbolic) {
        std::filesystem::create_symlink("photo.raw", dir.path("photo.raw.tga"));
    } else {
        std::filesystem::create_hard_link(dir.path("photo.raw"), dir.path("photo.raw.tga"));
    }
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::is_the_source("photo.raw.tga") + "\n");
    EXPECT_EQ(read_file(dir.path("photo.raw")), before);
    EXPECT_EQ(list_dir(dir.root.string()),
              (std::vector<std::string>{"photo.raw", "photo.raw.tga"}));
}

INSTANTIATE_TEST_SUITE_P(links, output_names_the_source,
                         testing::Values(source_link_case{"symbolic_link", true},
                                         source_link_case{"hard_link", false}),
                         [](const auto& info) { return info.param.name; });

#endif

// ---- Memory that cannot be had.

#ifndef _WIN32
// Images too large for the address space the tool may have: the source
// buffer, or only the output buffer (the 2-byte-per-pixel source buffer fits
// under the limit, the 3-byte output buffer does not).
struct memory_case {
    std::string label;
    uint16_t width;
    uint16_t height;
    std::vector<uint16_t> words;
    rlim_t limit;
    bool alone; // the diagnostic is all of standard error
    friend void PrintTo(const memory_case& c, std::ostream* out) { *out << c.label; }
};

class memory_that_cannot_be_had : public end_to_end,
                                  public testing::WithParamInterface<memory_case> {};

TEST_P(memory_that_cannot_be_had, is_reported_and_no_output_is_made) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    const auto& c = GetParam();
    write_file(dir.path("huge.raw"), source_bytes(c.width, c.height, c.words));
    run_options options;
    options.args = {"huge.raw"};
    options.limits = {{RLIMIT_AS, c.limit}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    const std::string diagnostic = "raw15tga: not enough memory to convert a " +
                                   std::to_string(c.width) + " x " + std::to_string(c.height) +
                                   " image; no output written\n";
    if (c.alone) {
        EXPECT_EQ(result.err, diagnostic);
    } else {
        EXPECT_NE(result.err.find(diagnostic), std::string::npos) << result.err;
    }
    EXPECT_FALSE(file_exists(dir.path("huge.raw.tga")));
}

INSTANTIATE_TEST_SUITE_P(
    buffers, memory_that_cannot_be_had,
    testing::Values(memory_case{"source_buffer", 60000, 60000, {1, 2, 3}, rlim_t{512} << 20, true},
                    memory_case{"output_buffer", 16000, 10000, {}, rlim_t{480} << 20, false}),
    [](const auto& info) { return info.param.label; });

#endif

#ifdef RAW15TGA_FAILING_ALLOCATION
// Memory that runs out at any point of the dialogue: at each allocation of a
// run in turn, and at every one after it. The run still ends as usual, with
// "Press any key to exit..." and exit status 0, and a diagnostic says why.
struct allocation_case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string out;                // the dialogue with memory enough
    std::string err;                // and its diagnostic
    std::optional<std::string> tga; // the output it writes: whole or not at all
    friend void PrintTo(const allocation_case& c, std::ostream* out) { *out << c.name; }
};

class memory_running_out : public end_to_end, public testing::WithParamInterface<allocation_case> {
  protected:
    run_result run_failing_from(unsigned long from) {
        run_options options;
        options.args = GetParam().args;
        options.input = GetParam().input;
        options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_ALLOCATION},
                               {"RAW15TGA_FAIL_FROM", std::to_string(from)},
                               {"RAW15TGA_ALLOCATION_COUNT", count_path()}};
        return run(options);
    }
    // The allocations counted, and the descriptors still open at exit.
    std::pair<unsigned long, std::string> report() const {
        const std::string text = read_file(count_path());
        const size_t space = text.find(' ');
        return {std::stoul(text.substr(0, space)),
                space == std::string::npos ? "" : text.substr(space + 1)};
    }
    std::string count_path() const {
        return (dir.root.parent_path() / (dir.root.filename().string() + ".count")).string();
    }
};

TEST_P(memory_running_out, at_any_allocation_still_ends_the_run_as_usual) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    const allocation_case& c = GetParam();
    // Short: 2 x 2 declared, one pixel present. photo.raw.tga as a directory.
    write_file(dir.path("short.raw"), source_bytes(2, 2, {0x7C00}));
    write_sample("photo.raw");
    std::filesystem::create_directory(dir.path("photo.raw.tga"));

    const auto full = run_failing_from(0);
    std::error_code ignored;
    if (!std::filesystem::exists(count_path(), ignored)) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    const auto [count, open_at_exit] = report();
    std::filesystem::remove(count_path(), ignored);
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    expect_dialogue(full, c.out);
    EXPECT_EQ(full.err, c.err);
    ASSERT_GT(count, 0u) << "no allocation to fail";

    const std::string stops = message::no_memory_to_go_on + "\n";
    for (unsigned long from = 1; from <= count; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from) + " of " +
                     std::to_string(count));
        std::filesystem::remove(dir.path("short.raw.tga"), ignored);
        const auto result = run_failing_from(from);
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        const std::string& out = result.out;
        ASSERT_GE(out.size(), press_key.size()) << out;
        EXPECT_EQ(out.substr(out.size() - press_key.size()), press_key) << out;
        EXPECT_EQ(c.out.rfind(out.substr(0, out.size() - press_key.size()), 0), 0u)
            << "not a beginning of the usual dialogue: " << out;
        if (out != c.out) {
            EXPECT_EQ(
                result.err.substr(result.err.size() - std::min(result.err.size(), stops.size())),
                stops)
                << "stopped without saying why: " << result.err;
        }
        EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
        EXPECT_EQ(report().second, "") << "descriptors left open";
        if (c.tga && file_exists(dir.path("short.raw.tga"))) {
            EXPECT_EQ(read_file(dir.path("short.raw.tga")), *c.tga) << "a partial output";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    runs, memory_running_out,
    testing::Values(
        allocation_case{"typed_short_source",
                        {},
                        "short.raw\n",
                        prompt + done + press_key,
                        "raw15tga: warning: short.raw holds 1 of the 4 pixels its header declares; "
                        "the missing pixels are written black\n",
                        expected_tga(2, 2, {0x7C00, 0, 0, 0})},
        allocation_case{"typed_missing_source",
                        {},
                        "missing.raw\n",
                        prompt + not_found + press_key,
                        message::cannot_open("missing.raw", "No such file or directory") + "\n",
                        std::nullopt},
        allocation_case{"output_a_directory",
                        {"photo.raw"},
                        "",
                        done + press_key,
                        "raw15tga: cannot create photo.raw.tga: Is a directory\n",
                        std::nullopt},
        // The diagnostic about the second argument comes before any room is
        // asked, outside the handler that ends a starved run: one that took
        // from the heap would end the run there.
        allocation_case{"more_arguments",
                        {"photo.raw", "short.raw"},
                        "",
                        done + press_key,
                        "raw15tga: only the first file is converted; 1 more argument ignored\n"
                        "raw15tga: cannot create photo.raw.tga: Is a directory\n",
                        std::nullopt},
        // A word too long to be held in place: its growth, its path and the
        // output path come from the heap, and a failure there is said too.
        allocation_case{"typed_long_word",
                        {},
                        "./././././././short.raw\n",
                        prompt + done + press_key,
                        "raw15tga: warning: ./././././././short.raw holds 1 of the 4 pixels its "
                        "header declares; the missing pixels are written black\n",
                        expected_tga(2, 2, {0x7C00, 0, 0, 0})}),
    [](const auto& info) { return info.param.name; });

#endif

} // namespace
