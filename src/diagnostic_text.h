// The text of the tool's diagnostics: each is one line on standard error, and
// a name in it is shown so that the line stays one line and never drives the
// terminal. Lines are composed in a fixed buffer, without the heap, so that a
// diagnostic can still be given when memory has run out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The bytes of a well-formed UTF-8 character of two bytes or more starting at
// text[at], or 0 when none starts there: no overlong form, no surrogate, nothing
// above U+10FFFF, and every continuation byte present.
size_t utf8_character_length(std::string_view text, size_t at);

// Where a diagnostic goes, which decides the bytes a name may send there.
enum class shown_on {
    file,           // or a pipe
    utf8_terminal,  // a terminal that takes UTF-8
    other_terminal, // a terminal of another character set, such as Latin-1
};

// Writes into `out` the text that a diagnostic shows for `name`, from name[at]
// on, and moves `at` past the bytes shown. Control bytes (0x00-0x1f, 0x7f)
// become \xHH. On a terminal so do the upper controls, which start escape
// sequences there: on one that takes UTF-8, the characters U+0080-U+009F and
// the bytes 0x80-0x9f that are no part of a UTF-8 character; on another, where
// each of those bytes is a control of its own, every byte 0x80-0x9f, also
// inside what would be a UTF-8 character. Every other byte is shown as it is.
//
// Writes as much as fits in `room` bytes, ending after a whole character, so
// that a long name can go out in pieces; a room of at least
// `name_piece_room` always takes at least one. Returns the bytes written.
size_t show_name_piece(std::string_view name, shown_on where, size_t& at, char* out, size_t room);
constexpr size_t name_piece_room = 8; // C2 80 shown as \xc2\x80

// A decimal number as text, held in itself.
struct decimal_text {
    char digits[20];
    size_t size;
    std::string_view view() const { return {digits, size}; }
};
decimal_text decimal(uint64_t value);

// One part of a diagnostic: a fixed text, or a name to be shown as above.
struct diagnostic_part {
    std::string_view text;
    bool is_name = false;
};
inline diagnostic_part name_part(std::string_view name) {
    return {name, true};
}

// Writes "raw15tga: ", the parts and a line feed through `write`, in pieces
// of a fixed buffer: one piece unless a name is too long for it.
void write_diagnostic_line(std::initializer_list<diagnostic_part> parts, shown_on where,
                           void (*write)(std::string_view piece));
