// Text and path forms at the Windows seam. The tool holds every path as one
// std::string; on Windows that string is UTF-8, generalised so that an
// unpaired surrogate of a UTF-16 name survives the round trip (WTF-8). The
// system takes UTF-16: these functions convert between the two and nothing
// else does.
#pragma once

#include <string>
#include <string_view>

// The halves of a UTF-16 surrogate pair.
constexpr bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Text with its line ends in the platform's text form, CR LF, as the C
// runtime writes them: a line feed gets a carriage return before it.
template <class Char> std::basic_string<Char> with_cr_lf(std::basic_string_view<Char> text) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    for (const Char c : text) {
        if (c == Char('\n')) {
            out.push_back(Char('\r'));
        }
        out.push_back(c);
    }
    return out;
}

// UTF-16 (unpaired surrogates allowed) as UTF-8; a lone surrogate becomes its
// three-byte form.
std::string utf8_from_wide(std::wstring_view text);

// The UTF-16 form of a string the tool holds. Every such string was made by
// utf8_from_wide or utf8_from_input; a byte that starts no code point in
// anything else becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// A word read from a file or a pipe as the string the tool holds. Files and
// pipes carry UTF-8, sometimes behind the byte-order mark that Notepad writes;
// bytes that are not strictly UTF-8 are text in `code_page` (the ANSI code
// page, for the tool).
std::string utf8_from_input(std::string_view bytes, unsigned code_page);

// The form of redirected text (a file, a pipe), told by a byte-order mark at
// its very start: UTF-8, or UTF-16 in either byte order, as some editors and
// shells write it. Without a mark, UTF-8 or the ANSI code page
// (utf8_from_input).
enum class text_form { unmarked, utf8_marked, utf16le, utf16be };

// What the first bytes of redirected text, as many as read so far, say of its
// form. `more` when one more byte is needed to tell, so that no byte past a
// mark is read to find it; at the end of the input the form is unmarked.
struct mark_reading {
    text_form form = text_form::unmarked;
    bool more = false;
};
mark_reading read_mark(std::string_view first_bytes);

// One UTF-16 code unit of text in a UTF-16 form, from its two bytes in order.
char16_t utf16_unit(unsigned char first, unsigned char second, text_form form);

// Whether the bytes are strictly UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// Bytes in a Windows code page as UTF-16.
std::wstring wide_from_code_page(std::string_view text, unsigned code_page);

// The extended-length form of a full path, which the system takes without the
// classic 260-character limit: "C:\d\f" -> "\\?\C:\d\f", "\\server\share\f" ->
// "\\?\UNC\server\share\f". A path already in a device form ("\\?\", "\\.\")
// or that is not a full path is returned unchanged.
std::wstring extended_length_path(std::wstring_view full_path);

// The name handed to the wide file API for a path the tool holds: the same
// characters, or, when its full path is too long for the classic limit, the
// extended-length form of the full path. A path that starts with "\\?\" or
// "\??\" is already in a form the system takes as it is, and stays so.
std::wstring system_path(const std::string& path);
