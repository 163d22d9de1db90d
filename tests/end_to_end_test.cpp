// The built tool run as a user would, without a terminal: arguments, standard
// input, the files it leaves behind and the exact bytes of its dialogue.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <sys/ptrace.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

const std::string prompt = "Enter file - > " + line_end;
const std::string not_found = "File not found" + line_end;
const std::string done = "It's done" + line_end;
const std::string press_key = "Press any key to exit...";

const std::vector<uint16_t> sample_words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234};

struct end_to_end : testing::Test {
    scratch_dir dir;

    void write_sample(const std::string& name) {
        write_file(dir.path(name), source_bytes(3, 2, sample_words));
    }
    run_result run(std::vector<std::string> args, std::optional<std::string> input = {}) {
        run_options options;
        options.args = std::move(args);
        options.input = std::move(input);
        options.directory = dir.root.string();
        return run_tool(options);
    }
    run_result run(run_options options) {
        options.directory = dir.root.string();
        return run_tool(options);
    }
};

void expect_dialogue(const run_result& result, const std::string& out) {
    EXPECT_TRUE(result.exited) << "timed out: " << result.timed_out;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, out);
}

TEST_F(end_to_end, converts_the_file_named_by_the_argument) {
    write_sample("photo.raw");
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(end_to_end, uses_only_the_first_of_two_arguments) {
    write_sample("first.raw");
    write_sample("second.raw");
    expect_dialogue(run({"first.raw", "second.raw"}), done + press_key);
    EXPECT_TRUE(file_exists(dir.path("first.raw.tga")));
    EXPECT_FALSE(file_exists(dir.path("second.raw.tga")));
}

TEST_F(end_to_end, keeps_an_existing_extension_and_the_directory) {
    std::filesystem::create_directory(dir.path("sub"));
    write_sample("sub/photo.tga");
    expect_dialogue(run({"sub/photo.tga"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("sub/photo.tga.tga")), expected_tga(3, 2, sample_words));
}

#ifndef _WIN32
TEST_F(end_to_end, accepts_source_paths_far_beyond_250_characters) {
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        relative += std::string(100, static_cast<char>('a' + i)) + "/";
        std::filesystem::create_directory(dir.path(relative));
    }
    relative += "photo.raw";
    ASSERT_GT(relative.size(), 600u);
    write_sample(relative);
    expect_dialogue(run({relative}), done + press_key);
    EXPECT_EQ(read_file(dir.path(relative + ".tga")), expected_tga(3, 2, sample_words));
}

#endif

// Sources that cannot be opened, given as the argument: no prompt, no output.
class unopenable_argument : public end_to_end, public testing::WithParamInterface<std::string> {};

TEST_P(unopenable_argument, prints_file_not_found_and_creates_nothing) {
    std::filesystem::create_directory(dir.path("folder"));
    write_sample("a.raw"); // a wildcard must not expand to this
    const auto before = list_dir(dir.root.string());
    const auto result = run({GetParam()});
    expect_dialogue(result, not_found + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_dir(dir.root.string()), before);
}

INSTANTIATE_TEST_SUITE_P(sources, unopenable_argument,
                         testing::Values("", "missing.raw", "folder", "*.raw", "?.raw"));

// The path typed at the prompt, as standard input delivers it.
struct prompt_case {
    std::string name;
    std::string input;
    bool converts; // photo.raw is converted; otherwise "File not found"
    friend void PrintTo(const prompt_case& c, std::ostream* out) { *out << c.name; }
};

class prompt_input : public end_to_end, public testing::WithParamInterface<prompt_case> {};

TEST_P(prompt_input, reads_one_white_space_delimited_word) {
    write_sample("photo.raw");
    write_sample("my photo.raw");
    const auto result = run({}, GetParam().input);
    if (GetParam().converts) {
        expect_dialogue(result, prompt + done + press_key);
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
    } else {
        expect_dialogue(result, prompt + not_found + press_key);
        EXPECT_EQ(list_dir(dir.root.string()),
                  (std::vector<std::string>{"my photo.raw", "photo.raw"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    lines, prompt_input,
    testing::Values(prompt_case{"typed_path", "photo.raw\n", true},
                    prompt_case{"crlf_line_end", "photo.raw\r\n", true},
                    prompt_case{"no_line_end", "photo.raw", true},
                    prompt_case{"empty_lines_and_blanks_first", "\n\r\n \t\v\f\nphoto.raw\n", true},
                    prompt_case{"rest_of_line_ignored", "photo.raw other.raw\n", true},
                    prompt_case{"space_ends_the_word", "my photo.raw\n", false},
                    prompt_case{"quotes_are_literal", "\"photo.raw\"\n", false},
                    prompt_case{"input_at_its_end", "", false},
                    prompt_case{"only_white_space", "\n \n\t\n", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(end_to_end, no_standard_input_at_all_gives_the_empty_path) {
    run_options options; // standard input is /dev/null
    expect_dialogue(run(options), prompt + not_found + press_key);
}

#ifndef _WIN32
TEST_F(end_to_end, quotes_typed_at_the_prompt_become_part_of_the_path) {
    write_sample("\"q.raw\"");
    expect_dialogue(run({}, std::string("\"q.raw\"\n")), prompt + done + press_key);
    EXPECT_TRUE(file_exists(dir.path("\"q.raw\".tga")));
}

#endif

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

#endif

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
TEST_F(end_to_end, a_source_that_opens_but_cannot_be_read_is_reported) {
    // Reading this process's memory at offset 16 fails with EIO: a real read
    // error from a file that opens.
    std::filesystem::create_symlink("/proc/self/mem", dir.path("mem.raw"));
    const auto result = run({"mem.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot read mem.raw: Input/output error; no output written\n");
    EXPECT_FALSE(file_exists(dir.path("mem.raw.tga")));
}

// A small tmpfs that the output cannot fit on, mounted in a mount namespace of
// this test process's own, so that nothing is left mounted however the test
// ends. Needs the right to mount, which CI has as root; skipped elsewhere.
struct full_disk : end_to_end {
    std::string mount_point;
    void SetUp() override {
        mount_point = dir.path("small");
        std::filesystem::create_directory(mount_point);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
        }
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=32k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
    }
    void TearDown() override { umount2(mount_point.c_str(), MNT_DETACH); }
};

// 20 KiB of source leaves room for less than the 30 KiB output.
const std::string big_source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F));

TEST_F(full_disk, a_write_into_a_full_file_system_leaves_no_output) {
    write_file(mount_point + "/photo.raw", big_source);
    write_file(mount_point + "/photo.raw.tga", "an earlier output");
    const auto result = run({"small/photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write small/photo.raw.tga: No space left on device; "
                          "the incomplete file was removed\n");
    EXPECT_FALSE(file_exists(mount_point + "/photo.raw.tga"));
    EXPECT_EQ(read_file(mount_point + "/photo.raw"), big_source);
}

TEST_F(full_disk, an_output_link_into_a_full_file_system_is_kept_and_its_file_emptied) {
    // The source is not on the small file system: a 45 KiB output is needed.
    const std::string source = source_bytes(150, 100, std::vector<uint16_t>(15000, 0x7C1F));
    write_file(dir.path("photo.raw"), source);
    write_file(mount_point + "/target.tga", "an earlier output");
    std::filesystem::create_symlink(mount_point + "/target.tga", dir.path("photo.raw.tga"));
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: No space left on device; the "
                          "link was kept and the incomplete file it names was emptied\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
    EXPECT_EQ(std::filesystem::file_size(mount_point + "/target.tga"), 0u);
    EXPECT_EQ(read_file(dir.path("photo.raw")), source);
}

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
    EXPECT_EQ(result.err, "raw15tga: photo.raw.tga is the source itself; nothing written\n");
    EXPECT_EQ(read_file(dir.path("photo.raw")), before);
    EXPECT_EQ(list_dir(dir.root.string()),
              (std::vector<std::string>{"photo.raw", "photo.raw.tga"}));
}

INSTANTIATE_TEST_SUITE_P(links, output_names_the_source,
                         testing::Values(source_link_case{"symbolic_link", true},
                                         source_link_case{"hard_link", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(end_to_end, the_prompt_is_out_before_the_path_is_read) {
    write_sample("photo.raw");
    run_options options;
    options.args = {};
    options.input = "photo.raw\n";
    options.input_after_output = prompt; // standard input open and empty until then
    const auto result = run(options);
    EXPECT_TRUE(result.output_before_input) << "the prompt waited for input: " << result.out;
    expect_dialogue(result, prompt + done + press_key);
}

TEST_F(end_to_end, a_path_with_bytes_above_0x7f_is_read_whole_at_the_prompt) {
    write_sample("\xc3\xa9t\xc3\xa9.raw"); // "été.raw" in UTF-8
    const auto result = run({}, std::string("\xc3\xa9t\xc3\xa9.raw\n"));
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(read_file(dir.path("\xc3\xa9t\xc3\xa9.raw.tga")), expected_tga(3, 2, sample_words));
}

#endif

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

#ifdef __linux__
// --- The output's space reserved before it is written; only an output that
// holds something is emptied. What the tool asks of the system is read from a
// trace by strace (skipped where strace is missing or cannot follow the tool).

// The requests made on one file: "read 2 = 2", "ftruncate 0 = 0", "fallocate
// FALLOC_FL_KEEP_SIZE, 0, 30018 = -1 ENOSPC"...
struct memory_range {
    uint64_t start = 0;
    uint64_t size = 0;
    bool holds(const memory_range& inner) const {
        return inner.start >= start && inner.start + inner.size <= start + size;
    }
};
struct file_requests {
    std::vector<std::string> source;
    std::vector<std::string> output;
    std::vector<memory_range> source_blocks; // the memory of each read of the source
    std::vector<memory_range> output_blocks; // the memory of each write of the output
    std::vector<memory_range> prefaulted;    // each madvise(MADV_POPULATE_WRITE) that worked
};

// One line of a trace: name(argument, ...) = result.
struct strace_line {
    std::string name;
    std::vector<std::string> args;
    std::string result; // "0", "0x12", "3</path>", "-1 ENOSPC" (the explanation dropped)
};

std::optional<strace_line> parse_strace_line(const std::string& text) {
    const auto open = text.find('(');
    const auto equals = text.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) {
        return {};
    }
    std::string call = text.substr(0, equals);
    while (!call.empty() && call.back() == ' ') { // strace aligns the results
        call.pop_back();
    }
    if (call.back() != ')') {
        return {};
    }
    strace_line parsed;
    parsed.name = text.substr(0, open);
    parsed.result = text.substr(equals + 3, text.find(" (", equals) - equals - 3);
    const std::string args = call.substr(open + 1, call.size() - open - 2);
    for (size_t start = 0;;) {
        const auto comma = args.find(", ", start);
        parsed.args.push_back(args.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 2;
    }
    return parsed;
}

// "4</dir/photo.raw.tga>" as descriptor and path.
std::optional<std::pair<uint64_t, std::string>> named_descriptor(const std::string& text) {
    const auto open = text.find('<');
    if (open == std::string::npos || open == 0 || text.back() != '>' ||
        text.find_first_not_of("0123456789") != open) {
        return {};
    }
    return std::pair{std::stoull(text.substr(0, open)),
                     text.substr(open + 1, text.size() - open - 2)};
}

uint64_t from_hex(const std::string& text) {
    return std::stoull(text, nullptr, 16);
}

// A trace by `strace -y -e raw=read,write`: descriptors named with their files,
// except in reads and writes, which show the memory they move as numbers.
file_requests requests_in_trace(const std::string& trace, const std::string& source_path,
                                const std::string& output_path) {
    std::map<uint64_t, std::string> files;
    file_requests found;
    const auto add = [&](const std::string& path, const std::string& request) {
        if (path == source_path) {
            found.source.push_back(request);
        } else if (path == output_path) {
            found.output.push_back(request);
        }
    };
    std::istringstream lines(trace);
    std::string text;
    while (std::getline(lines, text)) {
        const auto call = parse_strace_line(text);
        if (!call || call->args.empty()) {
            continue;
        }
        std::string name = call->name;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0) {
            name.resize(name.size() - 2); // ftruncate64 on 32-bit hosts
        }
        const auto& args = call->args;
        if (name == "madvise" && args.size() == 3 && args[2] == "MADV_POPULATE_WRITE" &&
            call->result == "0") {
            found.prefaulted.push_back({from_hex(args[0]), std::stoull(args[1])});
        } else if (name == "openat") {
            if (const auto opened = named_descriptor(call->result)) {
                files[opened->first] = opened->second;
            }
        } else if ((name == "read" || name == "write") && args.size() == 3) {
            const std::string& path = files[from_hex(args[0])];
            const memory_range block{from_hex(args[1]), from_hex(args[2])};
            const bool moved = call->result.compare(0, 2, "0x") == 0;
            add(path, name + " " + std::to_string(block.size) + " = " +
                          (moved ? std::to_string(from_hex(call->result)) : call->result));
            if (name == "read" && path == source_path) {
                found.source_blocks.push_back(block);
            } else if (name == "write" && path == output_path) {
                found.output_blocks.push_back(block);
            }
        } else if (const auto file = named_descriptor(args[0])) {
            files[file->first] = file->second;
            if (name == "ftruncate" || name == "fallocate") {
                std::string request = name;
                for (size_t i = 1; i < args.size(); ++i) {
                    request += (i == 1 ? " " : ", ") + args[i];
                }
                add(file->second, request + " = " + call->result);
            }
        }
    }
    return found;
}

// Runs the tool under strace through the usual harness (strace stands in as
// the program, the tool becomes its argument). Empty when there is no trace.
std::optional<file_requests> traced_run(const std::string& directory,
                                        const std::string& source_name,
                                        const std::string& output_name,
                                        const std::string& trace_path, run_result& result) {
    // strace of valgrind would show valgrind's own requests, and the leak check
    // of a sanitized build cannot run under a tracer.
    if (tool_is_instrumented()) {
        return {};
    }
    const std::string tool = tool_path();
    run_options options;
    options.args = {
        "-qq", "-y",         "-s", "0", "-e", "trace=%desc,madvise,openat", "-e", "raw=read,write",
        "-e",  "signal=none"};
    options.args.insert(options.args.end(), {"-o", trace_path, tool, source_name});
    options.directory = directory;
    setenv("RAW15TGA_TOOL", "strace", 1);
    result = run_tool(options);
    setenv("RAW15TGA_TOOL", tool.c_str(), 1);
    if (!file_exists(trace_path)) {
        return {};
    }
    const std::string trace = read_file(trace_path);
    std::filesystem::remove(trace_path);
    // strace names each file as the system resolved it.
    namespace fs = std::filesystem;
    auto found = requests_in_trace(trace, fs::canonical(fs::path(directory) / source_name),
                                   fs::canonical(directory) / output_name);
    if (found.source.empty()) {
        return {}; // the tool ran, but not where strace could see it (an emulator)
    }
    return found;
}

struct request_case {
    std::string name;
    std::optional<std::string> earlier_output; // at the output path before the run
    std::vector<std::string> output_requests;
    friend void PrintTo(const request_case& c, std::ostream* out) { *out << c.name; }
};

class output_requests : public end_to_end, public testing::WithParamInterface<request_case> {};

// 100 x 100: 20,000 bytes of pixel words read, 18 + 30,000 bytes written.
TEST_P(output_requests, the_blocks_move_in_one_request_each_into_reserved_space) {
    const std::vector<uint16_t> words(10000, 0x7C1F);
    write_file(dir.path("photo.raw"), source_bytes(100, 100, words));
    if (GetParam().earlier_output) {
        write_file(dir.path("photo.raw.tga"), *GetParam().earlier_output);
    }
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga",
                                     dir.path("requests.trace"), result);
    if (!requests) {
        GTEST_SKIP() << "no trace of the tool's requests (strace missing, or an "
                        "instrumented or emulated tool)";
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(requests->source,
              (std::vector<std::string>{"read 2 = 2", "read 2 = 2", "read 20000 = 20000"}));
    EXPECT_EQ(requests->output, GetParam().output_requests);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(100, 100, words));
    // Each buffer's pages set up in one call, before the buffer is used.
    ASSERT_EQ(requests->prefaulted.size(), 2u);
    ASSERT_EQ(requests->source_blocks.size(), 3u);
    ASSERT_EQ(requests->output_blocks.size(), 2u);
    EXPECT_TRUE(requests->prefaulted[0].holds(requests->source_blocks[2]));
    EXPECT_TRUE(requests->prefaulted[1].holds(requests->output_blocks[1]));
}

const std::vector<std::string> reserve_and_write = {"fallocate FALLOC_FL_KEEP_SIZE, 0, 30018 = 0",
                                                    "write 18 = 18", "write 30000 = 30000"};

std::vector<std::string> after_truncate(std::vector<std::string> requests) {
    requests.insert(requests.begin(), "ftruncate 0 = 0");
    return requests;
}

INSTANTIATE_TEST_SUITE_P(
    outputs, output_requests,
    testing::Values(request_case{"new_output_not_truncated", {}, reserve_and_write},
                    request_case{"longer_output_emptied_first", std::string(100000, 'x'),
                                 after_truncate(reserve_and_write)},
                    request_case{"shorter_output_emptied_first", std::string(7, 'x'),
                                 after_truncate(reserve_and_write)},
                    request_case{"empty_output_not_truncated", std::string(), reserve_and_write}),
    [](const auto& info) { return info.param.name; });

TEST_F(end_to_end, an_empty_output_holding_reserved_space_is_emptied_of_it) {
    write_sample("photo.raw");
    const int fd = open(dir.path("photo.raw.tga").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    const bool reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    close(fd);
    if (!reserved) {
        GTEST_SKIP() << "no space reservation here: " << std::strerror(errno);
    }
    expect_dialogue(run({"photo.raw"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    EXPECT_LT(info.st_blocks * 512, 1 << 20) << "the megabyte reserved before is still held";
}

TEST_F(full_disk, no_space_for_the_reservation_fails_the_run_before_a_pixel_is_written) {
    // The source is not on the small file system: a 45 KiB output is needed.
    const std::string source = source_bytes(150, 100, std::vector<uint16_t>(15000, 0x7C1F));
    write_file(dir.path("photo.raw"), source);
    std::filesystem::create_symlink(dir.path("photo.raw"), mount_point + "/photo.raw");
    const std::string message = "raw15tga: cannot write photo.raw.tga: No space left on device; "
                                "the incomplete file was removed\n";
    run_options options;
    options.args = {"photo.raw"};
    options.directory = mount_point;
    const auto result = run_tool(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(list_dir(mount_point), std::vector<std::string>{"photo.raw"});

    run_result traced;
    const auto requests =
        traced_run(mount_point, "photo.raw", "photo.raw.tga", dir.path("requests.trace"), traced);
    if (!requests) {
        GTEST_SKIP() << "no trace of the tool's requests (strace missing, or an "
                        "instrumented or emulated tool)";
    }
    expect_dialogue(traced, done + press_key);
    EXPECT_EQ(traced.err, message);
    EXPECT_EQ(requests->output,
              std::vector<std::string>{"fallocate FALLOC_FL_KEEP_SIZE, 0, 45018 = -1 ENOSPC"});
    EXPECT_EQ(list_dir(mount_point), std::vector<std::string>{"photo.raw"});
}
// ramfs keeps files in memory and cannot reserve space for them: the output
// is written as it would be without reservation.
struct no_reservation : end_to_end {
    std::string mount_point;
    void SetUp() override {
        mount_point = dir.path("ramfs");
        std::filesystem::create_directory(mount_point);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
        }
        if (mount("ramfs", mount_point.c_str(), "ramfs", 0, nullptr) != 0) {
            GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
        }
    }
    void TearDown() override { umount2(mount_point.c_str(), MNT_DETACH); }
};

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
}
#endif // --- end of the reserved space and truncation tests

// ---- The prompt word from hostile or unusual standard input ----

// A NUL byte is part of the word, and no file can have such a name: nothing
// is opened, not even the name in front of the NUL.
class prompt_with_a_nul : public end_to_end, public testing::WithParamInterface<std::string> {};

TEST_P(prompt_with_a_nul, names_no_file) {
    write_sample("good.raw");
    const auto before = list_dir(dir.root.string());
    const auto result = run({}, GetParam());
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_dir(dir.root.string()), before);
}

INSTANTIATE_TEST_SUITE_P(words, prompt_with_a_nul,
                         testing::Values(std::string("good.raw\0junk\n", 14),
                                         std::string("good.raw\0\n", 10),
                                         std::string("\0good.raw\n", 10),
                                         std::string("good.raw\0", 9)));

#ifndef _WIN32
// The longest path open() takes: 4095 bytes, PATH_MAX less its terminating zero.
constexpr size_t longest_path = 4095;

// A relative path of exactly `longest_path` bytes to an existing source, made
// one directory at a time, since its absolute form is too long for open().
std::string make_longest_path(const scratch_dir& dir) {
    std::string path;
    int at = open(dir.root.c_str(), O_RDONLY | O_DIRECTORY);
    while (longest_path - path.size() > 255) {
        const std::string name(254, 'd');
        path += name + "/";
        mkdirat(at, name.c_str(), 0755);
        const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
    }
    const std::string name = std::string(longest_path - path.size() - 4, 'f') + ".raw";
    path += name;
    const std::string bytes = source_bytes(3, 2, sample_words);
    const int fd = openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written =
        fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    close(at);
    EXPECT_TRUE(written);
    return path;
}

TEST_F(end_to_end, a_word_as_long_as_the_longest_path_is_opened) {
    const std::string path = make_longest_path(dir);
    ASSERT_EQ(path.size(), longest_path);
    const auto result = run({}, path + "\n");
    // Its ".tga" name is too long to create, which proves the source opened.
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot create " + path + ".tga: File name too long\n");
}

TEST_F(end_to_end, a_word_longer_than_any_path_names_no_file_even_when_its_start_does) {
    const std::string path = make_longest_path(dir);
    const auto result = run({}, path + "x\n");
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, "");
}

// 20 MB of one word under a 40 MB address space: the tool reads it to its end
// but keeps no more than a path's length of it.
TEST_F(end_to_end, a_huge_word_needs_no_memory_of_its_size) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    run_options options;
    options.input = std::string(20000000, 'a') + "\nafter\n";
    options.limits = {{RLIMIT_AS, rlim_t{40000} << 10}};
    options.timeout_ms = 60000;
    const auto result = run(options);
    EXPECT_TRUE(result.exited) << how_it_ended(result);
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, "");
}

// The parent left the pipe non-blocking; the path comes half a second later.
TEST_F(end_to_end, a_non_blocking_standard_input_is_waited_for) {
    write_sample("photo.raw");
    run_options options;
    options.input = "photo.raw\n";
    options.input_after_output = prompt;
    options.input_delay_ms = 500;
    options.stdin_nonblocking = true;
    const auto result = run(options);
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

// `raw15tga photo.raw <&-`: the source opens as descriptor 0.
TEST_F(end_to_end, a_source_opened_as_descriptor_0_converts) {
    write_sample("photo.raw");
    run_options options;
    options.args = {"photo.raw"};
    options.stdin_closed = true;
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

// Standard input that cannot be read ends the prompt with the empty path.
class unreadable_standard_input : public end_to_end,
                                  public testing::WithParamInterface<std::string> {};

TEST_P(unreadable_standard_input, gives_the_empty_path_at_once) {
    std::filesystem::create_directory(dir.path("folder"));
    run_options options;
    options.timeout_ms = 5000;
    int fd = -1;
    if (GetParam() == "closed") {
        options.stdin_closed = true;
    } else if (GetParam() == "directory") {
        fd = open(dir.path("folder").c_str(), O_RDONLY | O_DIRECTORY);
    } else { // open for writing only: each read fails with EBADF
        fd = open("/dev/null", O_WRONLY);
    }
    options.stdin_fd = fd;
    const auto result = run(options);
    if (fd >= 0) {
        close(fd);
    }
    EXPECT_TRUE(result.exited) << how_it_ended(result);
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(inputs, unreadable_standard_input,
                         testing::Values("closed", "directory", "write_only"));

// Standard input redirected from a file that others read on: the tool takes
// the word and the one byte that ends it, and nothing more.
struct shared_input_case {
    std::string name, input, left;
    friend void PrintTo(const shared_input_case& c, std::ostream* out) { *out << c.name; }
};

class shared_input_file : public end_to_end,
                          public testing::WithParamInterface<shared_input_case> {};

// Runs the tool on standard input from a file holding `input`, as `tool <
// input.txt` does; `rest` is what the next reader of that same open file gets.
struct input_file_run {
    run_result result;
    std::string rest;
};

input_file_run run_on_input_file(end_to_end& test, const std::string& input) {
    input_file_run out;
    write_file(test.dir.path("input.txt"), input);
    const int fd = open(test.dir.path("input.txt").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    run_options options;
    options.stdin_fd = fd;
    out.result = test.run(options);
    out.rest.assign(1000, '\0');
    const ssize_t got = read(fd, out.rest.data(), out.rest.size());
    close(fd);
    EXPECT_GE(got, 0);
    out.rest.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

TEST_P(shared_input_file, the_next_reader_gets_what_follows_the_word) {
    write_sample("photo.raw");
    const auto run = run_on_input_file(*this, GetParam().input);
    expect_dialogue(run.result, prompt + done + press_key);
    EXPECT_EQ(run.rest, GetParam().left);
}

// A word longer than any path is still read to its end.
TEST_F(end_to_end, a_word_longer_than_any_path_is_read_to_its_end) {
    const auto run = run_on_input_file(*this, std::string(100000, 'a') + " rest\nnext\n");
    expect_dialogue(run.result, prompt + not_found + press_key);
    EXPECT_EQ(run.rest, "rest\nnext\n");
}

INSTANTIATE_TEST_SUITE_P(
    files, shared_input_file,
    testing::Values(shared_input_case{"next_line", "photo.raw\nnext line\n", "next line\n"},
                    shared_input_case{"rest_of_line", "photo.raw rest\nnext\n", "rest\nnext\n"},
                    shared_input_case{"blank_lines_first", "\n\n photo.raw\tx\n", "x\n"},
                    shared_input_case{"crlf", "photo.raw\r\nnext\r\n", "\nnext\r\n"}),
    [](const auto& info) { return info.param.name; });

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

    const std::string stops = "raw15tga: not enough memory to go on; the run stops here\n";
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
                        "",
                        std::nullopt},
        allocation_case{"output_a_directory",
                        {"photo.raw"},
                        "",
                        done + press_key,
                        "raw15tga: cannot create photo.raw.tga: Is a directory\n",
                        std::nullopt}),
    [](const auto& info) { return info.param.name; });

#endif
#endif

// ---- Sources cut short, outputs with other names, names in diagnostics and
// the descriptors a run leaves open.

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

// A name in a diagnostic is one line whatever it holds: control bytes are shown
// as \xHH. Standard error is a pipe here, so bytes above 0x7f pass unchanged.
struct shown_name_case {
    std::string label;
    std::string name;
    std::string shown;
    friend void PrintTo(const shown_name_case& c, std::ostream* out) { *out << c.label; }
};

class names_in_diagnostics : public end_to_end,
                             public testing::WithParamInterface<shown_name_case> {};

TEST_P(names_in_diagnostics, show_control_bytes_escaped_on_one_line) {
    const auto& c = GetParam();
    write_file(dir.path(c.name), source_bytes(2, 1, {}));
    const auto result = run({c.name});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: warning: " + c.shown +
                              " holds 0 of the 2 pixels its header declares; the missing "
                              "pixels are written black\n");
    EXPECT_EQ(read_file(dir.path(c.name + ".tga")), expected_tga(2, 1, {0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    names, names_in_diagnostics,
    testing::Values(shown_name_case{"forged_line", "evil\nraw15tga: warning: fake.raw",
                                    "evil\\x0araw15tga: warning: fake.raw"},
                    shown_name_case{"carriage_return_and_tab", "a\rb\tc", "a\\x0db\\x09c"},
                    shown_name_case{"escape_sequence", "\x1b[2J\x1b]0;t\x07",
                                    "\\x1b[2J\\x1b]0;t\\x07"},
                    shown_name_case{"first_and_last_control", std::string("\x01-\x1f-\x7f"),
                                    "\\x01-\\x1f-\\x7f"},
                    shown_name_case{"bytes_above_0x7f", "\xc3\xa9-\xc2\x9b-\x9b-\xff",
                                    "\xc3\xa9-\xc2\x9b-\x9b-\xff"},
                    shown_name_case{"backslash_and_printable", "a\\x0a ~!.raw", "a\\x0a ~!.raw"}),
    [](const auto& info) { return info.param.label; });

// Every diagnostic that names a file shows the name escaped.
struct named_diagnostic_case {
    std::string label;
    void (*arrange)(const scratch_dir& dir, const std::string& source);
    std::string err; // for the source "two\nlines"
    friend void PrintTo(const named_diagnostic_case& c, std::ostream* out) { *out << c.label; }
};

class every_named_diagnostic : public end_to_end,
                               public testing::WithParamInterface<named_diagnostic_case> {};

TEST_P(every_named_diagnostic, shows_the_name_escaped) {
    const std::string name = "two\nlines";
    GetParam().arrange(dir, name);
    const auto result = run({name});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    diagnostics, every_named_diagnostic,
    testing::Values(
        named_diagnostic_case{"cannot_create",
                              [](const scratch_dir& dir, const std::string& source) {
                                  write_file(dir.path(source), source_bytes(1, 1, {1}));
                                  std::filesystem::create_directory(dir.path(source + ".tga"));
                              },
                              "raw15tga: cannot create two\\x0alines.tga: Is a directory\n"},
        named_diagnostic_case{"cannot_write",
                              [](const scratch_dir& dir, const std::string& source) {
                                  write_file(dir.path(source), source_bytes(1, 1, {1}));
                                  std::filesystem::create_symlink("/dev/full",
                                                                  dir.path(source + ".tga"));
                              },
                              "raw15tga: cannot write two\\x0alines.tga: No space left on "
                              "device; not a regular file, so nothing was removed\n"},
        named_diagnostic_case{"is_the_source",
                              [](const scratch_dir& dir, const std::string& source) {
                                  write_file(dir.path(source), source_bytes(1, 1, {1}));
                                  std::filesystem::create_hard_link(dir.path(source),
                                                                    dir.path(source + ".tga"));
                              },
                              "raw15tga: two\\x0alines.tga is the source itself; nothing "
                              "written\n"},
        named_diagnostic_case{"cannot_read",
                              [](const scratch_dir& dir, const std::string& source) {
                                  std::filesystem::create_symlink("/proc/self/mem",
                                                                  dir.path(source));
                              },
                              "raw15tga: cannot read two\\x0alines: Input/output error; no "
                              "output written\n"}),
    [](const auto& info) { return info.param.label; });

// On a terminal the controls of the upper half (U+0080 to U+009F, and the
// bytes 0x80 to 0x9f outside a UTF-8 character) start escape sequences too.
// Standard error is the terminal; standard output is too, or a pipe.
class names_on_a_terminal : public testing::TestWithParam<bool> {};

TEST_P(names_on_a_terminal, show_the_upper_controls_escaped_and_other_characters_as_they_are) {
    scratch_dir dir;
    // UTF-8 characters of 2, 3 and 4 bytes (U+07C0 and U+F000 among them), U+00A0 and
    // U+009B, lone bytes at the edges of the upper controls, and sequences that
    // are no UTF-8: overlong forms, a surrogate, past U+10FFFF, a control byte
    // where a character's third byte should be.
    const std::string name = "\xc3\xa9\xd1\x80-\xc2\x9b-\x9b-\x1b-\xff-\xc2\xa0-\xc0\x9b-"
                             "\xe0\xa4\x85-\xed\xa0\x80-\xf0\x9f\x98\x80-\xf4\x90\x80\x80-"
                             "\xe0\x80\x80-\xef\xbf\xbd-\x80\x9f\xa0-\xdf\x80-\xf0\x80\x80\x80-"
                             "\xf5\x80\x80\x80-\xe4\xb8\x01-\xef\x80\x80";
    write_file(dir.path(name), source_bytes(1, 1, {}));
    pty_options options;
    options.args = {name};
    options.directory = dir.root.string();
    options.stdout_pipe = GetParam();
    pty_child child = start_on_pty(options);
    if (GetParam()) {
        ASSERT_TRUE(read_pipe_until(child, "Press any key to exit..."));
    }
    ASSERT_TRUE(read_until(child, GetParam() ? "holds 0 of" : "Press any key to exit..."));
    drain_output(child, 100);
    send_keys(child, "x");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_NE(
        child.output.find("raw15tga: warning: \xc3\xa9\xd1\x80-\\xc2\\x9b-\\x9b-\\x1b-\xff-"
                          "\xc2\xa0-\xc0\\x9b-\xe0\xa4\x85-\xed\xa0\\x80-"
                          "\xf0\x9f\x98\x80-\xf4\\x90\\x80\\x80-\xe0\\x80\\x80-"
                          "\xef\xbf\xbd-\\x80\\x9f\xa0-\xdf\x80-\xf0\\x80\\x80\\x80-"
                          "\xf5\\x80\\x80\\x80-\xe4\xb8\\x01-\xef\x80\x80 holds 0 of the 1 pixels"),
        std::string::npos)
        << child.output;
}

INSTANTIATE_TEST_SUITE_P(outputs, names_on_a_terminal, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "output_to_a_pipe" : "output_to_the_terminal");
});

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

#endif

#ifdef __linux__
// The tool run under ptrace, so that a test can act at an exact point of a run:
// between two system calls of the tool. `at_call` sees each call as it begins
// and as it ends, and returns true once the test is done with it; the tool then
// runs on untraced. Standard input is /dev/null; no terminal, so the key wait
// ends at once. Empty when this system cannot trace the tool.
struct traced_call {
    bool entry = false;    // the call begins (else it ends)
    uint64_t nr = 0;       // the call, as it began
    uint64_t args[6] = {}; // its arguments, as it began
    int64_t result = 0;    // what it returned, as it ends
};

std::optional<run_result>
run_traced(const run_options& options,
           const std::function<bool(pid_t, const traced_call&)>& at_call) {
    if (tool_is_wrapped()) {
        return {}; // the calls would be the wrapper's
    }
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{value, value};
            setrlimit(resource, &limit);
        }
        if (setsid() < 0 || chdir(options.directory.c_str()) != 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(77);
        }
        raise(SIGSTOP);
        std::vector<char*> argv = {const_cast<char*>(tool_path())};
        for (const auto& arg : options.args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    run_result result;
    bool tracing = true, started = false, skipped = false;
    traced_call call;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                result.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (done < 0 || WIFEXITED(status) || WIFSIGNALED(status)) {
            result.exited = done == pid && WIFEXITED(status);
            result.status = result.exited ? WEXITSTATUS(status) : -1;
            skipped = result.exited && result.status == 77 && !started;
            break;
        }
        int signal_to_pass = 0;
        if (!started && WSTOPSIG(status) == SIGSTOP) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            started = true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (started && ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0) {
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    call.entry = true;
                    call.nr = info.entry.nr;
                    std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args);
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    call.entry = false;
                    call.result = info.exit.rval;
                }
                tracing = !at_call(pid, call);
            }
        } else {
            signal_to_pass = WSTOPSIG(status);
        }
        if (tracing) {
            ptrace(PTRACE_SYSCALL, pid, nullptr, signal_to_pass);
        } else {
            ptrace(PTRACE_DETACH, pid, nullptr, signal_to_pass);
        }
    }
    const auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        return text;
    };
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    if (skipped) {
        return {};
    }
    return result;
}

// A source cut short while the tool reads it: the read has delivered the
// whole block by then, and the file is truncated before the tool goes on.
struct cut_while_read_case {
    std::string label;
    uint64_t size_after; // the source's size once it is cut
    std::string warning;
    uint64_t pixels_kept;
    friend void PrintTo(const cut_while_read_case& c, std::ostream* out) { *out << c.label; }
};

class source_cut_while_read : public end_to_end,
                              public testing::WithParamInterface<cut_while_read_case> {};

TEST_P(source_cut_while_read, gives_the_warning_for_the_pixels_it_still_holds) {
    const auto& c = GetParam();
    std::vector<uint16_t> words(1000);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(0x0421 * (i % 31 + 1));
    }
    write_file(dir.path("cut.raw"), source_bytes(100, 10, words));
    run_options options;
    options.args = {"cut.raw"};
    options.directory = dir.root.string();
    bool cut = false;
    const auto result = run_traced(options, [&](pid_t, const traced_call& call) {
        if (!call.entry && call.nr == SYS_read && call.args[2] == 2000 && call.result == 2000) {
            std::filesystem::resize_file(dir.path("cut.raw"), c.size_after);
            cut = true;
        }
        return cut;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    ASSERT_TRUE(cut) << "the pixel block was not read in one request";
    expect_dialogue(*result, done + press_key);
    EXPECT_EQ(result->err, "raw15tga: warning: cut.raw holds " + c.warning +
                               "; the missing pixels are written black\n");
    std::vector<uint16_t> expected = words;
    std::fill(expected.begin() + static_cast<long>(c.pixels_kept), expected.end(), 0);
    EXPECT_EQ(read_file(dir.path("cut.raw.tga")), expected_tga(100, 10, expected));
}

INSTANTIATE_TEST_SUITE_P(
    sizes, source_cut_while_read,
    testing::Values(cut_while_read_case{"inside_the_block", 20 + 2 * 300,
                                        "300 of the 1000 pixels its header declares", 300},
                    cut_while_read_case{"inside_a_word", 20 + 2 * 300 + 1,
                                        "300 of the 1000 pixels its header declares, and 1 "
                                        "byte of the next, not used",
                                        300},
                    cut_while_read_case{"before_the_block", 18,
                                        "0 of the 1000 pixels its header declares", 0},
                    cut_while_read_case{"one_word_short", 20 + 2 * 999,
                                        "999 of the 1000 pixels its header declares", 999}),
    [](const auto& info) { return info.param.label; });

// What the tool has open just before it writes its dialogue ("It's done", or
// "File not found"), which comes before the key wait: nothing of the source,
// the output or a discarded file, whatever became of the run.
std::vector<std::string> open_files_of(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return targets;
}

struct open_files_case {
    std::string label;
    void (*arrange)(const scratch_dir& dir);
    std::string source;
    bool small_files;  // a 4 KiB file-size limit, so that writing the output fails
    bool replace_name; // the output's name given to another file while it is written
    std::string err;
    friend void PrintTo(const open_files_case& c, std::ostream* out) { *out << c.label; }
};

class descriptors_at_the_end : public end_to_end,
                               public testing::WithParamInterface<open_files_case> {};

TEST_P(descriptors_at_the_end, are_all_closed_before_the_dialogue_goes_on) {
    const auto& c = GetParam();
    c.arrange(dir);
    run_options options;
    options.args = {c.source};
    options.directory = dir.root.string();
    if (c.small_files) {
        options.limits = {{RLIMIT_FSIZE, 4096}};
    }
    std::vector<std::string> open_at_dialogue;
    bool seen = false, renamed = false;
    const auto result = run_traced(options, [&](pid_t pid, const traced_call& call) {
        if (c.replace_name && !renamed && call.entry && call.nr == SYS_write &&
            call.args[2] == 18) {
            std::filesystem::rename(dir.path(c.source + ".tga"), dir.path("moved.tga"));
            write_file(dir.path(c.source + ".tga"), "another file");
            renamed = true;
        }
        if (call.entry && call.nr == SYS_write && call.args[0] == 1) {
            open_at_dialogue = open_files_of(pid);
            seen = true;
        }
        return seen;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->err, c.err);
    EXPECT_EQ(renamed, c.replace_name);
    const std::string root = std::filesystem::canonical(dir.root).string();
    for (const auto& target : open_at_dialogue) {
        EXPECT_NE(target.rfind(root, 0), 0u) << target;
        EXPECT_NE(target.rfind("/memfd:", 0), 0u) << target;
    }
    EXPECT_GE(open_at_dialogue.size(), 3u); // standard input, output and error
    if (c.replace_name) {
        EXPECT_EQ(read_file(dir.path(c.source + ".tga")), "another file");
        EXPECT_EQ(read_file(dir.path("moved.tga")), ""); // emptied while it was open
    }
}

void a_sample(const scratch_dir& dir) {
    write_file(dir.path("photo.raw"), source_bytes(3, 2, sample_words));
}
void a_big_source(const scratch_dir& dir) {
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234)));
}

// An output that opens but cannot be emptied: a name for a sealed memory file
// of this process, which refuses to shrink. Kept open until the process ends.
void an_output_that_cannot_be_emptied(const scratch_dir& dir) {
    a_sample(dir);
    const int fd = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "kept", 4), 4);
    ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    std::filesystem::create_symlink("/proc/" + std::to_string(getpid()) + "/fd/" +
                                        std::to_string(fd),
                                    dir.path("photo.raw.tga"));
}

INSTANTIATE_TEST_SUITE_P(
    runs, descriptors_at_the_end,
    testing::Values(
        open_files_case{"converted", a_sample, "photo.raw", false, false, ""},
        open_files_case{"output_names_the_source",
                        [](const scratch_dir& dir) {
                            a_sample(dir);
                            std::filesystem::create_hard_link(dir.path("photo.raw"),
                                                              dir.path("photo.raw.tga"));
                        },
                        "photo.raw", false, false,
                        "raw15tga: photo.raw.tga is the source itself; nothing written\n"},
        open_files_case{"output_cannot_be_emptied", an_output_that_cannot_be_emptied, "photo.raw",
                        false, false,
                        "raw15tga: cannot create photo.raw.tga: Operation not permitted\n"},
        open_files_case{"write_failed_and_output_removed", a_big_source, "photo.raw", true, false,
                        "raw15tga: cannot write photo.raw.tga: File too large; the incomplete "
                        "file was removed\n"},
        open_files_case{"write_failed_and_name_replaced", a_big_source, "photo.raw", true, true,
                        "raw15tga: cannot write photo.raw.tga: File too large; the name now "
                        "names another file, which was left as it is\n"},
        open_files_case{"source_is_a_directory",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_directory(dir.path("photo.raw"));
                        },
                        "photo.raw", false, false, ""},
        open_files_case{"source_cannot_be_read",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_symlink("/proc/self/mem",
                                                            dir.path("photo.raw"));
                        },
                        "photo.raw", false, false,
                        "raw15tga: cannot read photo.raw: Input/output error; no output "
                        "written\n"}),
    [](const auto& info) { return info.param.label; });

// A look-up of a name relative to the working directory (stat, lstat), not
// of an open descriptor (fstat).
bool looks_up_a_name(const traced_call& call) {
#ifdef SYS_statx
    if (call.nr == SYS_statx && static_cast<int>(call.args[0]) == AT_FDCWD) {
        return true;
    }
#endif
#ifdef SYS_stat
    if (call.nr == SYS_stat) {
        return true;
    }
#endif
    return call.nr == SYS_newfstatat && static_cast<int>(call.args[0]) == AT_FDCWD;
}

// The output's name changed after the tool has looked it up and found the file
// written, before it reopens the file to empty it or removes the name: the
// file that has the name by then, if any, is left alone.
struct name_change_case {
    std::string label;
    bool sealed_output; // a memory file that cannot be emptied, so it is reopened
    bool removed;       // the name removed; else given to another file
    bool as_link;       // given to a symbolic link to another file
    friend void PrintTo(const name_change_case& c, std::ostream* out) { *out << c.label; }
};

class name_changed_while_discarding : public end_to_end,
                                      public testing::WithParamInterface<name_change_case> {};

TEST_P(name_changed_while_discarding, leaves_the_file_named_then_alone) {
    const auto& c = GetParam();
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 1)));
    int memory = -1;
    if (c.sealed_output) {
        // Empty at the start, so it opens as an output; it holds what was
        // written when the write fails.
        memory = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
        ASSERT_GE(memory, 0);
        ASSERT_EQ(fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0);
        std::filesystem::create_symlink("/proc/" + std::to_string(getpid()) + "/fd/" +
                                            std::to_string(memory),
                                        dir.path("photo.raw.tga"));
    }
    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.limits = {{RLIMIT_FSIZE, 4096}};
    // The first look-up of a name after the failed write is that of the
    // output: the name changes as soon as it has been seen to name the file
    // written.
    bool write_failed = false, changed = false;
    const auto result = run_traced(options, [&](pid_t, const traced_call& call) {
        if (!call.entry && call.nr == SYS_write && call.result < 0) {
            write_failed = true;
        }
        if (write_failed && !changed && !call.entry && looks_up_a_name(call) && call.result == 0) {
            std::filesystem::rename(dir.path("photo.raw.tga"), dir.path("moved.tga"));
            if (c.as_link) {
                write_file(dir.path("other.tga"), "another file");
                std::filesystem::create_symlink("other.tga", dir.path("photo.raw.tga"));
            } else if (!c.removed) {
                write_file(dir.path("photo.raw.tga"), "another file");
            }
            changed = true;
        }
        return changed;
    });
    if (memory >= 0) {
        close(memory);
    }
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    expect_dialogue(*result, done + press_key);
    EXPECT_EQ(result->err, "raw15tga: cannot write photo.raw.tga: File too large; the name now "
                           "names another file, which was left as it is\n");
    if (c.removed) {
        EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
    } else {
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), "another file");
        EXPECT_EQ(std::filesystem::is_symlink(dir.path("photo.raw.tga")), c.as_link);
    }
    if (!c.sealed_output) {
        EXPECT_EQ(read_file(dir.path("moved.tga")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    names, name_changed_while_discarding,
    testing::Values(name_change_case{"given_to_another_file", false, false, false},
                    name_change_case{"removed", false, true, false},
                    name_change_case{"given_to_a_link_to_another_file", false, false, true},
                    name_change_case{"of_an_unemptied_output_given_to_another_file", true, false,
                                     false},
                    name_change_case{"of_an_unemptied_output_removed", true, true, false},
                    name_change_case{"of_an_unemptied_output_given_to_a_link_to_another_file", true,
                                     false, true}),
    [](const auto& info) { return info.param.label; });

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

#endif

} // namespace
