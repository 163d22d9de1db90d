// Console access on Windows. Text crosses the console in UTF-16 (ReadConsoleW,
// WriteConsoleW), so that names keep their characters whatever the console's
// code pages; the tool itself holds UTF-8. The key wait reads console input
// records from CONIN$ with line input, echo, processed input (Ctrl+C
// handling) and virtual-terminal input off, and a control handler puts the
// console back should the process be ended during the wait.
#include "console.h"
#include "key_wait.h"
#include "standard_input.h"
#include "terminal_charset.h"

#include "console_windows.h"

#include "windows_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

constexpr DWORD alt_pressed = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
constexpr DWORD ctrl_pressed = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;

// A key of the numeric keypad held with Alt: a digit of a character typed by
// its code. With Num Lock off the keypad reports cursor and editing keys, told
// from the dedicated ones by their lack of the enhanced-key flag.
bool is_alt_keypad_digit(const KEY_EVENT_RECORD& key) {
    if ((key.dwControlKeyState & alt_pressed) == 0 || (key.dwControlKeyState & ENHANCED_KEY) != 0) {
        return false;
    }
    const WORD k = key.wVirtualKeyCode;
    return (k >= VK_NUMPAD0 && k <= VK_NUMPAD9) || k == VK_INSERT || k == VK_END || k == VK_DOWN ||
           k == VK_NEXT || k == VK_LEFT || k == VK_CLEAR || k == VK_RIGHT || k == VK_HOME ||
           k == VK_UP || k == VK_PRIOR;
}

// Whether a key event ends the wait.
bool ends_the_wait(const KEY_EVENT_RECORD& key) {
    const WCHAR c = key.uChar.UnicodeChar;
    if (!key.bKeyDown) {
        // A character typed with Alt and the keypad arrives with the release
        // of Alt, after every record of its digits.
        return key.wVirtualKeyCode == VK_MENU && c != 0;
    }
    if (is_alt_keypad_digit(key)) {
        return false;
    }
    if (c != 0 || is_function_or_editing_key(key.wVirtualKeyCode)) {
        return true;
    }
    // Ctrl+@ (Ctrl+2) is a control combination whose character is NUL.
    return key.wVirtualKeyCode == '2' && (key.dwControlKeyState & ctrl_pressed) != 0;
}

// The next key event, passing over every other event. False when the console
// cannot be read.
bool read_key_event(HANDLE input, KEY_EVENT_RECORD& key) {
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) {
            return false;
        }
        if (record.EventType == KEY_EVENT) {
            key = record.Event.KeyEvent;
            return true;
        }
    }
}

// The next pending record, waiting a little for one; false when none comes.
bool peek_soon(HANDLE input, INPUT_RECORD& record) {
    const ULONGLONG deadline = GetTickCount64() + 100;
    for (;;) {
        DWORD count = 0;
        if (!PeekConsoleInputW(input, &record, 1, &count)) {
            return false;
        }
        if (count == 1) {
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline ||
            WaitForSingleObject(input, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
            return false;
        }
    }
}

void drop_record(HANDLE input) {
    INPUT_RECORD record{};
    DWORD read = 0;
    ReadConsoleInputW(input, &record, 1, &read);
}

// A character outside the Basic Multilingual Plane comes as two key presses,
// one for each half. The second half is taken with the first, and only a
// real second half: any other key stays for whoever reads the console next.
void take_low_surrogate(HANDLE input) {
    INPUT_RECORD record{};
    while (peek_soon(input, record) && record.EventType == KEY_EVENT) {
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        const WCHAR c = key.uChar.UnicodeChar;
        if (!key.bKeyDown && is_high_surrogate(c)) {
            drop_record(input); // the release of the first half
        } else if (key.bKeyDown && is_low_surrogate(c)) {
            drop_record(input);
            if (peek_soon(input, record) && record.EventType == KEY_EVENT &&
                !record.Event.KeyEvent.bKeyDown && record.Event.KeyEvent.uChar.UnicodeChar == c) {
                drop_record(input);
            }
            return;
        } else {
            return;
        }
    }
}

// The console of a wait under way, for the control handler, which runs on a
// thread of its own.
std::atomic<HANDLE> waiting_input{INVALID_HANDLE_VALUE};
std::atomic<DWORD> waiting_saved_mode{0};

// Console input already read, as UTF-8, served a byte at a time. A console
// delivers whole lines, so the rest of the typed line waits here.
std::string console_bytes;
size_t console_next = 0;
bool console_ended = false;
WCHAR held_high_surrogate = 0; // the first half of a pair split across reads

// Ctrl+Z, which ends console input as it does in the C runtime's text mode.
constexpr WCHAR end_of_input = 0x1A;

// A console without line input ends a typed line with a carriage return
// alone; with it, with a carriage return and a line feed. Either ends the word
// and the line as a line feed does.
std::wstring lines_ended_by_line_feeds(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r') {
            out.push_back(L'\n');
            if (i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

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
    console_bytes = utf8_from_wide(lines_ended_by_line_feeds(text));
    console_next = 0;
    return true;
}

// Redirected input (a file, a pipe), whose form (windows_text.h) is known once
// its first bytes are read.
bool input_form_known = false;
text_form input_form = text_form::unmarked;
std::string stream_bytes; // taken in already, to be served first
size_t stream_next = 0;
int held_unit = -1; // a UTF-16 unit read after a lone high surrogate

// Bytes as they are, read from the handle itself: the C runtime's text mode
// would end the input at a byte 1A and fold CR LF, both of which UTF-16 code
// units hold (U+041A, U+0D0A).
int raw_input_byte() {
    unsigned char byte = 0;
    DWORD got = 0;
    return ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got == 1 ? byte
                                                                                         : -1;
}

// Reads as far as the mark goes and no further: every byte read that is not
// part of one is served as input, and each would have been read anyway, being
// part of a word that the bytes before it began.
void read_byte_order_mark() {
    input_form_known = true;
    mark_reading reading = read_mark(stream_bytes);
    while (reading.more) {
        const int byte = raw_input_byte();
        if (byte < 0) {
            return; // unmarked
        }
        stream_bytes.push_back(static_cast<char>(byte));
        reading = read_mark(stream_bytes);
    }
    input_form = reading.form;
    if (input_form != text_form::unmarked) {
        stream_bytes.clear();
    }
}

int read_unit() {
    if (held_unit >= 0) {
        const int unit = held_unit;
        held_unit = -1;
        return unit;
    }
    const int first = raw_input_byte();
    const int second = first < 0 ? -1 : raw_input_byte();
    if (second < 0) {
        return -1; // a lone byte at the end is no character
    }
    return utf16_unit(static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                      input_form);
}

// The next character of UTF-16 input as UTF-8 in stream_bytes; false at the end.
bool read_utf16_character() {
    const int unit = read_unit();
    if (unit < 0) {
        return false;
    }
    std::wstring text(1, static_cast<wchar_t>(unit));
    if (is_high_surrogate(static_cast<WCHAR>(unit))) {
        const int next = read_unit();
        if (next >= 0 && is_low_surrogate(static_cast<WCHAR>(next))) {
            text.push_back(static_cast<wchar_t>(next));
        } else {
            held_unit = next; // a lone high surrogate keeps its own form
        }
    }
    stream_bytes = utf8_from_wide(text);
    stream_next = 0;
    return true;
}

int read_stream_byte() {
    if (!input_form_known) {
        read_byte_order_mark();
    }
    if (stream_next == stream_bytes.size()) {
        const bool utf16 = input_form == text_form::utf16le || input_form == text_form::utf16be;
        if (!utf16) {
            return raw_input_byte();
        }
        if (!read_utf16_character()) {
            return -1;
        }
    }
    return static_cast<unsigned char>(stream_bytes[stream_next++]);
}

} // namespace

// A console, not merely a character device: _isatty is also true for NUL.
bool stdout_is_terminal() {
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}
static bool stdin_is_terminal() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}
bool stderr_is_terminal() {
    return is_console(GetStdHandle(STD_ERROR_HANDLE));
}

// The console is written wide text (WriteConsoleW), which it shows as the
// characters they are whatever its code page; redirected, the text is UTF-8.
bool terminal_takes_utf8() {
    return true;
}

int read_input_byte() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input)) {
        return read_stream_byte();
    }
    while (console_next == console_bytes.size()) {
        if (console_ended || !read_console_text(input)) {
            return -1;
        }
    }
    return static_cast<unsigned char>(console_bytes[console_next++]);
}

// A console delivers whole lines, each ended by a line feed here: the rest of
// the typed line was entered with the path.
void take_rest_of_typed_line(int last) {
    if (last >= 0 && last != '\n' && stdin_is_terminal()) {
        int c = last;
        while (c >= 0 && c != '\n') {
            c = read_input_byte();
        }
    }
}

BOOL WINAPI key_wait_control_handler(DWORD) {
    const HANDLE input = waiting_input;
    if (input != INVALID_HANDLE_VALUE) {
        SetConsoleMode(input, waiting_saved_mode);
    }
    return FALSE;
}

bool enter_key_wait_mode(HANDLE input, DWORD saved_mode) {
    // Pending input is kept: a key pressed during the conversion ends the wait.
    // Virtual-terminal input would turn one key into an escape sequence, whose
    // first character would end the wait and leave the rest behind.
    const DWORD raw_mode =
        saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                         ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
    waiting_saved_mode = saved_mode;
    waiting_input = input;
    SetConsoleCtrlHandler(key_wait_control_handler, TRUE);
    if (!SetConsoleMode(input, raw_mode)) {
        leave_key_wait_mode();
        return false;
    }
    return true;
}

void leave_key_wait_mode() {
    const HANDLE input = waiting_input;
    if (input != INVALID_HANDLE_VALUE) {
        SetConsoleMode(input, waiting_saved_mode);
    }
    SetConsoleCtrlHandler(key_wait_control_handler, FALSE);
    waiting_input = INVALID_HANDLE_VALUE;
}

void wait_for_key() {
    const HANDLE input =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD saved_mode = 0;
    if (GetConsoleMode(input, &saved_mode) && enter_key_wait_mode(input, saved_mode)) {
        KEY_EVENT_RECORD key{};
        while (read_key_event(input, key)) {
            if (ends_the_wait(key)) {
                if (key.bKeyDown && is_high_surrogate(key.uChar.UnicodeChar)) {
                    take_low_surrogate(input);
                }
                break;
            }
        }
        leave_key_wait_mode();
    }
    CloseHandle(input);
}

std::string path_from_input(const std::string& word) {
    // A console word is UTF-8 already, made from the characters typed, and so
    // is a word decoded from UTF-16 input.
    if (stdin_is_terminal() || input_form == text_form::utf16le ||
        input_form == text_form::utf16be) {
        return word;
    }
    return utf8_from_input(word, CP_ACP);
}

namespace {

void write_converted_diagnostic(std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(error)) {
        // The console shows characters, whatever its output code page; line
        // ends in the platform's text form, as the C runtime writes them.
        const std::wstring wide = with_cr_lf(std::wstring_view(wide_from_utf8(text)));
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
    // A file or a pipe gets the line at once, whole, in one request: the C
    // runtime would hold it in its buffer until the tool exits (after the
    // dialogue, or never when the process is ended during the key wait).
    const std::string bytes = with_cr_lf(text);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(error, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
}

} // namespace

void write_diagnostic(std::string_view text) {
    // Converting the line takes the heap. When that has run out, the line
    // goes out as it is, so that a run short of memory can still say so.
    try {
        write_converted_diagnostic(text);
    } catch (...) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
    }
}
