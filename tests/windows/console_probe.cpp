// Drives the tool in this program's own console, as a keyboard would: starts
// it, writes console input records into the console (WriteConsoleInputW), and
// checks what the tool makes of them, what it shows and what it leaves in the
// console input buffer. Run under Wine on a pseudo-terminal, which gives the
// program a console.
//
// Usage: raw15tga_console_probe TOOL.exe CASE, in an empty working directory.
// Each check is written to probe-report.txt there; the exit status is 0 when
// all pass.
#include "console_windows.h"
#include "support/files.h"
#include "support/windows_names.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif

namespace {

namespace fs = std::filesystem;

std::wstring tool;
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;
std::FILE* report = nullptr;
int failures = 0;

// A console's usual mode for typing a line.
constexpr DWORD line_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                            ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT;

const std::vector<uint16_t> words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234};

bool check(bool ok, const std::string& what) {
    std::fprintf(report, "%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(report);
    if (!ok) {
        ++failures;
    }
    return ok;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
    return out;
}

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
    return text;
}

fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

void put(const std::string& name, const std::string& bytes) {
    std::ofstream out(utf8_path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string get(const std::string& name) {
    std::ifstream in(utf8_path(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Console input records, as a keyboard produces them.
INPUT_RECORD key(bool down, WORD virtual_key, WORD scan_code, WCHAR c, DWORD state = 0) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    record.Event.KeyEvent.wVirtualScanCode = scan_code;
    record.Event.KeyEvent.uChar.UnicodeChar = c;
    record.Event.KeyEvent.dwControlKeyState = state;
    return record;
}

void press(std::vector<INPUT_RECORD>& records, WORD virtual_key, WORD scan_code, WCHAR c,
           DWORD state = 0) {
    records.push_back(key(true, virtual_key, scan_code, c, state));
    records.push_back(key(false, virtual_key, scan_code, c, state));
}

void type_text(std::vector<INPUT_RECORD>& records, const std::wstring& text) {
    for (const wchar_t c : text) {
        if (c == L'\r') {
            press(records, VK_RETURN, 0x1C, L'\r');
        } else {
            press(records, 0, 0, c);
        }
    }
}

// What must not end the wait: modifier and lock keys alone, releases, and
// every other kind of console event.
std::vector<INPUT_RECORD> passed_over_events() {
    std::vector<INPUT_RECORD> records;
    const struct {
        WORD virtual_key;
        WORD scan_code;
        DWORD state_while_down;
    } lone_keys[] = {
        {VK_SHIFT, 0x2A, SHIFT_PRESSED},
        {VK_SHIFT, 0x36, SHIFT_PRESSED},
        {VK_CONTROL, 0x1D, LEFT_CTRL_PRESSED},
        {VK_CONTROL, 0x1D, RIGHT_CTRL_PRESSED | ENHANCED_KEY},
        {VK_MENU, 0x38, LEFT_ALT_PRESSED},
        {VK_MENU, 0x38, RIGHT_ALT_PRESSED | ENHANCED_KEY},
        {VK_CAPITAL, 0x3A, CAPSLOCK_ON},
        {VK_NUMLOCK, 0x45, NUMLOCK_ON | ENHANCED_KEY},
        {VK_SCROLL, 0x46, SCROLLLOCK_ON},
        {VK_LWIN, 0x5B, ENHANCED_KEY},
        {VK_RWIN, 0x5C, ENHANCED_KEY},
    };
    for (const auto& lone : lone_keys) {
        records.push_back(key(true, lone.virtual_key, lone.scan_code, 0, lone.state_while_down));
        records.push_back(key(false, lone.virtual_key, lone.scan_code, 0, 0));
    }
    // Releases whose presses came before the wait.
    records.push_back(key(false, 'A', 0x1E, L'a'));
    records.push_back(key(false, VK_RETURN, 0x1C, L'\r'));
    records.push_back(key(false, VK_UP, 0x48, 0, ENHANCED_KEY));

    INPUT_RECORD mouse{};
    mouse.EventType = MOUSE_EVENT;
    mouse.Event.MouseEvent.dwMousePosition = {5, 3};
    mouse.Event.MouseEvent.dwButtonState = FROM_LEFT_1ST_BUTTON_PRESSED;
    records.push_back(mouse);
    mouse.Event.MouseEvent.dwButtonState = 0;
    records.push_back(mouse);
    mouse.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    records.push_back(mouse);
    mouse.Event.MouseEvent.dwEventFlags = MOUSE_WHEELED;
    mouse.Event.MouseEvent.dwButtonState = 0x00780000;
    records.push_back(mouse);

    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = FALSE;
    records.push_back(focus);
    focus.Event.FocusEvent.bSetFocus = TRUE;
    records.push_back(focus);

    INPUT_RECORD menu{};
    menu.EventType = MENU_EVENT;
    menu.Event.MenuEvent.dwCommandId = 0x100;
    records.push_back(menu);

    INPUT_RECORD size{};
    size.EventType = WINDOW_BUFFER_SIZE_EVENT;
    size.Event.WindowBufferSizeEvent.dwSize = {100, 300};
    records.push_back(size);
    return records;
}

bool inject(const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    return WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                              &written) &&
           written == records.size();
}

DWORD console_mode() {
    DWORD mode = 0;
    GetConsoleMode(input, &mode);
    return mode;
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!condition()) {
        if (GetTickCount64() > deadline) {
            return false;
        }
        Sleep(10);
    }
    return true;
}

bool input_is_empty() {
    DWORD count = 1;
    return GetNumberOfConsoleInputEvents(input, &count) && count == 0;
}

// The key-down records still in the console input buffer, described.
std::string pending_key_downs() {
    INPUT_RECORD records[256];
    DWORD count = 0;
    std::string found;
    if (!PeekConsoleInputW(input, records, 256, &count)) {
        return "(cannot peek)";
    }
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) {
            found += " key " + hex(records[i].Event.KeyEvent.wVirtualKeyCode) + " char " +
                     hex(records[i].Event.KeyEvent.uChar.UnicodeChar);
        }
    }
    return found;
}

// Everything the screen buffer holds, row after row, so that a line wrapped at
// the right edge reads on unbroken.
std::string screen_text() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        return {};
    }
    std::wstring text;
    std::vector<wchar_t> row(static_cast<size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got);
        text.append(row.data(), got);
    }
    return utf8(text);
}

struct tool_run {
    PROCESS_INFORMATION process{};
    bool started = false;
};

// The tool in this console, with this program's console as its standard
// streams.
tool_run start_tool(const std::vector<std::string>& args) {
    std::wstring command = L"\"" + tool + L"\"";
    for (const auto& arg : args) {
        command += L" \"" + wide(arg) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    tool_run run;
    run.started = CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &run.process) != 0;
    check(run.started, run.started
                           ? "the tool starts"
                           : "the tool starts (error " + std::to_string(GetLastError()) + ")");
    return run;
}

bool still_running(const tool_run& run, DWORD ms) {
    return WaitForSingleObject(run.process.hProcess, ms) == WAIT_TIMEOUT;
}

// The tool has switched the console out of line input for its key wait; false
// at once when it has ended instead.
bool key_wait_began(const tool_run& run) {
    bool running = true;
    const bool began = wait_until(
        [&] {
            running = still_running(run, 0);
            return !running || (console_mode() & ENABLE_LINE_INPUT) == 0;
        },
        20000);
    return began && running;
}

// The exit status, or -1 when the tool had to be ended.
long finish(tool_run& run, DWORD timeout_ms) {
    long status = -1;
    if (WaitForSingleObject(run.process.hProcess, timeout_ms) == WAIT_OBJECT_0) {
        DWORD code = 1;
        GetExitCodeProcess(run.process.hProcess, &code);
        status = static_cast<long>(code);
    } else {
        TerminateProcess(run.process.hProcess, 99);
        WaitForSingleObject(run.process.hProcess, 5000);
    }
    CloseHandle(run.process.hThread);
    CloseHandle(run.process.hProcess);
    return status;
}

void prepare_console(DWORD mode) {
    const bool taken = SetConsoleMode(input, mode) != 0;
    const DWORD now = console_mode();
    check(taken && now == mode,
          "the console takes the starting mode " + hex(mode) + " (has " + hex(now) + ")");
    FlushConsoleInputBuffer(input);
    // A blank screen, so that what is read from it afterwards comes from this run.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        DWORD written = 0;
        FillConsoleOutputCharacterW(
            screen, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y),
            {0, 0}, &written);
        SetConsoleCursorPosition(screen, {0, 0});
    }
}

void end_the_wait(tool_run& run, const std::string& label) {
    std::vector<INPUT_RECORD> letter;
    press(letter, 'A', 0x1E, L'a');
    check(inject(letter), label + ": a letter is written to the console");
    check(finish(run, 10000) == 0, label + ": the letter ends the wait with exit status 0");
    const std::string left = pending_key_downs();
    check(left.empty(), label + ": no key-down record is left" + (left.empty() ? "" : ":" + left));
}

// A key that ends the wait, after everything that must not.
void key_case(const std::string& name) {
    std::vector<INPUT_RECORD> ending;
    DWORD mode = line_mode;
    std::string left_behind;   // the key-down records that must stay
    bool nothing_left = false; // not even a release
    if (name == "letter") {
        press(ending, 'A', 0x1E, L'a');
    } else if (name == "arrow") {
        press(ending, VK_UP, 0x48, 0, ENHANCED_KEY);
    } else if (name == "arrow_vt") {
        // Left on by a parent: an arrow would arrive as ESC [ A.
        mode |= ENABLE_VIRTUAL_TERMINAL_INPUT;
        press(ending, VK_UP, 0x48, 0, ENHANCED_KEY);
    } else if (name == "f1") {
        press(ending, VK_F1, 0x3B, 0);
    } else if (name == "surrogate") {
        // U+1F600, outside the Basic Multilingual Plane: two UTF-16 halves.
        press(ending, VK_PACKET, 0, 0xD83D);
        press(ending, VK_PACKET, 0, 0xDE00);
        nothing_left = true;
    } else if (name == "ctrl_c") {
        ending.push_back(key(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED));
        press(ending, 'C', 0x2E, 0x03, LEFT_CTRL_PRESSED);
        ending.push_back(key(false, VK_CONTROL, 0x1D, 0, 0));
    } else if (name == "ctrl_at") {
        // Ctrl+2: a control combination whose character is NUL.
        ending.push_back(key(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED));
        press(ending, '2', 0x03, 0, LEFT_CTRL_PRESSED);
        ending.push_back(key(false, VK_CONTROL, 0x1D, 0, 0));
    } else if (name == "alt_keypad_num_lock_on" || name == "alt_keypad_num_lock_off") {
        // Alt, then 9 3 7 on the keypad: the character comes with the release
        // of Alt. With Num Lock off the keypad reports cursor keys.
        const bool num_lock = name == "alt_keypad_num_lock_on";
        const DWORD lock = num_lock ? NUMLOCK_ON : 0;
        ending.push_back(key(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED | lock));
        const struct {
            WORD on, off, scan;
        } digits[] = {
            {VK_NUMPAD9, VK_PRIOR, 0x49}, {VK_NUMPAD3, VK_NEXT, 0x51}, {VK_NUMPAD7, VK_HOME, 0x47}};
        for (const auto& digit : digits) {
            press(ending, num_lock ? digit.on : digit.off, digit.scan, 0, LEFT_ALT_PRESSED | lock);
        }
        ending.push_back(key(false, VK_MENU, 0x38, L'\u03A9', lock));
        nothing_left = true;
    } else if (name == "alt_arrow") {
        // Alt with a dedicated arrow key (an enhanced key), not the keypad.
        ending.push_back(key(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED));
        press(ending, VK_UP, 0x48, 0, LEFT_ALT_PRESSED | ENHANCED_KEY);
        ending.push_back(key(false, VK_MENU, 0x38, 0, 0));
    } else if (name == "lone_surrogate") {
        // A first half with no second: the next key is a key of its own.
        press(ending, VK_PACKET, 0, 0xD83D);
        press(ending, 'B', 0x30, L'b');
        left_behind = " key 0x42 char 0x62";
    } else {
        check(false, "known case " + name);
        return;
    }
    prepare_console(mode);
    tool_run run = start_tool({"missing.raw"});
    if (!run.started) {
        return;
    }
    if (!check(key_wait_began(run), "the key wait began")) {
        finish(run, 0);
        return;
    }
    const DWORD during = console_mode();
    const DWORD cooking = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                          ENABLE_VIRTUAL_TERMINAL_INPUT;
    check((during & cooking) == 0, "line input, echo, processed and virtual-terminal input are "
                                   "off for the wait (mode " +
                                       hex(during) + ")");
    check(inject(passed_over_events()), "the passed-over events are written to the console");
    check(wait_until(input_is_empty, 10000), "the tool read the passed-over events");
    check(still_running(run, 500),
          "still waiting after modifier and lock keys, releases, mouse, focus, menu and "
          "buffer-size events");
    check(inject(ending), name + " is written to the console");
    check(finish(run, 10000) == 0, name + " ends the wait with exit status 0");
    const std::string left = pending_key_downs();
    check(left == left_behind,
          "the key-down records left are [" + left_behind + "] (found [" + left + "])");
    if (nothing_left) {
        check(input_is_empty(), "no record at all is left");
    }
    FlushConsoleInputBuffer(input);
    check(console_mode() == mode, "the console mode is restored (" + hex(console_mode()) + ")");
    const std::string shown = screen_text();
    check(shown.find("File not found") != std::string::npos &&
              shown.find("Press any key to exit...") != std::string::npos,
          "the console shows the dialogue");
}

const std::string clef = "\xF0\x9D\x84\x9E.raw"; // U+1D11E, typed as two halves

struct typed_case {
    std::string label;
    std::string typed;     // the keys typed, "\r" for Enter
    std::string converted; // the name converted, or empty for "File not found"
};

// Lines typed at the prompt: the first word is the name, in any script, with
// the same word rules as everywhere (blank lines skipped, quotes literal, the
// word ends at white space), and the rest of its line never ends the wait.
void typed_names() {
    const typed_case cases[] = {
        {"latin", cafe + " and more words\r", cafe},
        {"cjk_after_blank_lines", "\r \t\r" + japanese + "\r", japanese},
        {"greek_then_a_tab", greek + "\tmore\r", greek},
        {"outside_the_bmp", clef + " x\r", clef},
        {"greek_with_space", greek_with_space + "\r", ""},
        {"quotes_are_part_of_the_name", "\"" + cafe + "\"\r", ""},
    };
    for (const auto& name : {cafe, japanese, greek, greek_with_space, clef}) {
        put(name, source_bytes(3, 2, words));
    }
    for (const auto& c : cases) {
        for (const auto& entry : fs::directory_iterator(".")) {
            if (entry.path().extension() == ".tga") {
                fs::remove(entry.path());
            }
        }
        prepare_console(line_mode);
        tool_run run = start_tool({});
        if (!run.started) {
            return;
        }
        std::vector<INPUT_RECORD> typing;
        type_text(typing, wide(c.typed));
        check(inject(typing), c.label + ": the line is typed");
        if (!check(key_wait_began(run), c.label + ": the key wait began")) {
            finish(run, 0);
            continue;
        }
        if (c.converted.empty()) {
            check(screen_text().find("File not found") != std::string::npos,
                  c.label + ": the console shows \"File not found\"");
            bool any_output = false;
            for (const auto& entry : fs::directory_iterator(".")) {
                any_output = any_output || entry.path().extension() == ".tga";
            }
            check(!any_output, c.label + ": nothing is written");
        } else {
            check(get(c.converted + ".tga") == expected_tga(3, 2, words), c.label + ": converted");
        }
        check(wait_until(input_is_empty, 10000) && still_running(run, 500),
              c.label + ": the rest of the typed line does not end the wait");
        end_the_wait(run, c.label);
    }
}

// The tool's messages on the console show the names' characters.
void console_names() {
    for (const auto& name : {greek_with_space, japanese}) {
        put(name, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
        prepare_console(line_mode);
        tool_run run = start_tool({name});
        if (!run.started) {
            return;
        }
        if (!check(key_wait_began(run), name + ": the key wait began")) {
            finish(run, 0);
            continue;
        }
        const std::string message = "raw15tga: warning: " + name +
                                    " holds 3 of the 8 pixels its header declares; the missing "
                                    "pixels are written black";
        std::string shown = screen_text();
        const bool found = shown.find(message) != std::string::npos;
        shown.erase(shown.find_last_not_of(' ') + 1);
        check(found, name + ": the console shows the message" +
                         (found ? std::string() : "; it shows: " + shown));
        end_the_wait(run, name);
    }
}

bool screen_shows(const std::string& text) {
    return screen_text().find(text) != std::string::npos;
}

// A console left without line input by the parent: Enter gives a carriage
// return alone, which ends the typed path as a line feed does.
void unlined_modes() {
    put(cafe, source_bytes(3, 2, words));
    for (const DWORD mode : {DWORD{0}, DWORD{ENABLE_PROCESSED_INPUT},
                             DWORD{ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT}}) {
        const std::string label = "mode " + hex(mode);
        fs::remove(utf8_path(cafe + ".tga"));
        prepare_console(mode);
        tool_run run = start_tool({});
        if (!run.started) {
            return;
        }
        std::vector<INPUT_RECORD> typing;
        type_text(typing, wide(cafe + "\r"));
        check(inject(typing), label + ": the line is typed");
        const bool waiting =
            wait_until([] { return screen_shows("Press any key to exit..."); }, 20000);
        if (!check(waiting && still_running(run, 0), label + ": Enter ends the path")) {
            finish(run, 0);
            continue;
        }
        check(get(cafe + ".tga") == expected_tga(3, 2, words), label + ": converted");
        check(wait_until(input_is_empty, 10000) && still_running(run, 500),
              label + ": the key wait goes on");
        end_the_wait(run, label);
        check(console_mode() == mode,
              label + ": the console mode is restored (" + hex(console_mode()) + ")");
    }
}

// The tool with a console for its input and the key wait, and its standard
// output and error where given.
tool_run start_redirected(const std::string& source, HANDLE out, HANDLE err) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE console_in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring command = L"\"" + tool + L"\" \"" + wide(source) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = console_in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    tool_run run;
    run.started = CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &run.process) != 0;
    CloseHandle(console_in);
    check(run.started, "the tool starts with its output redirected");
    return run;
}

std::string pipe_contents(HANDLE pipe) {
    std::string text;
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string piece(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, piece.data(), available, &got, nullptr) || got == 0) {
            break;
        }
        text.append(piece, 0, got);
    }
    return text;
}

std::string shared_file_contents(const wchar_t* name) {
    const HANDLE file =
        CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
        text.append(buffer, got);
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return text;
}

// Diagnostics reach a redirected standard error whole and at once: before
// "It's done" in a file shared with standard output, during the key wait on a
// pipe, and kept when the process is ended during the wait.
void redirected_diagnostics() {
    const std::string source = "short.raw";
    put(source, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const std::string warning = "raw15tga: warning: short.raw holds 3 of the 8 pixels its header "
                                "declares; the missing pixels are written black\r\n";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};

    prepare_console(line_mode);
    HANDLE error_read = nullptr, error_write = nullptr;
    CreatePipe(&error_read, &error_write, &inherit, 0);
    SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE screen_out =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    tool_run piped = start_redirected(source, screen_out, error_write);
    CloseHandle(error_write);
    CloseHandle(screen_out);
    if (piped.started) {
        check(key_wait_began(piped), "pipe: the key wait began");
        check(pipe_contents(error_read) == warning, "pipe: the warning arrived before any key");
        end_the_wait(piped, "pipe");
    }
    CloseHandle(error_read);

    for (const bool ended_by_a_key : {true, false}) {
        const std::string label = ended_by_a_key ? "file" : "file, ended during the wait";
        const wchar_t* const log = L"log.txt";
        prepare_console(line_mode);
        const HANDLE file = CreateFileW(log, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, CREATE_ALWAYS, 0, nullptr);
        tool_run run = start_redirected(source, file, file);
        CloseHandle(file);
        if (!run.started) {
            continue;
        }
        check(key_wait_began(run), label + ": the key wait began");
        // The dialogue is flushed before the wait begins.
        const std::string expected = warning + "It's done\r\nPress any key to exit...";
        const std::string during = shared_file_contents(log);
        check(during == expected, label +
                                      ": the warning, then the dialogue, during the wait "
                                      "(found: " +
                                      during + ")");
        if (ended_by_a_key) {
            end_the_wait(run, label);
        } else {
            finish(run, 0);
        }
        check(shared_file_contents(log) == expected, label + ": the same after the run");
    }
}

// The key wait's control handler, called as the system would call it: each
// event finds the console put back as it was, and goes on to end the process
// (the handler returns FALSE). GenerateConsoleCtrlEvent does not deliver
// events under Wine, so this is the handler's own effect.
void control_handler() {
    const DWORD cooking = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT},
                              DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        const std::string label = "event " + std::to_string(event);
        prepare_console(line_mode);
        if (!check(enter_key_wait_mode(input, line_mode), label + ": the wait's mode is set")) {
            continue;
        }
        check((console_mode() & cooking) == 0, label + ": raw key reading during the wait");
        // Removing a handler fails when it is not installed.
        const bool installed = SetConsoleCtrlHandler(key_wait_control_handler, FALSE) != 0;
        check(installed, label + ": the handler is installed for the wait");
        if (installed) {
            SetConsoleCtrlHandler(key_wait_control_handler, TRUE);
        }
        check(key_wait_control_handler(event) == FALSE,
              label + ": the event goes on to end the process as by default");
        check(console_mode() == line_mode,
              label + ": the console mode is restored (" + hex(console_mode()) + ")");
        leave_key_wait_mode();
        check(console_mode() == line_mode, label + ": still restored after the wait");
        check(!SetConsoleCtrlHandler(key_wait_control_handler, FALSE),
              label + ": the handler is gone after the wait");
        // After the wait the handler leaves the console alone.
        SetConsoleMode(input, ENABLE_PROCESSED_INPUT);
        key_wait_control_handler(event);
        check(console_mode() == ENABLE_PROCESSED_INPUT,
              label + ": the handler changes nothing after the wait");
    }
    // A console that refuses the mode: nothing is changed or installed.
    check(!enter_key_wait_mode(INVALID_HANDLE_VALUE, line_mode), "no console, no wait mode");
    check(!SetConsoleCtrlHandler(key_wait_control_handler, FALSE),
          "no handler is left without a console");
}

BOOL WINAPI keep_running(DWORD) {
    return TRUE; // a Ctrl+C that reaches the console must not end this program
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    report = std::fopen("probe-report.txt", "w");
    if (report == nullptr || argc != 3) {
        return 2;
    }
    tool = argv[1];
    const std::string name = utf8(argv[2]);
    SetConsoleCtrlHandler(keep_running, TRUE);
    input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (check(input != INVALID_HANDLE_VALUE && screen != INVALID_HANDLE_VALUE,
              "this program has a console")) {
        const DWORD saved_mode = console_mode();
        if (name == "typed_names") {
            typed_names();
        } else if (name == "console_names") {
            console_names();
        } else if (name == "unlined_modes") {
            unlined_modes();
        } else if (name == "redirected_diagnostics") {
            redirected_diagnostics();
        } else if (name == "control_handler") {
            control_handler();
        } else {
            key_case(name);
        }
        SetConsoleMode(input, saved_mode);
    }
    std::fclose(report);
    return failures == 0 ? 0 : 1;
}
