// The built tool run as a user would, without a terminal: arguments, standard
// input, the files it leaves behind and the exact bytes of its dialogue.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

TEST_F(end_to_end, an_output_path_that_is_a_directory_is_reported) {
    write_sample("photo.raw");
    std::filesystem::create_directory(dir.path("photo.raw.tga"));
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
#ifdef _WIN32
    EXPECT_EQ(result.err.rfind("raw15tga: cannot create photo.raw.tga: ", 0), 0u) << result.err;
#else
    EXPECT_EQ(result.err, "raw15tga: cannot create photo.raw.tga: Is a directory\n");
#endif
    EXPECT_TRUE(std::filesystem::is_directory(dir.path("photo.raw.tga")));
}

#ifndef _WIN32
TEST_F(end_to_end, an_output_name_over_the_file_name_limit_is_reported) {
    const std::string name(252, 'n'); // the source fits, its ".tga" name does not
    write_sample(name);
    const auto result = run({name});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot create " + name + ".tga: File name too long\n");
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{name});
}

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

TEST_F(end_to_end, memory_that_cannot_be_had_is_reported_and_no_output_is_made) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    write_file(dir.path("huge.raw"), source_bytes(60000, 60000, {1, 2, 3}));
    run_options options;
    options.args = {"huge.raw"};
    options.limits = {{RLIMIT_AS, rlim_t{512} << 20}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err,
              "raw15tga: not enough memory to convert a 60000 x 60000 image; no output written\n");
    EXPECT_FALSE(file_exists(dir.path("huge.raw.tga")));
}

TEST_F(end_to_end, an_output_buffer_that_cannot_be_had_is_reported_too) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    // The 2-byte-per-pixel source buffer fits under the limit; the 3-byte
    // output buffer does not.
    write_file(dir.path("wide.raw"), source_bytes(16000, 10000, {}));
    run_options options;
    options.args = {"wide.raw"};
    options.limits = {{RLIMIT_AS, rlim_t{480} << 20}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_NE(result.err.find("raw15tga: not enough memory to convert a 16000 x 10000 image; "
                              "no output written\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(file_exists(dir.path("wide.raw.tga")));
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

TEST_F(end_to_end, a_device_that_refuses_writes_is_neither_removed_nor_said_to_be) {
    write_sample("photo.raw");
    std::filesystem::create_symlink("/dev/full", dir.path("photo.raw.tga"));
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: No space left on device; not a "
                          "regular file, so nothing was removed\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.path("photo.raw.tga")), "/dev/full");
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
struct traced_call {
    std::string name;
    std::vector<std::string> args;
    std::string result; // "0", "0x12", "3</path>", "-1 ENOSPC" (the explanation dropped)
};

std::optional<traced_call> parse_call(const std::string& text) {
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
    traced_call parsed;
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
        const auto call = parse_call(text);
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

} // namespace
