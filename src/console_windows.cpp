// Console access on Windows: the key wait reads console input records from
// CONIN$ with line input, echo and processed input (Ctrl+C handling) off.
#include "console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <io.h>

namespace {

bool is_console(DWORD std_handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(std_handle), &mode) != 0;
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

} // namespace

// A console, not merely a character device: _isatty is also true for NUL.
bool stdout_is_terminal() {
    return is_console(STD_OUTPUT_HANDLE);
}
bool stdin_is_terminal() {
    return is_console(STD_INPUT_HANDLE);
}

int read_input_byte() {
    unsigned char byte = 0;
    return _read(0, &byte, 1) == 1 ? byte : -1;
}

void wait_for_key() {
    const HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
    const DWORD raw_mode = saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                            ENABLE_PROCESSED_INPUT);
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
    return word;
}

void write_diagnostic(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}
