// How a diagnostic shows a name: a table of name bytes against the exact text,
// on a terminal and off one, and the same text when it goes out in pieces.
#include "diagnostic_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct shown_case {
    std::string label;
    std::string name;
    std::string on_terminal;  // the text shown with standard error a terminal
    std::string off_terminal; // and to a file or a pipe
    friend void PrintTo(const shown_case& c, std::ostream* out) { *out << c.label; }
};

std::string shown_whole(const std::string& name, shown_on where, size_t room) {
    std::string text;
    std::vector<char> piece(room);
    size_t at = 0;
    while (at < name.size()) {
        const size_t before = at;
        text.append(piece.data(), show_name_piece(name, where, at, piece.data(), room));
        if (at == before) {
            ADD_FAILURE() << "no progress with a room of " << room;
            break;
        }
    }
    return text;
}

class shown_name : public testing::TestWithParam<shown_case> {};

TEST_P(shown_name, is_the_exact_text) {
    const shown_case& c = GetParam();
    EXPECT_EQ(shown_whole(c.name, shown_on::utf8_terminal, 1024), c.on_terminal);
    EXPECT_EQ(shown_whole(c.name, shown_on::file, 1024), c.off_terminal);
}

TEST_P(shown_name, is_the_same_in_the_smallest_pieces) {
    const shown_case& c = GetParam();
    for (size_t room = name_piece_room; room < name_piece_room + 8; ++room) {
        EXPECT_EQ(shown_whole(c.name, shown_on::utf8_terminal, room), c.on_terminal)
            << "room " << room;
        EXPECT_EQ(shown_whole(c.name, shown_on::file, room), c.off_terminal) << "room " << room;
    }
}

// Bytes written out in hex, so that no case is made by the code it checks.
INSTANTIATE_TEST_SUITE_P(
    names, shown_name,
    testing::Values(
        shown_case{"plain", "photo.raw", "photo.raw", "photo.raw"}, shown_case{"empty", "", "", ""},
        shown_case{"backslash_as_it_is", "a\\x41", "a\\x41", "a\\x41"},
        shown_case{"line_feed", "a\nb", "a\\x0ab", "a\\x0ab"},
        shown_case{"nul_and_escape", std::string("\0\x1b[2J", 5), "\\x00\\x1b[2J", "\\x00\\x1b[2J"},
        shown_case{"unit_separator_and_delete", "\x1f\x7f~", "\\x1f\\x7f~", "\\x1f\\x7f~"},
        shown_case{"space_kept", " ", " ", " "},
        shown_case{"two_byte_letter", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
        shown_case{"u0080_first_upper_control", "\xc2\x80", "\\xc2\\x80", "\xc2\x80"},
        shown_case{"u009f_last_upper_control", "\xc2\x9f", "\\xc2\\x9f", "\xc2\x9f"},
        shown_case{"u00a0_after_them", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},
        shown_case{"lone_c1_byte",
                   "\x9b"
                   "2J",
                   "\\x9b2J",
                   "\x9b"
                   "2J"},
        shown_case{"lone_0xa0_byte", "\xa0", "\xa0", "\xa0"},
        shown_case{"overlong_c0_lead", "\xc0\x80", "\xc0\\x80", "\xc0\x80"},
        shown_case{"c1_lead_not_a_character", "\xc1\x9b", "\xc1\\x9b", "\xc1\x9b"},
        shown_case{"two_byte_lead_then_line_feed", "\xc3\n", "\xc3\\x0a", "\xc3\\x0a"},
        shown_case{"three_byte_lead_then_line_feed", "\xe4\n\x80", "\xe4\\x0a\\x80",
                   "\xe4\\x0a\x80"},
        shown_case{"lead_at_the_end", "a\xe4\x9b", "a\xe4\\x9b", "a\xe4\x9b"},
        shown_case{"u0800_first_three_byte", "\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        shown_case{"overlong_three_byte", "\xe0\x9f\xbf", "\xe0\\x9f\xbf", "\xe0\x9f\xbf"},
        shown_case{"u103f_top_continuation", "\xe1\x80\xbf", "\xe1\x80\xbf", "\xe1\x80\xbf"},
        shown_case{"u4e2d", "\xe4\xb8\xad", "\xe4\xb8\xad", "\xe4\xb8\xad"},
        shown_case{"ud000_first_after_ed", "\xed\x80\x80", "\xed\x80\x80", "\xed\x80\x80"},
        shown_case{"ud55c_hangul", "\xed\x95\x9c", "\xed\x95\x9c", "\xed\x95\x9c"},
        shown_case{"ud7ff_last_before_surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        shown_case{"surrogate_ud800", "\xed\xa0\x80", "\xed\xa0\\x80", "\xed\xa0\x80"},
        shown_case{"u10000_first_four_byte", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80",
                   "\xf0\x90\x80\x80"},
        shown_case{"overlong_four_byte", "\xf0\x8f\xbf\xbf", "\xf0\\x8f\xbf\xbf",
                   "\xf0\x8f\xbf\xbf"},
        shown_case{"u10ffff_last", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        shown_case{"past_u10ffff", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80", "\xf4\x90\x80\x80"},
        // A byte just outside the continuation range where one is due ends
        // the character: what follows is shown byte by byte.
        shown_case{"three_byte_second_above", "\xe1\xc0\x85", "\xe1\xc0\\x85", "\xe1\xc0\x85"},
        shown_case{"four_byte_second_below", "\xf1\x7f\x80\x80", "\xf1\\x7f\\x80\\x80",
                   "\xf1\\x7f\x80\x80"},
        shown_case{"four_byte_second_above", "\xf1\xc0\x80\x80", "\xf1\xc0\\x80\\x80",
                   "\xf1\xc0\x80\x80"},
        shown_case{"four_byte_third_above", "\xf1\x80\xc0\x80", "\xf1\\x80\xc0\\x80",
                   "\xf1\x80\xc0\x80"},
        shown_case{"four_byte_fourth_below", "\xf1\x80\x80\x7f", "\xf1\\x80\\x80\\x7f",
                   "\xf1\x80\x80\\x7f"},
        shown_case{"f5_lead", "\xf5\x80", "\xf5\\x80", "\xf5\x80"},
        shown_case{"four_byte_cut_short", "\xf0\x9f\x98", "\xf0\\x9f\\x98", "\xf0\x9f\x98"},
        shown_case{"every_kind_together", "\x01\xc2\x85\xc3\xa9\x85z",
                   "\\x01\\xc2\\x85\xc3\xa9\\x85z", "\\x01\xc2\x85\xc3\xa9\x85z"}),
    [](const auto& info) { return info.param.label; });

// On a terminal of another character set, such as Latin-1, every byte
// 0x80-0x9f is a control of its own, also where UTF-8 would make it part of a
// character: U+011B (C4 9B) would send CSI.
struct other_terminal_case {
    std::string label;
    std::string name;
    std::string shown;
    friend void PrintTo(const other_terminal_case& c, std::ostream* out) { *out << c.label; }
};

class shown_on_another_terminal : public testing::TestWithParam<other_terminal_case> {};

TEST_P(shown_on_another_terminal, escapes_every_byte_from_0x80_to_0x9f) {
    const other_terminal_case& c = GetParam();
    for (size_t room = name_piece_room; room < name_piece_room + 8; ++room) {
        EXPECT_EQ(shown_whole(c.name, shown_on::other_terminal, room), c.shown) << "room " << room;
    }
    EXPECT_EQ(shown_whole(c.name, shown_on::other_terminal, 1024), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    names, shown_on_another_terminal,
    testing::Values(other_terminal_case{"plain", "photo.raw", "photo.raw"},
                    other_terminal_case{"csi_inside_a_character",
                                        "caf\xc4\x9b"
                                        "2J.raw",
                                        "caf\xc4\\x9b"
                                        "2J.raw"},
                    other_terminal_case{"u0085_byte_by_byte", "\xc2\x85", "\xc2\\x85"},
                    other_terminal_case{"first_and_last", "\x80\x9f", "\\x80\\x9f"},
                    other_terminal_case{"just_outside", "~\xa0\xff", "~\xa0\xff"},
                    other_terminal_case{"controls", "\x1f\x7f \n", "\\x1f\\x7f \\x0a"},
                    other_terminal_case{"latin1_letter", "caf\xe9", "caf\xe9"},
                    other_terminal_case{"utf8_letter_without_them", "\xe4\xb8\xad", "\xe4\xb8\xad"},
                    other_terminal_case{"four_byte_character", "\xf0\x9f\x98\x80",
                                        "\xf0\\x9f\\x98\\x80"},
                    other_terminal_case{"lone_lead_then_control", "\xc3\x01", "\xc3\\x01"}),
    [](const auto& info) { return info.param.label; });

// Every pair of bytes against a byte-by-byte formula of the same rule.
TEST(shown_on_another_terminal_pairs, are_each_byte_shown_alone) {
    const auto alone = [](unsigned b) {
        static const char digits[] = "0123456789abcdef";
        if (b < 32 || (b >= 127 && b < 160)) {
            return std::string{'\\', 'x', digits[b / 16], digits[b % 16]};
        }
        return std::string(1, static_cast<char>(b));
    };
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::string name = {static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(shown_whole(name, shown_on::other_terminal, name_piece_room),
                      alone(first) + alone(second))
                << first << " " << second;
        }
    }
}

// The rule itself, at every edge of every range: a character's length, or 0.
struct length_case {
    std::string bytes;
    size_t length;
};

TEST(utf8_character_length, is_the_length_of_a_well_formed_character_or_0) {
    const length_case cases[] = {
        {"a", 0},
        {"\x80", 0},
        {"\xbf", 0},
        {"\xc0\x80", 0},
        {"\xc1\xbf", 0},
        {"\xc2\x80", 2},
        {"\xc2\xbf", 2},
        {"\xdf\xbf", 2},
        {"\xc2\x7f", 0},
        {"\xc2\xc0", 0},
        {"\xc2", 0},
        {"\xe0\x9f\xbf", 0},
        {"\xe0\xa0\x80", 3},
        {"\xe0\xbf\xbf", 3},
        {"\xe1\x80\x80", 3},
        {"\xe1\x80\xbf", 3},
        {"\xec\xbf\xbf", 3},
        {"\xed\x80\x80", 3},
        {"\xed\x9f\xbf", 3},
        {"\xed\xa0\x80", 0},
        {"\xed\xbf\xbf", 0},
        {"\xee\x80\x80", 3},
        {"\xee\xbf\xbf", 3},
        {"\xef\xbf\xbf", 3},
        {"\xe0\xc0\x80", 0},
        {"\xe1\x7f\x80", 0},
        {"\xe1\xc0\x85", 0},
        {"\xe1\x80\x7f", 0},
        {"\xe1\xbf\xc0", 0},
        {"\xed\x7f\x80", 0},
        {"\xef\xc0\x80", 0},
        {"\xe4\x0a\x80", 0},
        {"\xe4\xb8\x0a", 0},
        {"\xe4\xb8\xc0", 0},
        {"\xe4\xb8", 0},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf0\x90\x80\x80", 4},
        {"\xf0\xbf\xbf\xbf", 4},
        {"\xf1\x80\x80\x80", 4},
        {"\xf3\xbf\xbf\xbf", 4},
        {"\xf4\x80\x80\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},
        {"\xf4\x90\x80\x80", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xf0\xc0\x80\x80", 0},
        {"\xf1\x7f\x80\x80", 0},
        {"\xf1\xc0\x80\x80", 0},
        {"\xf1\x80\x7f\x80", 0},
        {"\xf1\x80\xc0\x80", 0},
        {"\xf1\x80\x80\x7f", 0},
        {"\xf1\x80\x80\xc0", 0},
        {"\xf1\xbf\xbf\xbf", 4},
        {"\xf3\xc0\x80\x80", 0},
        {"\xf4\x7f\x80\x80", 0},
        {"\xdf\xc0", 0},
        {"\xf0\x9f\x98\x7f", 0},
        {"\xf0\x9f\x98", 0},
        {"\xf8\x88\x80\x80\x80", 0},
        {"\xff", 0},
    };
    for (const length_case& c : cases) {
        std::string hex;
        for (const char b : c.bytes) {
            hex += ' ';
            hex += std::to_string(static_cast<unsigned char>(b));
        }
        EXPECT_EQ(utf8_character_length(c.bytes, 0), c.length) << "bytes" << hex;
        EXPECT_EQ(utf8_character_length("x" + c.bytes, 1), c.length) << "after x, bytes" << hex;
    }
}

// Every character of U+D000-U+D7FF, built from its code point by arithmetic.
TEST(shown_name_range, every_character_from_ud000_to_ud7ff_passes_whole) {
    for (unsigned c = 0xD000; c <= 0xD7FF; ++c) {
        const std::string bytes = {static_cast<char>(0xE0 + c / 4096),
                                   static_cast<char>(0x80 + c / 64 % 64),
                                   static_cast<char>(0x80 + c % 64)};
        ASSERT_EQ(shown_whole(bytes, shown_on::utf8_terminal, 64), bytes) << std::hex << "U+" << c;
    }
}

TEST(shown_piece, a_room_too_small_for_the_next_character_takes_none_of_it) {
    char out[name_piece_room] = {};
    size_t at = 1;
    // "a", then U+0080 shown as 8 bytes: a room of 7 holds none of it.
    EXPECT_EQ(show_name_piece("a\xc2\x80", shown_on::utf8_terminal, at, out, 7), 0u);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(show_name_piece("a\xc2\x80", shown_on::utf8_terminal, at, out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "\\xc2\\x80");
    EXPECT_EQ(at, 3u);
    at = 0;
    EXPECT_EQ(show_name_piece("\x01", shown_on::utf8_terminal, at, out, 3), 0u);
    EXPECT_EQ(at, 0u);
}

TEST(shown_piece, reads_nothing_past_the_end_of_the_name) {
    // A name that ends after a lead byte whose continuation follows in memory.
    const char bytes[] = "\xc3\xa9";
    size_t at = 0;
    char out[16] = {};
    EXPECT_EQ(
        show_name_piece(std::string_view(bytes, 1), shown_on::utf8_terminal, at, out, sizeof out),
        1u);
    EXPECT_EQ(std::string(out, 1), "\xc3");
    EXPECT_EQ(at, 1u);
}

TEST(decimal_text, writes_the_digits) {
    EXPECT_EQ(decimal(0).view(), "0");
    EXPECT_EQ(decimal(7).view(), "7");
    EXPECT_EQ(decimal(65535).view(), "65535");
    EXPECT_EQ(decimal(4294836225).view(), "4294836225");
    EXPECT_EQ(decimal(18446744073709551615u).view(), "18446744073709551615");
}

std::vector<std::string> pieces;
void collect(std::string_view piece) {
    pieces.emplace_back(piece);
}

TEST(diagnostic_line, is_one_piece_with_the_name_and_a_line_end) {
    pieces.clear();
    write_diagnostic_line({{"cannot open "}, name_part("a\nb"), {": "}, {"Is a directory"}},
                          shown_on::file, collect);
    EXPECT_EQ(pieces, std::vector<std::string>{"raw15tga: cannot open a\\x0ab: Is a directory\n"});
}

TEST(diagnostic_line, shows_the_name_for_the_terminal_it_goes_to) {
    const auto line = [](shown_on where) {
        pieces.clear();
        write_diagnostic_line({{"cannot open \xc4\x9b "}, name_part("\xc4\x9b"), {": x"}}, where,
                              collect);
        return pieces;
    };
    using lines = std::vector<std::string>;
    EXPECT_EQ(line(shown_on::file), lines{"raw15tga: cannot open \xc4\x9b \xc4\x9b: x\n"});
    EXPECT_EQ(line(shown_on::utf8_terminal), lines{"raw15tga: cannot open \xc4\x9b \xc4\x9b: x\n"});
    EXPECT_EQ(line(shown_on::other_terminal),
              lines{"raw15tga: cannot open \xc4\x9b \xc4\\x9b: x\n"});
}

TEST(diagnostic_line, writes_fixed_texts_as_they_are_however_long) {
    pieces.clear();
    const std::string fixed = "\t\xc2\x80" + std::string(20000, 'f');
    write_diagnostic_line({{fixed}, name_part("\t")}, shown_on::utf8_terminal, collect);
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    EXPECT_EQ(whole, "raw15tga: " + fixed + "\\x09\n");
}

TEST(diagnostic_line, with_a_name_too_long_for_one_piece_ends_each_piece_after_a_character) {
    pieces.clear();
    std::string name;
    for (int i = 0; i < 3000; ++i) {
        name += "\xe4\xb8\xad\x01"; // 3 bytes as they are, then 4 for the control byte
    }
    write_diagnostic_line({{"warning: "}, name_part(name), {" holds"}}, shown_on::utf8_terminal,
                          collect);
    ASSERT_GT(pieces.size(), 1u);
    std::string whole;
    for (const std::string& piece : pieces) {
        // A piece of whole characters and escapes: it ends after one of them.
        const bool after_character =
            piece.size() >= 3 && piece.substr(piece.size() - 3) == "\xe4\xb8\xad";
        const bool after_escape = piece.size() >= 4 && piece.substr(piece.size() - 4) == "\\x01";
        EXPECT_TRUE(after_character || after_escape || piece == pieces.back()) << piece.size();
        whole += piece;
    }
    std::string expected = "raw15tga: warning: ";
    for (int i = 0; i < 3000; ++i) {
        expected += "\xe4\xb8\xad\\x01";
    }
    EXPECT_EQ(whole, expected + " holds\n");
}

} // namespace
