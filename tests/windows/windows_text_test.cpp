// The conversions at the Windows seam, against literal byte and unit tables.
#include "windows_text.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Expected forms of one string, wide and UTF-8. GoogleTest finds PrintTo through the argument's
// namespace, so a failing case is shown by its name and not as a dump of both strings.
struct text_case {
    std::string name;
    std::wstring wide;
    std::string utf8;
    friend void PrintTo(const text_case& c, std::ostream* out) { *out << c.name; }
};

class text_forms : public testing::TestWithParam<text_case> {};

// Each row is checked in both directions, so a row must survive the round trip. Input that loses
// information, such as a stray byte turned into U+FFFD, can't be a row here.
TEST_P(text_forms, convert_both_ways) {
    EXPECT_EQ(utf8_from_wide(GetParam().wide), GetParam().utf8);
    EXPECT_EQ(wide_from_utf8(GetParam().utf8), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    names, text_forms,
    testing::Values(
        text_case{"empty", L"", ""}, text_case{"ascii", L"photo.raw", "photo.raw"},
        text_case{"latin", L"caf\u00E9.raw", "caf\xC3\xA9.raw"},
        text_case{"cjk", L"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        text_case{"greek_with_space", L"\u0395\u03BB \u03C6", "\xCE\x95\xCE\xBB \xCF\x86"},
        text_case{"length_boundaries", L"\x7F\x80\x7FF\x800\xFFFF",
                  "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        text_case{"surrogate_pair", L"\xD834\xDD1E", "\xF0\x9D\x84\x9E"},
        text_case{"lowest_code_point_of_a_pair", L"\xD800\xDC00", "\xF0\x90\x80\x80"},
        text_case{"highest_code_point", L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        text_case{"lone_high_surrogate", L"\xD800x", "\xED\xA0\x80x"},
        text_case{"lone_low_surrogate", L"a\xDFFF", "a\xED\xBF\xBF"},
        text_case{"pair_in_the_wrong_order", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},
        text_case{"high_surrogate_at_the_end", L"x\xDBFF", "x\xED\xAF\xBF"}),
    [](const auto& info) { return info.param.name; });

// Stricter than wide_from_utf8, which turns ED A0 80 back into a lone surrogate; here the same
// bytes are refused.
TEST(is_utf8, accepts_only_strict_utf8) {
    // The empty string counts as valid, and so does a byte-order mark by itself; dropping the mark
    // is left to utf8_from_input.
    for (const char* valid : {"", "photo.raw", "caf\xC3\xA9", "\xF4\x8F\xBF\xBF", "\xEF\xBB\xBF"}) {
        EXPECT_TRUE(is_utf8(valid)) << valid;
    }
    // Among these are overlong forms (C0 80 for zero), F4 90 80 80, which would be 0x110000 and so
    // one past the last code point, and E6 97, a three-byte sequence cut short.
    for (const char* invalid : {"caf\xE9", "\x80", "\xC3(", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80",
                                "\xF0\x80\x80\x80", "\xED\xA0\x80", "\xED\xBF\xBF",
                                "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE6\x97", "\xFF"}) {
        EXPECT_FALSE(is_utf8(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

TEST(wide_from_utf8, marks_a_byte_that_starts_no_code_point) {
    EXPECT_EQ(wide_from_utf8("caf\xE9.raw"), L"caf\xFFFD.raw");
    // E6 97 begins a three-byte sequence that x interrupts. The result has one U+FFFD for each of
    // the two bytes, not one for the broken sequence.
    EXPECT_EQ(wide_from_utf8("\xE6\x97x"), L"\xFFFD\xFFFDx");
}

struct input_case {
    const char* bytes;
    unsigned code_page;
    const char* utf8;
};

// The choice is made for the whole string. In C3 A9 E9 the last byte lacks its continuation bytes,
// so C3 A9 isn't kept as one é: code page 1252 reads three characters, written as C3 83, C2 A9 and
// C3 A9.
TEST(utf8_from_input, takes_utf8_as_it_is_and_anything_else_in_the_code_page) {
    const input_case cases[] = {
        {"caf\xC3\xA9.raw", 1252, "caf\xC3\xA9.raw"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.raw", 932, "\xE6\x97\xA5\xE6\x9C\xAC.raw"},
        // A byte-order mark in front is no part of the name.
        {"\xEF\xBB\xBF\xCE\xB1.raw", 1253, "\xCE\xB1.raw"},
        {"\xEF\xBB\xBF", 1252, ""},
        {"", 1252, ""},
        // Not UTF-8: every byte in the code page, the valid-looking ones too.
        {"caf\xE9.raw", 1252, "caf\xC3\xA9.raw"},
        {"\xC3\xA9\xE9", 1252, "\xC3\x83\xC2\xA9\xC3\xA9"},
        {"\x80\xE9", 1252, "\xE2\x82\xAC\xC3\xA9"},
        {"\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC.raw", 1253,
         "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.raw"},
        {"\x93\xfa\x96\x7b.raw", 932, "\xE6\x97\xA5\xE6\x9C\xAC.raw"},
        // An encoded surrogate is not strict UTF-8 either.
        {"\xED\xA0\x80", 1252, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_input(c.bytes, c.code_page), c.utf8)
            << testing::PrintToString(std::string(c.bytes)) << " in " << c.code_page;
    }
}

struct path_case {
    std::wstring full;
    std::wstring extended;
};

TEST(extended_length_path, prefixes_full_paths_only) {
    const path_case cases[] = {
        {L"C:\\d\\photo.raw", L"\\\\?\\C:\\d\\photo.raw"},
        {L"z:\\x", L"\\\\?\\z:\\x"},
        {L"\\\\server\\share\\photo.raw", L"\\\\?\\UNC\\server\\share\\photo.raw"},
        {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        {L"relative\\photo.raw", L"relative\\photo.raw"},
        {L"C:drive-relative", L"C:drive-relative"},
        {L"\\rooted", L"\\rooted"},
        {L"1:\\not-a-drive", L"1:\\not-a-drive"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extended_length_path(c.full), c.extended);
    }
}

TEST(system_path, keeps_short_paths_as_given) {
    EXPECT_EQ(system_path("photo.raw"), L"photo.raw");
    // The forward slash stays, since a short path is converted but not normalised.
    EXPECT_EQ(system_path("sub/caf\xC3\xA9.raw"), L"sub/caf\u00E9.raw");
    EXPECT_EQ(system_path(""), L"");
    // MAX_PATH is 260 and counts the terminating zero, which leaves 259 characters: 3 for the
    // drive and 256 for the name.
    const std::string longest_classic = "C:\\" + std::string(256, 'x'); // 259 characters
    EXPECT_EQ(system_path(longest_classic), L"C:\\" + std::wstring(256, L'x'));
}

TEST(system_path, gives_long_paths_their_extended_full_form) {
    const std::string first_too_long = "C:\\" + std::string(257, 'x'); // 260 characters
    EXPECT_EQ(system_path(first_too_long), L"\\\\?\\C:\\" + std::wstring(257, L'x'));

    // Separators unified, "." and ".." resolved, characters kept.
    const std::string a(120, 'a');
    const std::string e = "\xCE\xB5"; // U+03B5
    std::string greek;
    // 150 characters but 300 bytes in UTF-8, so byte and character counts differ widely.
    for (int i = 0; i < 150; ++i) {
        greek += e;
    }
    EXPECT_EQ(system_path("D:/" + a + "/./skipped/../" + greek + "/photo.raw"),
              L"\\\\?\\D:\\" + std::wstring(120, L'a') + L"\\" + std::wstring(150, L'\u03B5') +
                  L"\\photo.raw");
    // The server and share part has 15 characters, so the whole is 15 + 120 + 1 + 120 + 1 + 9 =
    // 266, over the limit although each component is short.
    EXPECT_EQ(system_path("\\\\server\\share\\" + a + "\\" + a + "\\photo.raw"),
              L"\\\\?\\UNC\\server\\share\\" + std::wstring(120, L'a') + L"\\" +
                  std::wstring(120, L'a') + L"\\photo.raw");
}

TEST(system_path, keeps_a_name_already_in_extended_or_object_form_at_any_length) {
    // Neither separators nor "." and ".." nor a trailing dot are touched, short
    // or long: these forms reach the file system as given.
    const std::string a(300, 'a');
    for (const std::string& name : std::vector<std::string>{
             "\\\\?\\C:\\d\\sub\\..\\a.raw", "\\\\?\\C:\\" + a + "\\sub\\..\\a.raw",
             "\\\\?\\Z:/" + a + "/a.raw", "\\\\?\\Z:\\" + a + "\\a.raw.", "\\??\\C:\\d\\a.raw",
             "\\??\\C:\\" + a + "\\.\\a.raw", "\\\\?\\UNC\\server\\share\\" + a}) {
        // Widening byte by byte gives the right expectation only because these names are plain
        // ASCII.
        EXPECT_EQ(system_path(name), std::wstring(name.begin(), name.end())) << name;
    }
    // Only the exact prefix counts.
    const std::string near_miss = "C:\\??\\" + a + "\\sub\\..\\a.raw";
    EXPECT_EQ(system_path(near_miss), L"\\\\?\\C:\\??\\" + std::wstring(300, L'a') + L"\\a.raw");
}

TEST(system_path, measures_a_relative_path_from_the_current_directory) {
    wchar_t directory[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    ASSERT_GT(length, 0u);
    // On success the returned length leaves out the terminating zero. The bound keeps base at 200
    // characters or fewer, so the name built below has at least 60.
    ASSERT_LT(length, 200u);
    std::wstring base(directory, length);
    if (base.back() != L'\\') {
        base.push_back(L'\\');
    }
    // Short alone, past the limit once joined to the directory.
    const size_t size = MAX_PATH - base.size();
    EXPECT_EQ(system_path(std::string(size, 'r')), L"\\\\?\\" + base + std::wstring(size, L'r'));
    EXPECT_EQ(system_path(std::string(size - 1, 'r')), std::wstring(size - 1, L'r'));
}

// The mark at the start of redirected text, read a byte at a time: each
// prefix of a mark asks for one more byte, and nothing past one is asked.
TEST(read_mark, tells_the_form_from_the_first_bytes_only) {
    const struct {
        std::string bytes;
        text_form form;
        bool more;
    } cases[] = {
        {"", text_form::unmarked, true},
        {"a", text_form::unmarked, false},
        {"\xEF", text_form::unmarked, true},
        {"\xFF", text_form::unmarked, true},
        {"\xFE", text_form::unmarked, true},
        {"\xFF\xFE", text_form::utf16le, false},
        {"\xFE\xFF", text_form::utf16be, false},
        {"\xFF\xFF", text_form::unmarked, false},
        {"\xFE\xFE", text_form::unmarked, false},
        {"\xEF\xBB", text_form::unmarked, true},
        {"\xEF\xBC", text_form::unmarked, false},
        {"\xEF\xBB\xBF", text_form::utf8_marked, false},
        {"\xEF\xBB\xBE", text_form::unmarked, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const mark_reading reading = read_mark(c.bytes);
        EXPECT_EQ(reading.form, c.form);
        EXPECT_EQ(reading.more, c.more);
    }
}

TEST(utf16_unit, takes_the_bytes_in_the_form_s_order) {
    EXPECT_EQ(utf16_unit(0x1A, 0x04, text_form::utf16le), u'\u041A');
    EXPECT_EQ(utf16_unit(0x04, 0x1A, text_form::utf16be), u'\u041A');
    EXPECT_EQ(utf16_unit(0xFF, 0xD8, text_form::utf16le), 0xD8FF);
}

TEST(with_cr_lf, gives_every_line_feed_a_carriage_return) {
    EXPECT_EQ(with_cr_lf(std::string_view("a\nb\n\n")), "a\r\nb\r\n\r\n");
    EXPECT_EQ(with_cr_lf(std::wstring_view(L"\n\u65E5")), L"\r\n\u65E5");
    EXPECT_EQ(with_cr_lf(std::string_view("")), "");
}

} // namespace
