// The output the built tool writes, run without a terminal: its exact bytes,
// whatever was there before, its permissions, the space reserved for it, a
// FIFO as the output.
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

// The tool run in a scratch directory, for the output it writes.
struct output_bytes : end_to_end {};

// ---- The output written: its exact bytes, whatever was there before, its
// permissions, the space reserved for it, a FIFO.

TEST_F(output_bytes, replaces_a_longer_existing_output_entirely) {
    write_sample("photo.raw");
    write_file(dir.path("photo.raw.tga"), std::string(100000, 'x'));
    expect_dialogue(run({"photo.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(output_bytes, empty_image_gives_the_bare_header) {
    write_file(dir.path("empty.raw"), source_bytes(0, 9, {}));
    write_file(dir.path("tiny.raw"), std::string(17, '\x05'));
    expect_dialogue(run({"empty.raw"}), done + press_key);
    expect_dialogue(run({"tiny.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("empty.raw.tga")), expected_tga(0, 9, {}));
    EXPECT_EQ(read_file(dir.path("tiny.raw.tga")), expected_tga(5, 0, {}));
}

TEST_F(output_bytes, converts_the_bundled_sample) {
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

TEST_F(output_bytes, converts_an_image_that_ends_inside_a_vector_step) {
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
TEST_F(output_bytes, a_source_past_4_gib_converts_exactly) {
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

TEST_F(output_bytes, the_source_is_never_changed) {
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
TEST_F(output_bytes, a_failed_output_kept_under_another_name_holds_no_disk_past_its_end) {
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
    EXPECT_EQ(result.err, message::cannot_write("photo.raw.tga", "File too large",
                                                message::emptied_with_other_names) +
                              "\n");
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
    EXPECT_EQ(result.err,
              message::cannot_write("photo.raw.tga", "File too large", message::left_unchanged) +
                  "\n");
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
TEST_F(output_bytes, a_terminal_as_the_source_does_not_become_the_tool_s_terminal) {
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

} // namespace
