// The built tool on Windows, run without a console: names in any script given
// as the argument or piped in, paths past the classic 260-character limit, and
// the names in its messages.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/windows_names.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built tool as a child process in a scratch directory and judges it by its output, its
// messages and the files it leaves. A test plants a source with put, hands its name to run as an
// argument or as piped input, and expect_converted compares the whole dialogue and the resulting
// image. The prompt belongs to the dialogue only when the name is piped; a name given as an
// argument goes straight to the result. Comparisons are exact, line ends included, and names()
// shows whether a run created anything it should not have.
const std::string prompt = "Enter file - > \r\n";
const std::string not_found = "File not found\r\n";
const std::string done = "It's done\r\n";
const std::string press_key = "Press any key to exit...";

// Six values for the 3 x 2 images that source_bytes makes and expected_tga describes; the count
// has to stay at width times height. Tests of a short source pass a list of their own.
const std::vector<uint16_t> words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234};

// Two more names, written as UTF-8 bytes like those of support/windows_names.h.
const std::string mixed = "M\xC3\xBCller_\xE6\x97\xA5\xE6\x9C\xAC.raw";
const std::string clef = "\xF0\x9D\x84\x9E notes.raw"; // U+1D11E, outside the BMP

// The same character in a name without a space: a piped name ends at the first space, so clef can
// be given only as an argument.
const std::string clef_alone = "\xF0\x9D\x84\x9E.raw";

// Text in UTF-16 behind its byte-order mark, big- or little-endian.
std::string utf16(bool big_endian, const std::string& utf8) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    // wchar_t is one UTF-16 unit on Windows, so a character outside the BMP comes as two units.
    // Their order stays; only the bytes within a unit are swapped: "a" is 00 61 in big-endian and
    // 61 00 in little-endian.
    for (const wchar_t unit : wide(utf8)) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes.push_back(big_endian ? high : low);
        bytes.push_back(big_endian ? low : high);
    }
    return bytes;
}

// The detour through std::u8string marks the bytes as UTF-8, so the code page of the system has no
// part in the conversion. utf8_name goes the other way.
fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_name(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct unicode_paths : testing::Test {
    scratch_dir dir;

    fs::path file(const std::string& name) const { return dir.root / utf8_path(name); }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << name;
    }
    std::string get(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.root)) {
            found.push_back(utf8_name(entry.path().filename()));
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    run_result run(std::vector<std::string> args, std::optional<std::string> input = {},
                   int timeout_ms = run_options{}.timeout_ms) {
        run_options options;
        options.args = std::move(args);
        options.input = std::move(input);
        options.timeout_ms = timeout_ms;
        options.directory = utf8_name(dir.root);
        return run_tool(options);
    }
    void expect_converted(const run_result& result, const std::string& name,
                          const std::string& dialogue) const {
        EXPECT_TRUE(result.exited) << "timed out: " << result.timed_out;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, dialogue);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(get(name + ".tga"), expected_tga(3, 2, words)) << name;
    }
};

// The label serves as the test's name, where GoogleTest takes only letters, digits and
// underscores, and PrintTo shows it in reports in place of the raw bytes of the name.
struct named_case {
    std::string label;
    std::string name;
    friend void PrintTo(const named_case& c, std::ostream* out) { *out << c.label; }
};

class named_argument : public unicode_paths, public testing::WithParamInterface<named_case> {};

TEST_P(named_argument, is_converted_beside_itself_under_the_same_characters) {
    const std::string& name = GetParam().name;
    put(name, source_bytes(3, 2, words));
    expect_converted(run({name}), name, done + press_key);
    // Exactly two entries: a name garbled on the way would show up as a third file or in place of
    // the second.
    EXPECT_EQ(names(), (std::vector<std::string>{name, name + ".tga"}));
}

INSTANTIATE_TEST_SUITE_P(scripts, named_argument,
                         testing::Values(named_case{"latin", cafe}, named_case{"cjk", japanese},
                                         named_case{"greek_with_space", greek_with_space},
                                         named_case{"mixed", mixed},
                                         named_case{"outside_the_bmp", clef}),
                         [](const auto& info) { return info.param.label; });

struct piped_case {
    std::string label;
    std::string input;
    std::string converted; // the name converted, or empty for "File not found"
    friend void PrintTo(const piped_case& c, std::ostream* out) { *out << c.label; }
};

class piped_name : public unicode_paths, public testing::WithParamInterface<piped_case> {};

TEST_P(piped_name, is_read_as_utf8) {
    // All these sources exist in every case, so a wrongly read name can land on another real file
    // and be noticed. For instance, a.raw is there to be found if a word were cut at its NUL.
    for (const auto& name :
         {cafe, japanese, greek, greek_with_space, clef_alone, std::string("a.raw")}) {
        put(name, source_bytes(3, 2, words));
    }
    const auto before = names();
    const auto result = run({}, GetParam().input);
    // Here the tool must report the name as not found and leave the directory as it was; the exit
    // status is not compared.
    if (GetParam().converted.empty()) {
        EXPECT_EQ(result.out, prompt + not_found + press_key);
        EXPECT_EQ(names(), before);
    } else {
        expect_converted(result, GetParam().converted, prompt + done + press_key);
    }
}

// Blank space before the first word is skipped, line ends included, and the word ends at the next
// blank: "\r\n \t\r\n" in front of a name changes nothing, and a second name on the line is
// ignored. Only that first word is tried. In half_a_byte_order_mark it is the two stray bytes, so
// the valid name on the next line is not reached and the result is "File not found".
INSTANTIATE_TEST_SUITE_P(
    lines, piped_name,
    testing::Values(
        piped_case{"latin", cafe + "\n", cafe}, piped_case{"cjk_crlf", japanese + "\r\n", japanese},
        piped_case{"greek_after_blank_lines", "\r\n \t\r\n" + greek + "\r\n", greek},
        piped_case{"rest_of_the_line_ignored", japanese + " " + cafe + "\n", japanese},
        piped_case{"byte_order_mark_first", "\xEF\xBB\xBF" + cafe + "\r\n", cafe},
        // The mark belongs to the stream, not to the first word.
        piped_case{"byte_order_mark_then_a_blank_line", "\xEF\xBB\xBF\r\n" + cafe + "\r\n", cafe},
        piped_case{"byte_order_mark_then_a_space", "\xEF\xBB\xBF " + cafe + "\n", cafe},
        piped_case{"byte_order_mark_then_a_tab", "\xEF\xBB\xBF\t" + japanese + "\n", japanese},
        piped_case{"utf16le", utf16(false, "\r\n " + cafe + "\r\n"), cafe},
        piped_case{"utf16be", utf16(true, "\r\n\t" + japanese + " more\r\n"), japanese},
        piped_case{"utf16le_outside_the_bmp", utf16(false, clef_alone + "\n"), clef_alone},
        piped_case{"utf16be_greek_with_space", utf16(true, greek_with_space + "\n"), ""},
        // Only the first bytes can be a mark; a broken one is text.
        piped_case{"byte_order_mark_later", cafe + " \xEF\xBB\xBF\n", cafe},
        piped_case{"half_a_byte_order_mark", "\xEF\xBB\n" + cafe + "\n", ""},
        // A NUL inside the word is part of it: no file has that name.
        piped_case{"nul_in_the_word", "a.raw" + std::string(1, '\0') + "zzz\n", ""},
        piped_case{"nul_in_a_utf16_word", utf16(false, "a.raw" + std::string(1, '\0') + "zzz\n"),
                   ""},
        // The word ends at the space, as any word does, and quotes
        // are part of it.
        piped_case{"greek_with_space", greek_with_space + "\n", ""},
        piped_case{"quotes_are_part_of_the_name", "\"" + cafe + "\"\n", ""}),
    [](const auto& info) { return info.param.label; });

// Names whose UTF-16 code units hold the bytes that a read in the C runtime's
// text mode takes as the end of input (1A) or folds (0D 0A), and 00. Each is
// piped as UTF-16 in both byte orders and as UTF-8.
struct byte_name {
    std::string label;
    std::string name;
    std::string held_little, held_big; // bytes the name's UTF-16 holds in each order
    std::string decoy; // a file named by the front of the name, which must stay unread
    friend void PrintTo(const byte_name& c, std::ostream* out) { *out << c.label; }
};

const byte_name byte_names[] = {
    // K U+041A, then n i g a in Cyrillic.
    {"cyrillic", "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0.raw", "\x1A\x04", "\x04\x1A", ""},
    // U+4F5C U+4E1A: cut at the 1A, the name would be U+4F5C alone.
    {"cjk", "\xE4\xBD\x9C\xE4\xB8\x9A.raw", "\x1A\x4E", "\x4E\x1A", "\xE4\xBD\x9C"},
    // U+0D0A: CR LF in big-endian order.
    {"malayalam", "\xE0\xB4\x8A.raw", "\x0A\x0D", "\x0D\x0A", ""},
    // U+0D15 U+0A0A: CR LF across two units in little-endian order.
    {"malayalam_gurmukhi", "\xE0\xB4\x95\xE0\xA8\x8A.raw", "\x0D\x0A\x0A", "\x0D\x15\x0A", ""},
    // U+0100, a unit whose low byte is 00.
    {"latin_a_macron", "\xC4\x80.raw", std::string("\0\x01", 2), std::string("\x01\0", 2), ""},
};

enum class piped_form { utf16le, utf16be, utf8 };

class byte_holding_name : public unicode_paths,
                          public testing::WithParamInterface<std::tuple<byte_name, piped_form>> {};

TEST_P(byte_holding_name, round_trips_when_piped) {
    const auto& [c, form] = GetParam();
    std::string input;
    if (form == piped_form::utf8) {
        input = c.name + "\r\n";
    } else {
        const bool big = form == piped_form::utf16be;
        input = utf16(big, c.name + "\r\n");
        // The fixture holds the bytes it is about.
        ASSERT_NE(input.find(big ? c.held_big : c.held_little), std::string::npos);
    }
    put(c.name, source_bytes(3, 2, words));
    std::vector<std::string> expected_names = {c.name, c.name + ".tga"};
    if (!c.decoy.empty()) {
        put(c.decoy, source_bytes(3, 2, words));
        expected_names.push_back(c.decoy);
    }
    std::sort(expected_names.begin(), expected_names.end());
    expect_converted(run({}, input), c.name, prompt + done + press_key);
    EXPECT_EQ(names(), expected_names);
}

INSTANTIATE_TEST_SUITE_P(bytes, byte_holding_name,
                         testing::Combine(testing::ValuesIn(byte_names),
                                          testing::Values(piped_form::utf16le, piped_form::utf16be,
                                                          piped_form::utf8)),
                         [](const auto& info) {
                             const piped_form form = std::get<1>(info.param);
                             return std::get<0>(info.param).label +
                                    (form == piped_form::utf16le   ? "_utf16le"
                                     : form == piped_form::utf16be ? "_utf16be"
                                                                   : "_utf8");
                         });

TEST_F(unicode_paths, control_bytes_in_a_piped_utf8_word_are_part_of_it) {
    // 1A is no end of input: a word with 1A in it names no file.
    put("a.raw", source_bytes(3, 2, words));
    const auto before = names();
    const auto result = run({}, "a.raw\x1Azzz\r\n");
    EXPECT_EQ(result.out, prompt + not_found + press_key);
    EXPECT_EQ(names(), before);
}

TEST_F(unicode_paths, a_utf16_name_is_named_in_utf8_in_messages) {
    // A pair of UTF-16 halves is one character, four bytes of UTF-8.
    put(clef_alone, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const auto result = run({}, utf16(true, clef_alone + "\r\n"));
    EXPECT_EQ(result.out, prompt + done + press_key);
    EXPECT_EQ(result.err, message::short_source(clef_alone, 3, 8) + "\r\n");
}

TEST_F(unicode_paths, a_device_name_is_read_as_the_device) {
    // As POSIX reads /dev/zero: NUL is an empty source, a 0 x 0 image, and its
    // output name (NUL.tga, nul.raw.tga) is the NUL device too. Nothing is
    // created in the directory.
    for (const std::string device : {"NUL", "nul.raw", "NUL.raw"}) {
        const auto result = run({device});
        EXPECT_TRUE(result.exited) << device;
        EXPECT_EQ(result.out, done + press_key) << device;
        EXPECT_EQ(result.err, "") << device;
        EXPECT_EQ(names(), std::vector<std::string>{}) << device;
    }
}

TEST_F(unicode_paths, a_piped_name_that_is_not_utf8_is_taken_in_the_ansi_code_page) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the cases are written for code page 1252, not " << GetACP();
    }
    put(cafe, source_bytes(3, 2, words));
    expect_converted(run({}, std::string("caf\xE9.raw\r\n")), cafe, prompt + done + press_key);
    // Valid UTF-8 in front does not make the word UTF-8: every byte is 1252.
    const std::string as_1252 = "\xC3\xA6\xE2\x80\x94\xC2\xA5\xC3\xA9.raw"; // U+00E6 2014 00A5 00E9
    put(as_1252, source_bytes(3, 2, words));
    expect_converted(run({}, std::string("\xE6\x97\xA5\xE9.raw\n")), as_1252,
                     prompt + done + press_key);
    // The first two bytes of a UTF-8 mark and then the end: no mark, but the
    // whole input, the word EF BB, read in 1252 as U+00EF U+00BB.
    const std::string front_of_a_mark = "\xC3\xAF\xC2\xBB";
    put(front_of_a_mark, source_bytes(3, 2, words));
    expect_converted(run({}, std::string("\xEF\xBB")), front_of_a_mark, prompt + done + press_key);
}

// UTF-16 input with a first half of a pair that no second half follows, but
// a whole pair: the lone half keeps its own form (three bytes, ED A0 80), the
// pair is one character (U+10000), and the unit after them, here a NUL, is
// still part of the word, which so names no file.
TEST_F(unicode_paths, a_lone_surrogate_in_utf16_input_keeps_its_own_form) {
    const std::vector<uint16_t> units = {'a', 0xD800, 0xD800, 0xDC00, 0x0000,
                                         'z', 'z',    'z',    '\r',   '\n'};
    for (const bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
        std::string input = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (const uint16_t unit : units) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            input.push_back(big_endian ? high : low);
            input.push_back(big_endian ? low : high);
        }
        const auto result = run({}, input);
        EXPECT_EQ(result.out, prompt + not_found + press_key);
        EXPECT_EQ(result.err, message::cannot_open("a\xED\xA0\x80\xF0\x90\x80\x80\\x00zzz",
                                                   "Invalid argument") +
                                  "\r\n");
        EXPECT_EQ(names(), std::vector<std::string>{});
    }
}

// Off a console the characters U+0080-U+009F are shown as they are; only a
// console takes them as the start of escape sequences (see console_probe).
TEST_F(unicode_paths, upper_controls_in_a_name_are_kept_in_redirected_messages) {
    const std::string name = "a\xC2\x85"
                             "b\xC2\x9B.raw"; // U+0085, U+009B
    const auto result = run({name});
    EXPECT_EQ(result.out, not_found + press_key);
    EXPECT_EQ(result.err, message::cannot_open(name, "No such file or directory") + "\r\n");
}

// The longest word kept is the longest name the system opens, 32767 UTF-16
// units of at most three bytes each: a word of 30000 three-byte characters
// (90000 bytes, its full path still within 32767 units) reaches the system,
// which finds no such file; one of 32768 is longer than any name and does not.
TEST_F(unicode_paths, a_piped_word_of_the_longest_openable_length_reaches_the_system) {
    const std::string character = "\xE6\x97\xA5"; // U+65E5
    const struct {
        size_t characters;
        std::string reason;
    } cases[] = {
        {30000, "No such file or directory"},
        {32768, "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        std::string word;
        for (size_t i = 0; i < c.characters; ++i) {
            word += character;
        }
        // Read a byte at a time through a pipe: a few seconds under Wine.
        const auto result = run({}, word + "\r\n", 25000);
        EXPECT_TRUE(result.exited) << "timed out: " << result.timed_out;
        EXPECT_EQ(result.out, prompt + not_found + press_key);
        const std::string ending = ": " + c.reason + "\r\n";
        ASSERT_GE(result.err.size(), ending.size());
        EXPECT_EQ(result.err.substr(result.err.size() - ending.size()), ending);
        EXPECT_EQ(result.err.rfind(message::cannot_open_before_name + character, 0), 0u);
    }
}

// Standard input shared with whatever reads it next, as in cmd's
// `(raw15tga & set /p next=) < names.txt`: the tool reads up to the end of
// the word, the white space that ends it included, and not a byte further.
TEST_F(unicode_paths, a_file_shared_as_standard_input_is_read_only_to_the_end_of_the_word) {
    const struct {
        std::string label;
        std::string input;
        std::string left; // what the next reader gets
    } cases[] = {
        {"utf8", "a.raw more words\r\nnext.raw\r\n", "more words\r\nnext.raw\r\n"},
        {"utf8_crlf", "a.raw\r\nnext.raw\r\n", "\nnext.raw\r\n"},
        {"utf8_marked",
         "\xEF\xBB\xBF"
         "a.raw\tnext",
         "next"},
        {"utf16le", utf16(false, "a.raw next"), std::string("n\0e\0x\0t\0", 8)},
        {"utf16be", utf16(true, "\r\na.raw\r\nnext"), std::string("\0\n\0n\0e\0x\0t", 10)},
    };
    put("a.raw", source_bytes(3, 2, words));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(file("a.raw.tga"));
        put("names.txt", c.input);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE names_file =
            CreateFileW(file("names.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(names_file, INVALID_HANDLE_VALUE);
        run_options options;
        options.stdin_handle = names_file;
        options.directory = utf8_name(dir.root);
        const auto result = run_tool(options);
        const std::string left = read_to_end(names_file);
        CloseHandle(names_file);
        expect_converted(result, "a.raw", prompt + done + press_key);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(unicode_paths, messages_name_the_file_in_utf8_when_redirected) {
    put(japanese, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const auto result = run({japanese});
    EXPECT_EQ(result.out, done + press_key);
    EXPECT_EQ(result.err, message::short_source(japanese, 3, 8) + "\r\n");

    put(greek_with_space, source_bytes(3, 2, words));
    fs::create_directory(file(greek_with_space + ".tga"));
    const auto blocked = run({greek_with_space});
    EXPECT_EQ(blocked.out, done + press_key);
    EXPECT_EQ(blocked.err,
              message::cannot_create(greek_with_space + ".tga", "Permission denied") + "\r\n");
}

TEST_F(unicode_paths, an_output_that_is_the_source_under_another_name_is_not_written) {
    put(cafe, source_bytes(3, 2, words));
    ASSERT_TRUE(CreateHardLinkW(file(cafe + ".tga").c_str(), file(cafe).c_str(), nullptr));
    const auto result = run({cafe});
    EXPECT_EQ(result.out, done + press_key);
    EXPECT_EQ(result.err, message::is_the_source(cafe + ".tga") + "\r\n");
    EXPECT_EQ(get(cafe), source_bytes(3, 2, words));
}

// Directories whose names together pass the 260-character limit, in Latin and
// Greek letters; each name stays under the 255-character limit of one name.
std::string make_deep_directories(const unicode_paths& test) {
    std::string relative;
    const std::string alpha = "\xCE\xB1"; // U+03B1
    for (int i = 0; i < 3; ++i) {
        std::string part(100, static_cast<char>('a' + i));
        for (int j = 0; j < 60; ++j) {
            part += alpha;
        }
        relative += part + "\\";
        fs::create_directory(test.file(relative));
    }
    return relative;
}

TEST_F(unicode_paths, a_source_path_past_260_characters_is_converted) {
    const std::string relative = make_deep_directories(*this) + japanese;
    // Counted in UTF-16 units, in which Windows measures its limits; the UTF-8 text is longer and
    // would prove less.
    ASSERT_GT(fs::path(utf8_path(relative)).wstring().size(), 450u);
    put(relative, source_bytes(3, 2, words));
    expect_converted(run({relative}), relative, done + press_key);
    const std::string absolute = utf8_name(dir.root) + "\\" + relative;
    // Removed before the next run, so that each of the three forms (relative, absolute and piped)
    // has to produce the output itself and cannot pass on an older one.
    fs::remove(file(relative + ".tga"));
    expect_converted(run({absolute}), relative, done + press_key);
    fs::remove(file(relative + ".tga"));
    expect_converted(run({}, relative + "\r\n"), relative, prompt + done + press_key);
}

TEST_F(unicode_paths, a_name_in_extended_or_object_form_goes_to_the_file_system_as_given) {
    // The same at any length: "\\?\" takes "..", "/" and a trailing dot as
    // they are, so these name no file; "\??\" and a plain "\\?\" name do.
    const std::string deep = make_deep_directories(*this);
    for (const std::string& base : {std::string(), deep}) {
        SCOPED_TRACE(base.empty() ? "short" : "long");
        // sub has to exist: an ordinary path "sub\..\a.raw" would then lead to a.raw, so a refusal
        // shows that the ".." was not resolved.
        fs::create_directory(file(base + "sub"));
        put(base + "a.raw", source_bytes(3, 2, words));
        const std::string full = utf8_name(dir.root) + "\\" + base;
        // Guards the setup: the short round must really be short and the long one long, or both
        // rounds would test the same thing.
        ASSERT_EQ(full.size() > 300, !base.empty());
        for (const std::string& missing :
             {"\\\\?\\" + full + "sub\\..\\a.raw", "\\\\?\\" + full + "sub/../a.raw",
              "\\\\?\\" + full + "a.raw."}) {
            // Listed afresh for each name, as the check is that this one run adds nothing.
            const auto before = names();
            const auto result = run({missing});
            EXPECT_EQ(result.out, not_found + press_key) << missing;
            EXPECT_EQ(names(), before) << missing;
        }
        for (const std::string& present : {"\\\\?\\" + full + "a.raw", "\\??\\" + full + "a.raw"}) {
            expect_converted(run({present}), base + "a.raw", done + press_key);
            // Both forms lead to the same a.raw, so the output goes before the second one is
            // tried.
            fs::remove(file(base + "a.raw.tga"));
        }
    }
}

} // namespace
