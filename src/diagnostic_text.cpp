#include "diagnostic_text.h"

#include <cstring>

// The question here is whether bytes form a character that a terminal shows
// as one, so the rule is strict. The key wait (console_posix.cpp) asks only
// how many bytes a key sends, and the Windows conversions (windows_text.cpp)
// must also carry surrogates, which occur in the names of that system.
size_t utf8_character_length(std::string_view text, size_t at) {
    const auto byte = [text](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // below: overlong
        high = lead == 0xED ? 0x9F : 0xBF; // above: surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;  // below: overlong
        high = lead == 0xF4 ? 0x8F : 0xBF; // above: past U+10FFFF
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

size_t show_name_piece(std::string_view name, shown_on where, size_t& at, char* out, size_t room) {
    static const char hex[] = "0123456789abcdef";
    const bool on_terminal = where != shown_on::file;
    size_t written = 0;
    while (at < name.size()) {
        const auto byte = static_cast<unsigned char>(name[at]);
        size_t length = 1;
        bool escaped = byte < 0x20 || byte == 0x7F;
        if (where == shown_on::other_terminal) {
            // Such a terminal reads each byte alone, whatever UTF-8 would make of it.
            escaped = escaped || (byte >= 0x80 && byte <= 0x9F);
        } else if (byte >= 0x80) {
            // Kept whole in a piece also off a terminal, so that each piece is text.
            length = utf8_character_length(name, at);
            if (length == 0) {
                length = 1;
                escaped = on_terminal && byte <= 0x9F;
            } else {
                escaped =
                    on_terminal && byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F;
            }
        }
        if (room - written < (escaped ? 4 * length : length)) {
            break;
        }
        for (size_t i = at; i < at + length; ++i) {
            const auto b = static_cast<unsigned char>(name[i]);
            if (escaped) {
                out[written++] = '\\';
                out[written++] = 'x';
                out[written++] = hex[b >> 4];
                out[written++] = hex[b & 0xF];
            } else {
                out[written++] = static_cast<char>(b);
            }
        }
        at += length;
    }
    return written;
}

decimal_text decimal(uint64_t value) {
    decimal_text text{};
    char reversed[20];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        text.digits[text.size++] = reversed[--count];
    }
    return text;
}

void write_diagnostic_line(std::initializer_list<diagnostic_part> parts, shown_on where,
                           void (*write)(std::string_view piece)) {
    // Static, not on the stack: under a tight address-space limit a stack that
    // has to grow may not get the memory.
    static char line[16384];
    size_t size = 0;
    const auto add = [&](std::string_view text) {
        while (!text.empty()) {
            if (size == sizeof line) {
                write({line, size});
                size = 0;
            }
            const size_t taken = std::min(text.size(), sizeof line - size);
            std::memcpy(line + size, text.data(), taken);
            size += taken;
            text.remove_prefix(taken);
        }
    };
    add("raw15tga: ");
    for (const diagnostic_part& part : parts) {
        if (!part.is_name) {
            add(part.text);
            continue;
        }
        size_t at = 0;
        for (;;) {
            size += show_name_piece(part.text, where, at, line + size, sizeof line - size);
            if (at == part.text.size()) {
                break;
            }
            write({line, size});
            size = 0;
        }
    }
    add("\n");
    write({line, size});
}
