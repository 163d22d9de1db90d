#include "windows_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// A surrogate is not refused: it takes the three-byte branch like its neighbours. U+20AC gives E2
// 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The code point starting at text[at], moving `at` past it; false when the
// bytes there form none. Surrogate code points are accepted here: a Windows
// name may hold unpaired ones, and they must survive the round trip. So this is
// not the strict rule by which a diagnostic tells a character from stray bytes
// (diagnostic_text.cpp); is_utf8 below adds the surrogate check to reach it.
bool next_code_point(std::string_view text, size_t& at, char32_t& c) {
    // The caller must make sure that `at` is inside the text. On failure `at` stays where it was,
    // so a caller that goes on has to move it itself.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t lowest = 0;
    if (lead < 0x80) {
        c = lead;
        ++at;
        return true;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        c = lead & 0x07;
    } else {
        return false;
    }
    // Written as a subtraction, which cannot wrap because `at` is below the size.
    if (text.size() - at < length) {
        return false;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms and values past the last code point: C0 80 decodes to 0, below 0x80,
    // and F4 90 80 80 to 0x110000.
    if (c < lowest || c > 0x10FFFF) {
        return false;
    }
    at += length;
    return true;
}

// Path lengths, terminating null included, that the classic file API accepts.
constexpr size_t classic_path_limit = MAX_PATH;

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string utf8_from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate without a low one after it, at the end of the text too, is encoded
        // alone.
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        if (!next_code_point(text, at, c)) {
            c = 0xFFFD;
            // Skips one byte only, so that a good character after a broken sequence is kept: E2 41
            // becomes U+FFFD and "A".
            ++at;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

bool is_utf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        if (!next_code_point(text, at, c) || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

std::string utf8_from_input(std::string_view bytes, unsigned code_page) {
    const std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // A text shorter than the mark compares unequal, as substr stops at its end.
    if (bytes.substr(0, byte_order_mark.size()) == byte_order_mark) {
        bytes.remove_prefix(byte_order_mark.size());
    }
    if (is_utf8(bytes)) {
        return std::string(bytes);
    }
    return utf8_from_wide(wide_from_code_page(bytes, code_page));
}

std::wstring wide_from_code_page(std::string_view text, unsigned code_page) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // With no buffer the call only counts the units; the explicit size keeps a terminating null
    // out of the count.
    const int needed = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    // A failed conversion gives the same empty string as empty input.
    if (needed <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), needed);
    return wide;
}

std::wstring extended_length_path(std::wstring_view full_path) {
    // Tested before the server form, since these prefixes also begin with two backslashes.
    if (starts_with(full_path, L"\\\\?\\") || starts_with(full_path, L"\\\\.\\")) {
        return std::wstring(full_path);
    }
    if (starts_with(full_path, L"\\\\")) {
        return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
    }
    const bool drive_absolute = full_path.size() >= 3 && full_path[1] == L':' &&
                                full_path[2] == L'\\' &&
                                ((full_path[0] >= L'A' && full_path[0] <= L'Z') ||
                                 (full_path[0] >= L'a' && full_path[0] <= L'z'));
    if (drive_absolute) {
        return L"\\\\?\\" + std::wstring(full_path);
    }
    // Relative and drive-relative paths such as "C:f" end here.
    return std::wstring(full_path);
}

std::wstring system_path(const std::string& path) {
    std::wstring wide = wide_from_utf8(path);
    // A name already in extended form ("\\?\") or the system's own object
    // form ("\??\") skips the system's normalisation by design: it goes as
    // given at any length, so that a long one means what a short one does.
    if (wide.empty() || starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\??\\")) {
        return wide;
    }
    // The limit applies to the full path, so a short relative name in a deep
    // directory is past it too.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // The count includes the terminating null, so a full path of 259 characters still passes. A
    // failed call returns 0 and also leaves the name as given.
    if (needed <= classic_path_limit) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // On success the length excludes the null and is below `needed`; a larger result means the
    // full path grew between the calls.
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    if (full.size() < classic_path_limit) {
        return wide;
    }
    // The extended form skips the system's normalisation, which the full path
    // has had already: separators unified, "." and ".." resolved.
    return extended_length_path(full);
}

mark_reading read_mark(std::string_view first_bytes) {
    const auto byte = [first_bytes](size_t i) {
        return static_cast<unsigned char>(first_bytes[i]);
    };
    mark_reading reading;
    switch (first_bytes.size()) {
    case 0:
        reading.more = true;
        break;
    case 1:
        reading.more = byte(0) == 0xEF || byte(0) == 0xFF || byte(0) == 0xFE;
        break;
    case 2:
        if (byte(0) == 0xFF && byte(1) == 0xFE) {
            reading.form = text_form::utf16le;
        } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
            reading.form = text_form::utf16be;
        } else {
            reading.more = byte(0) == 0xEF && byte(1) == 0xBB;
        }
        break;
    default:
        if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
            reading.form = text_form::utf8_marked;
        }
        break;
    }
    return reading;
}

char16_t utf16_unit(unsigned char first, unsigned char second, text_form form) {
    return static_cast<char16_t>(form == text_form::utf16le ? first | (second << 8)
                                                            : (first << 8) | second);
}
