// The dialogue of the built tool run without a terminal: the source named by
// the argument or typed at the prompt, the word standard input delivers in
// every form it can take, and the exact text of what the tool says, names in
// diagnostics among it.
#include "support/end_to_end.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// The tool run in a scratch directory, for its dialogue.
struct dialogue : end_to_end {};

// ---- The source named by the argument or typed at the prompt.

TEST_F(dialogue, converts_the_file_named_by_the_argument) {
    write_sample("photo.raw");
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(dialogue, uses_only_the_first_of_two_arguments) {
    write_sample("first.raw");
    write_sample("second.raw");
    expect_dialogue(run({"first.raw", "second.raw"}), done + press_key);
    EXPECT_TRUE(file_exists(dir.path("first.raw.tga")));
    EXPECT_FALSE(file_exists(dir.path("second.raw.tga")));
}

TEST_F(dialogue, keeps_an_existing_extension_and_the_directory) {
    std::filesystem::create_directory(dir.path("sub"));
    write_sample("sub/photo.tga");
    expect_dialogue(run({"sub/photo.tga"}), done + press_key);
    EXPECT_EQ(read_file(dir.path("sub/photo.tga.tga")), expected_tga(3, 2, sample_words));
}

#ifndef _WIN32
TEST_F(dialogue, accepts_source_paths_far_beyond_250_characters) {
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
    const std::string reason =
        GetParam() == "folder" ? "Is a directory" : "No such file or directory";
    EXPECT_EQ(result.err, message::cannot_open(GetParam(), reason) + line_end);
    EXPECT_EQ(list_dir(dir.root.string()), before);
}

INSTANTIATE_TEST_SUITE_P(sources, unopenable_argument,
                         testing::Values("", "missing.raw", "folder", "*.raw", "?.raw"));

// An argument that looks like an option and names no file: after the reason,
// a line saying that the tool takes no options, and its version. Standard
// output stays the dialogue of a source not found.
#ifdef _WIN32
const std::string manual = "README.txt";
#else
const std::string manual = "raw15tga(1)";
#endif
const std::string no_options =
    message::takes_no_options(RAW15TGA_PROJECT_VERSION, manual) + line_end;

struct argument_case {
    const char* name;
    const char* argument;
    bool option_like; // names no file and starts with '-'
};
void PrintTo(const argument_case& c, std::ostream* out) {
    *out << c.argument;
}

class option_like_argument : public end_to_end,
                             public testing::WithParamInterface<argument_case> {};

TEST_P(option_like_argument, says_that_the_tool_takes_no_options) {
    const auto result = run({GetParam().argument});
    expect_dialogue(result, not_found + press_key);
    const std::string cannot_open =
        message::cannot_open(GetParam().argument, "No such file or directory") + line_end;
    EXPECT_EQ(result.err, cannot_open + (GetParam().option_like ? no_options : ""));
}

INSTANTIATE_TEST_SUITE_P(arguments, option_like_argument,
                         testing::Values(argument_case{"long_help", "--help", true},
                                         argument_case{"long_version", "--version", true},
                                         argument_case{"short_help", "-h", true},
                                         argument_case{"dash", "-", true},
                                         argument_case{"dash_then_name", "-photo.raw", true},
                                         argument_case{"plain_word", "help", false},
                                         argument_case{"dash_at_the_end", "photo.raw-", false}),
                         [](const testing::TestParamInfo<argument_case>& info) {
                             return info.param.name;
                         });

TEST_F(dialogue, converts_a_file_named_like_an_option) {
    write_sample("--help");
    const auto result = run({"--help", "-h"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::arguments_ignored(1) + line_end);
    EXPECT_EQ(read_file(dir.path("--help.tga")), expected_tga(3, 2, sample_words));
}

TEST_F(dialogue, names_no_options_for_a_directory_named_like_one) {
    std::filesystem::create_directory(dir.path("-h"));
    const auto result = run({"-h"});
    expect_dialogue(result, not_found + press_key);
    EXPECT_EQ(result.err, message::cannot_open("-h", "Is a directory") + line_end);
}

TEST_F(dialogue, names_no_options_for_a_word_typed_at_the_prompt) {
    const auto result = run({}, "--help\n");
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, message::cannot_open("--help", "No such file or directory") + line_end);
}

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

TEST_F(dialogue, no_standard_input_at_all_gives_the_empty_path) {
    run_options options; // standard input is /dev/null
    expect_dialogue(run(options), prompt + not_found + press_key);
}

#ifndef _WIN32
TEST_F(dialogue, quotes_typed_at_the_prompt_become_part_of_the_path) {
    write_sample("\"q.raw\"");
    expect_dialogue(run({}, std::string("\"q.raw\"\n")), prompt + done + press_key);
    EXPECT_TRUE(file_exists(dir.path("\"q.raw\".tga")));
}

#endif

#ifndef _WIN32
TEST_F(dialogue, the_prompt_is_out_before_the_path_is_read) {
    write_sample("photo.raw");
    run_options options;
    options.args = {};
    options.input = "photo.raw\n";
    options.input_after_output = prompt; // standard input open and empty until then
    const auto result = run(options);
    EXPECT_TRUE(result.output_before_input) << "the prompt waited for input: " << result.out;
    expect_dialogue(result, prompt + done + press_key);
}

TEST_F(dialogue, a_path_with_bytes_above_0x7f_is_read_whole_at_the_prompt) {
    write_sample("\xc3\xa9t\xc3\xa9.raw"); // "été.raw" in UTF-8
    const auto result = run({}, std::string("\xc3\xa9t\xc3\xa9.raw\n"));
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(read_file(dir.path("\xc3\xa9t\xc3\xa9.raw.tga")), expected_tga(3, 2, sample_words));
}
#endif

#ifndef _WIN32
// White space is space, tab, line feed, vertical tab, form feed and carriage
// return, nothing more: the control bytes on either side of that range
// (backspace, shift out) and the separators 0x1c-0x1f are part of the word.
TEST_F(dialogue, control_bytes_beside_the_white_space_ones_are_part_of_the_word) {
    const std::string name = "\x08p\x0e\x1c\x1f.raw";
    write_sample(name);
    const auto result = run({}, name + "\n");
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(read_file(dir.path(name + ".tga")), expected_tga(3, 2, sample_words));
}
#endif

// ---- The prompt word from hostile or unusual standard input ----

// A NUL byte is part of the word, and no file can have such a name: nothing
// is opened, not even the name in front of the NUL.
class prompt_with_a_nul : public end_to_end, public testing::WithParamInterface<std::string> {};

TEST_P(prompt_with_a_nul, names_no_file) {
    write_sample("good.raw");
    const auto before = list_dir(dir.root.string());
    const auto result = run({}, GetParam());
    expect_dialogue(result, prompt + not_found + press_key);
    const std::string reason = ": Invalid argument" + line_end;
    EXPECT_EQ(result.err.rfind(message::cannot_open_before_name, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\\x00"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), reason.size())),
              reason);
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

TEST_F(dialogue, a_word_as_long_as_the_longest_path_is_opened) {
    const std::string path = make_longest_path(dir);
    ASSERT_EQ(path.size(), longest_path);
    const auto result = run({}, path + "\n");
    // Its ".tga" name is too long to create, which proves the source opened.
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(result.err, message::cannot_create(path + ".tga", "File name too long") + "\n");
}

TEST_F(dialogue, a_word_longer_than_any_path_names_no_file_even_when_its_start_does) {
    const std::string path = make_longest_path(dir);
    const auto result = run({}, path + "x\n");
    expect_dialogue(result, prompt + not_found + press_key);
    // Shown as far as it was kept.
    EXPECT_EQ(result.err, message::cannot_open(path, "File name too long") + "\n");
}

// 20 MB of one word under a 40 MB address space: the tool reads it to its end
// but keeps no more than a path's length of it.
TEST_F(dialogue, a_huge_word_needs_no_memory_of_its_size) {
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
    EXPECT_EQ(result.err,
              message::cannot_open(std::string(4095, 'a'), "File name too long") + "\n");
}

// The parent left the pipe non-blocking; the path comes half a second later.
TEST_F(dialogue, a_non_blocking_standard_input_is_waited_for) {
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
TEST_F(dialogue, a_source_opened_as_descriptor_0_converts) {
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
    EXPECT_EQ(result.err, message::cannot_open("", "No such file or directory") + "\n");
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
TEST_F(dialogue, a_word_longer_than_any_path_is_read_to_its_end) {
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

#endif

// ---- Names in diagnostics.

#ifndef _WIN32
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
    EXPECT_EQ(result.err, message::short_source(c.shown, 0, 2) + "\n");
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
                              message::cannot_create("two\\x0alines.tga", "Is a directory") + "\n"},
        named_diagnostic_case{"cannot_write",
                              [](const scratch_dir& dir, const std::string& source) {
                                  write_file(dir.path(source), source_bytes(1, 1, {1}));
                                  std::filesystem::create_symlink("/dev/full",
                                                                  dir.path(source + ".tga"));
                              },
                              message::cannot_write("two\\x0alines.tga", "No space left on device",
                                                    message::not_regular) +
                                  "\n"},
        named_diagnostic_case{"is_the_source",
                              [](const scratch_dir& dir, const std::string& source) {
                                  write_file(dir.path(source), source_bytes(1, 1, {1}));
                                  std::filesystem::create_hard_link(dir.path(source),
                                                                    dir.path(source + ".tga"));
                              },
                              message::is_the_source("two\\x0alines.tga") + "\n"},
        named_diagnostic_case{"cannot_read",
                              [](const scratch_dir& dir, const std::string& source) {
                                  std::filesystem::create_symlink("/proc/self/mem",
                                                                  dir.path(source));
                              },
                              message::cannot_read("two\\x0alines", "Input/output error") + "\n"}),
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

#endif

} // namespace
