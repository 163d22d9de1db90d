// Console access on Windows. Text crosses the console in UTF-16 (ReadConsoleW,
// WriteConsoleW), so that names keep their characters whatever the console's
// code pages; the tool itself holds UTF-8. The key wait reads console input
// records from CONIN$ with line input, echo, processed input (Ctrl+C
// handling) and virtual-terminal input off.
#include "console.h"

#include "windows_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <iterator>

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Keys that end the wait although they produce no character.
bool is_function_or_editing_key(WORD key) {
    return (key >= VK_F1 && key <= VK_F12) || key == VK_LEFT || key == VK_UP || key == VK_RIGHT ||
           key == VK_DOWN || key == VK_HOME || key == VK_END || key == VK_PRIOR || key == VK_NEXT ||
           key == VK_INSERT || key == VK_DELETE;
}

bool is_high_surrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// The next key-down record, passing over every other event. False when the
// console cannot be read.
bool read_key_down(HANDLE input, KEY_EVENT_RECORD& key) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) {
            return false;
        }
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            key = record.Event.KeyEvent;
            return true;
        }
    }
}

// Console input already read, as UTF-8, served a byte at a time. A console
// delivers whole lines, so the rest of the typed line waits here.
std::string console_bytes;
size_t console_next = 0;
bool console_ended = false;
WCHAR held_high_surrogate = 0; // the first half of a pair split across reads

// Ctrl+Z, which ends console input as it does in the C runtime's text mode.
constexpr WCHAR end_of_input = 0x1A;

bool read_console_text(HANDLE input) {
    WCHAR units[1024];
    DWORD offset = 0;
    if (held_high_surrogate != 0) {
        units[0] = held_high_surrogate;
        held_high_surrogate = 0;
        offset = 1;
    }
    DWORD got = 0;
    if (!ReadConsoleW(input, units + offset, static_cast<DWORD>(std::size(units)) - offset, &got,
                      nullptr) ||
        got == 0) {
        console_bytes = utf8_from_wide(std::wstring_view(units, offset));
        console_next = 0;
        console_ended = true;
        return offset != 0;
    }
    std::wstring_view text(units, offset + got);
    if (is_high_surrogate(text.back())) {
        held_high_surrogate = text.back();
        text.remove_suffix(1);
    }
    const size_t end = text.find(end_of_input);
    if (end != std::wstring_view::npos) {
        text = text.substr(0, end);
        console_ended = true;
    }
    console_bytes = utf8_from_wide(text);
    console_next = 0;
    return true;
}

} // namespace

// A console, not merely a character device: _isatty is also true for NUL.
bool stdout_is_terminal() {
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}
bool stdin_is_terminal() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}
bool stderr_is_terminal() {
    return is_console(GetStdHandle(STD_ERROR_HANDLE));
}

int read_input_byte() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input)) {
        unsigned char byte = 0;
        return _read(0, &byte, 1) == 1 ? byte : -1;
    }
    while (console_next == console_bytes.size()) {
        if (console_ended || !read_console_text(input)) {
            return -1;
        }
    }
    return static_cast<unsigned char>(console_bytes[console_next++]);
}

void wait_for_key() {
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD saved_mode = 0;
    if (!GetConsoleMode(input, &saved_mode)) {
        CloseHandle(input);
        return;
    }
    // Pending input is kept: a key pressed during the conversion ends the wait.
    // Virtual-terminal input would turn one key into an escape sequence, whose
    // first character would end the wait and leave the rest behind.
    const DWORD raw_mode =
        saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                         ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    if (SetConsoleMode(input, raw_mode)) {
        KEY_EVENT_RECORD key{};
        while (read_key_down(input, key)) {
            const WCHAR c = key.uChar.UnicodeChar;
            if (c != 0 || is_function_or_editing_key(key.wVirtualKeyCode)) {
                // A character outside the Basic Multilingual Plane comes as two
                // records; the second half is taken too.
                if (is_high_surrogate(c)) {
                    read_key_down(input, key);
                }
                break;
            }
        }
        SetConsoleMode(input, saved_mode);
    }
    CloseHandle(input);
}

std::string path_from_input(const std::string& word) {
    // A console word is UTF-8 already, made from the characters typed.
    if (stdin_is_terminal()) {
        return word;
    }
    return utf8_from_input(word, CP_ACP);
}

void write_diagnostic(const std::string& text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(error)) {
        // The console shows characters, whatever its output code page; line
        // ends in the platform's text form, as the C runtime writes them.
        std::wstring wide;
        for (const wchar_t c : wide_from_utf8(text)) {
            if (c == L'\n') {
                wide.push_back(L'\r');
            }
            wide.push_back(c);
        }
        std::fflush(stderr);
        // In pieces: a console takes a limited amount per call.
        constexpr size_t piece = 8192;
        size_t done = 0;
        while (done < wide.size()) {
            size_t size = std::min(piece, wide.size() - done);
            if (size < wide.size() - done && is_high_surrogate(wide[done + size - 1])) {
                --size; // a pair is written whole
            }
            DWORD written = 0;
            if (!WriteConsoleW(error, wide.data() + done, static_cast<DWORD>(size), &written,
                               nullptr) ||
                written == 0) {
                break;
            }
            done += written;
        }
        if (done > 0) {
            return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}
