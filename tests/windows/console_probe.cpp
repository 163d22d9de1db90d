// Drives the tool in this program's own console, as a keyboard would: starts
// it, writes console input records into the console (WriteConsoleInputW), and
// checks what the tool makes of them, what it shows and what it leaves in the
// console input buffer. Run under Wine on a pseudo-terminal, which gives the
// program a console (wine_console_test.py starts it so, one test at a time).
//
// A GoogleTest program: raw15tga_console_probe --gtest_filter=NAME. Each test
// works in a scratch directory of its own.
#include "console_windows.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/windows_names.h"

#include <gtest/gtest.h>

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

HANDLE input = INVALID_HANDLE_VALUE;
HANDLE screen = INVALID_HANDLE_VALUE;

// A console's usual mode for typing a line.
constexpr DWORD line_mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                            ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_MOUSE_INPUT;
// What the key wait must switch off.
constexpr DWORD cooking =
    ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

const std::vector<uint16_t> words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234};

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

std::vector<INPUT_RECORD> typed(const std::string& text) {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t c : wide(text)) {
        if (c == L'\r') {
            press(records, VK_RETURN, 0x1C, L'\r');
        } else {
            press(records, 0, 0, c);
        }
    }
    return records;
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

bool screen_shows(const std::string& text) {
    return screen_text().find(text) != std::string::npos;
}

// The console in `mode`, its input buffer empty and its screen blank, so that
// what is read from it afterwards comes from this run.
void prepare_console(DWORD mode) {
    const bool taken = SetConsoleMode(input, mode) != 0;
    const DWORD now = console_mode();
    EXPECT_TRUE(taken && now == mode)
        << "the console takes the starting mode " << hex(mode) << " (has " << hex(now) << ")";
    FlushConsoleInputBuffer(input);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        DWORD written = 0;
        FillConsoleOutputCharacterW(
            screen, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y),
            {0, 0}, &written);
        SetConsoleCursorPosition(screen, {0, 0});
    }
}

// The tool, started in this console; ended (and its handles closed) when it
// goes out of scope.
struct tool_run {
    PROCESS_INFORMATION process{};
    bool started = false;

    tool_run() = default;
    tool_run(const tool_run&) = delete;
    tool_run& operator=(const tool_run&) = delete;
    ~tool_run() { finish(0); }

    bool still_running(DWORD ms) const {
        return started && WaitForSingleObject(process.hProcess, ms) == WAIT_TIMEOUT;
    }

    // The exit status, or -1 when the tool had to be ended (or never started).
    long finish(DWORD timeout_ms) {
        if (!started) {
            return -1;
        }
        long status = -1;
        if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_OBJECT_0) {
            DWORD code = 1;
            GetExitCodeProcess(process.hProcess, &code);
            status = static_cast<long>(code);
        } else {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        started = false;
        return status;
    }
};

// A handle to this console's input or screen that a child inherits.
HANDLE inheritable_console(const wchar_t* name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

struct console_probe : testing::Test {
    scratch_dir dir;

    fs::path file(const std::string& name) const { return dir.root / utf8_path(name); }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string get(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    bool any_output() const {
        for (const auto& entry : fs::directory_iterator(dir.root)) {
            if (entry.path().extension() == ".tga") {
                return true;
            }
        }
        return false;
    }
    void remove_outputs() const {
        for (const auto& entry : fs::directory_iterator(dir.root)) {
            if (entry.path().extension() == ".tga") {
                fs::remove(entry.path());
            }
        }
    }

    // The tool in this console, in the scratch directory. Without handles it
    // has this program's console as its standard streams; with them (null for
    // the console), the handles given, as a shell's redirection gives them.
    void start(tool_run& run, const std::vector<std::string>& args, bool redirected = false,
               HANDLE in = nullptr, HANDLE out = nullptr, HANDLE err = nullptr) const {
        std::wstring command = L"\"" + wide(tool_path()) + L"\"";
        for (const auto& arg : args) {
            command += L" \"" + wide(arg) + L"\"";
        }
        start_command(run, command, redirected, in, out, err);
    }

    // Any command line, started the same way.
    void start_command(tool_run& run, std::wstring command, bool redirected = false,
                       HANDLE in = nullptr, HANDLE out = nullptr, HANDLE err = nullptr) const {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::vector<HANDLE> opened;
        if (redirected) {
            const auto console = [&](HANDLE given, const wchar_t* name) {
                if (given != nullptr) {
                    return given;
                }
                opened.push_back(inheritable_console(name));
                return opened.back();
            };
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = console(in, L"CONIN$");
            startup.hStdOutput = console(out, L"CONOUT$");
            startup.hStdError = console(err, L"CONOUT$");
        }
        const std::wstring directory = dir.root.wstring();
        run.started =
            CreateProcessW(nullptr, command.data(), nullptr, nullptr, redirected ? TRUE : FALSE, 0,
                           nullptr, directory.c_str(), &startup, &run.process) != 0;
        for (const HANDLE handle : opened) {
            CloseHandle(handle);
        }
        ASSERT_TRUE(run.started) << "started (error " << GetLastError() << ")";
    }

    // An inheritable handle to a file of the scratch directory.
    HANDLE open_file(const std::string& name, DWORD access, DWORD disposition) const {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        return CreateFileW(file(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           disposition, 0, nullptr);
    }

    // Everything a file holds now, while the tool may still have it open.
    std::string shared_contents(const std::string& name) const {
        const HANDLE handle = CreateFileW(file(name).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        const std::string text = read_to_end(handle);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        return text;
    }
};

// The tool has switched the console out of line input for its key wait; false
// at once when it has ended instead.
bool key_wait_began(const tool_run& run) {
    bool running = true;
    const bool began = wait_until(
        [&] {
            running = run.still_running(0);
            return !running || (console_mode() & ENABLE_LINE_INPUT) == 0;
        },
        20000);
    return began && running;
}

// Waits until the tool has read every record written so far, then checks that
// it is still waiting.
void expect_still_waiting(const tool_run& run, const std::string& after) {
    EXPECT_TRUE(wait_until(input_is_empty, 10000)) << "the tool reads the records " << after;
    EXPECT_TRUE(run.still_running(500)) << "still waiting after " << after;
}

void expect_ended_by(tool_run& run, const std::vector<INPUT_RECORD>& ending,
                     const std::string& what) {
    ASSERT_TRUE(inject(ending)) << what << " is written to the console";
    EXPECT_EQ(run.finish(10000), 0) << what << " ends the wait with exit status 0";
}

std::vector<INPUT_RECORD> letter() {
    std::vector<INPUT_RECORD> records;
    press(records, 'A', 0x1E, L'a');
    return records;
}

void end_the_wait(tool_run& run) {
    expect_ended_by(run, letter(), "a letter");
    EXPECT_EQ(pending_key_downs(), "") << "no key-down record is left";
}

// A key that ends the wait, after everything that must not.
struct ending_key_case {
    std::string label;
    std::vector<INPUT_RECORD> ending;
    std::vector<INPUT_RECORD> later; // written 30 ms after `ending`, when not empty
    DWORD mode = line_mode;
    std::string left_behind;   // the key-down records that must stay
    bool nothing_left = false; // not even a release
    friend void PrintTo(const ending_key_case& c, std::ostream* out) { *out << c.label; }
};

std::vector<ending_key_case> ending_keys() {
    std::vector<ending_key_case> cases;
    const auto add = [&](const std::string& label) -> ending_key_case& {
        ending_key_case c;
        c.label = label;
        cases.push_back(c);
        return cases.back();
    };
    press(add("letter").ending, 'A', 0x1E, L'a');
    press(add("arrow").ending, VK_UP, 0x48, 0, ENHANCED_KEY);
    {
        // Left on by a parent: an arrow would arrive as ESC [ A.
        ending_key_case& c = add("arrow_vt");
        c.mode |= ENABLE_VIRTUAL_TERMINAL_INPUT;
        press(c.ending, VK_UP, 0x48, 0, ENHANCED_KEY);
    }
    press(add("f1").ending, VK_F1, 0x3B, 0);
    {
        // U+1F600, outside the Basic Multilingual Plane: two UTF-16 halves.
        ending_key_case& c = add("surrogate");
        press(c.ending, VK_PACKET, 0, 0xD83D);
        press(c.ending, VK_PACKET, 0, 0xDE00);
        c.nothing_left = true;
    }
    {
        // The second half a little later, as a console host may deliver it.
        ending_key_case& c = add("surrogate_halves_apart");
        press(c.ending, VK_PACKET, 0, 0xD83D);
        press(c.later, VK_PACKET, 0, 0xDE00);
        c.nothing_left = true;
    }
    {
        ending_key_case& c = add("ctrl_c");
        c.ending.push_back(key(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED));
        press(c.ending, 'C', 0x2E, 0x03, LEFT_CTRL_PRESSED);
        c.ending.push_back(key(false, VK_CONTROL, 0x1D, 0, 0));
    }
    {
        // Ctrl+2: a control combination whose character is NUL.
        ending_key_case& c = add("ctrl_at");
        c.ending.push_back(key(true, VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED));
        press(c.ending, '2', 0x03, 0, LEFT_CTRL_PRESSED);
        c.ending.push_back(key(false, VK_CONTROL, 0x1D, 0, 0));
    }
    for (const bool num_lock : {true, false}) {
        // Alt, then 9 3 7 on the keypad: the character comes with the release
        // of Alt. With Num Lock off the keypad reports cursor keys.
        ending_key_case& c = add(num_lock ? "alt_keypad_num_lock_on" : "alt_keypad_num_lock_off");
        const DWORD lock = num_lock ? NUMLOCK_ON : 0;
        c.ending.push_back(key(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED | lock));
        const struct {
            WORD on, off, scan;
        } digits[] = {
            {VK_NUMPAD9, VK_PRIOR, 0x49}, {VK_NUMPAD3, VK_NEXT, 0x51}, {VK_NUMPAD7, VK_HOME, 0x47}};
        for (const auto& digit : digits) {
            press(c.ending, num_lock ? digit.on : digit.off, digit.scan, 0,
                  LEFT_ALT_PRESSED | lock);
        }
        c.ending.push_back(key(false, VK_MENU, 0x38, L'\u03A9', lock));
        c.nothing_left = true;
    }
    for (const bool num_lock : {true, false}) {
        // Every key of the keypad, 0 to 9, held with Alt: with Num Lock off
        // these are Insert, End, Down, Page Down, Left, Clear, Right, Home, Up
        // and Page Up without the enhanced-key flag, each a digit here. What
        // character the code makes is the console's affair; it comes with the
        // release of Alt.
        ending_key_case& c = add(num_lock ? "alt_keypad_every_key_num_lock_on"
                                          : "alt_keypad_every_key_num_lock_off");
        const DWORD lock = num_lock ? NUMLOCK_ON : 0;
        c.ending.push_back(key(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED | lock));
        const struct {
            WORD on, off, scan;
        } keypad[] = {{VK_NUMPAD0, VK_INSERT, 0x52}, {VK_NUMPAD1, VK_END, 0x4F},
                      {VK_NUMPAD2, VK_DOWN, 0x50},   {VK_NUMPAD3, VK_NEXT, 0x51},
                      {VK_NUMPAD4, VK_LEFT, 0x4B},   {VK_NUMPAD5, VK_CLEAR, 0x4C},
                      {VK_NUMPAD6, VK_RIGHT, 0x4D},  {VK_NUMPAD7, VK_HOME, 0x47},
                      {VK_NUMPAD8, VK_UP, 0x48},     {VK_NUMPAD9, VK_PRIOR, 0x49}};
        for (const auto& k : keypad) {
            press(c.ending, num_lock ? k.on : k.off, k.scan, 0, LEFT_ALT_PRESSED | lock);
        }
        c.ending.push_back(key(false, VK_MENU, 0x38, L'\u00A7', lock));
        c.nothing_left = true;
    }
    {
        // Alt with a dedicated arrow key (an enhanced key), not the keypad.
        ending_key_case& c = add("alt_arrow");
        c.ending.push_back(key(true, VK_MENU, 0x38, 0, LEFT_ALT_PRESSED));
        press(c.ending, VK_UP, 0x48, 0, LEFT_ALT_PRESSED | ENHANCED_KEY);
        c.ending.push_back(key(false, VK_MENU, 0x38, 0, 0));
    }
    {
        // A first half with no second: the next key is a key of its own.
        ending_key_case& c = add("lone_surrogate");
        press(c.ending, VK_PACKET, 0, 0xD83D);
        press(c.ending, 'B', 0x30, L'b');
        c.left_behind = " key 0x42 char 0x62";
    }
    return cases;
}

class ending_key : public console_probe, public testing::WithParamInterface<ending_key_case> {};

TEST_P(ending_key, ends_the_wait_after_every_event_passed_over) {
    const ending_key_case& c = GetParam();
    prepare_console(c.mode);
    tool_run run;
    start(run, {"missing.raw"});
    ASSERT_TRUE(key_wait_began(run));
    const DWORD during = console_mode();
    EXPECT_EQ(during & cooking, 0u)
        << "line input, echo, processed and virtual-terminal input are off for the wait (mode "
        << hex(during) << ")";
    ASSERT_TRUE(inject(passed_over_events()));
    expect_still_waiting(run, "modifier and lock keys, releases, mouse, focus, menu and "
                              "buffer-size events");
    if (c.later.empty()) {
        expect_ended_by(run, c.ending, c.label);
    } else {
        ASSERT_TRUE(inject(c.ending));
        Sleep(30);
        expect_ended_by(run, c.later, c.label);
    }
    EXPECT_EQ(pending_key_downs(), c.left_behind) << "the key-down records left";
    if (c.nothing_left) {
        EXPECT_TRUE(input_is_empty()) << "no record at all is left";
    }
    FlushConsoleInputBuffer(input);
    EXPECT_EQ(console_mode(), c.mode) << "the console mode is restored";
    EXPECT_TRUE(screen_shows("File not found") && screen_shows("Press any key to exit..."))
        << "the console shows the dialogue";
}

INSTANTIATE_TEST_SUITE_P(keys, ending_key, testing::ValuesIn(ending_keys()),
                         [](const auto& info) { return info.param.label; });

// Every key that ends the wait without a character, and the keys whose
// characters are control characters, each in a run of its own.
TEST_F(console_probe, every_function_editing_and_control_key_ends_the_wait) {
    const struct {
        const char* name;
        WORD virtual_key, scan_code;
        WCHAR c;
        DWORD state;
    } keys[] = {
        {"F1", VK_F1, 0x3B, 0, 0},
        {"F2", VK_F2, 0x3C, 0, 0},
        {"F5", VK_F5, 0x3F, 0, 0},
        {"F10", VK_F10, 0x44, 0, 0},
        {"F11", VK_F11, 0x57, 0, 0},
        {"F12", VK_F12, 0x58, 0, 0},
        {"Left", VK_LEFT, 0x4B, 0, ENHANCED_KEY},
        {"Up", VK_UP, 0x48, 0, ENHANCED_KEY},
        {"Right", VK_RIGHT, 0x4D, 0, ENHANCED_KEY},
        {"Down", VK_DOWN, 0x50, 0, ENHANCED_KEY},
        {"Home", VK_HOME, 0x47, 0, ENHANCED_KEY},
        {"End", VK_END, 0x4F, 0, ENHANCED_KEY},
        {"Page Up", VK_PRIOR, 0x49, 0, ENHANCED_KEY},
        {"Page Down", VK_NEXT, 0x51, 0, ENHANCED_KEY},
        {"Insert", VK_INSERT, 0x52, 0, ENHANCED_KEY},
        {"Delete", VK_DELETE, 0x53, 0, ENHANCED_KEY},
        {"Enter", VK_RETURN, 0x1C, L'\r', 0},
        {"Esc", VK_ESCAPE, 0x01, 0x1B, 0},
        {"Tab", VK_TAB, 0x0F, L'\t', 0},
        {"Backspace", VK_BACK, 0x0E, 0x08, 0},
        {"Space", VK_SPACE, 0x39, L' ', 0},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        prepare_console(line_mode);
        tool_run run;
        start(run, {"missing.raw"});
        if (!key_wait_began(run)) {
            ADD_FAILURE() << "the key wait began";
            continue;
        }
        std::vector<INPUT_RECORD> records;
        press(records, k.virtual_key, k.scan_code, k.c, k.state);
        expect_ended_by(run, records, k.name);
        EXPECT_EQ(pending_key_downs(), "") << "no key-down record is left";
    }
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
TEST_F(console_probe, typed_names) {
    const typed_case cases[] = {
        {"latin", cafe + " and more words\r", cafe},
        {"cjk_after_blank_lines", "\r \t\r" + japanese + "\r", japanese},
        {"greek_then_a_tab", greek + "\tmore\r", greek},
        {"outside_the_bmp", clef + " x\r", clef},
        {"greek_with_space", greek_with_space + "\r", ""},
        {"quotes_are_part_of_the_name", "\"" + cafe + "\"\r", ""},
        // Ctrl+Z ends console input, as in the C runtime's text mode, so
        // the tool reads no further line.
        {"ctrl_z_ends_the_input", "\x1A\r", ""},
        // Right after the name it ends the word too; after the name's white
        // space it ends the rest of the line, whose reading stops there.
        {"ctrl_z_right_after_the_name", cafe + "\x1A\r", cafe},
        {"ctrl_z_in_the_rest_of_the_line", cafe + " more\x1A words\r", cafe},
        // A console read takes 1024 units: the pair straddles two reads, and
        // the rest of a long line takes several.
        {"a_pair_across_two_reads", std::string(1023, ' ') + clef + "\r", clef},
        {"a_long_rest_of_the_line", cafe + " " + std::string(3000, 'x') + "\r", cafe},
    };
    for (const auto& name : {cafe, japanese, greek, greek_with_space, clef}) {
        put(name, source_bytes(3, 2, words));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        remove_outputs();
        prepare_console(line_mode);
        tool_run run;
        start(run, {});
        ASSERT_TRUE(inject(typed(c.typed))) << "the line is typed";
        if (!key_wait_began(run)) {
            ADD_FAILURE() << "the key wait began";
            continue;
        }
        if (c.converted.empty()) {
            EXPECT_TRUE(screen_shows("File not found"));
            EXPECT_FALSE(any_output());
        } else {
            EXPECT_EQ(get(c.converted + ".tga"), expected_tga(3, 2, words));
        }
        expect_still_waiting(run, "the rest of the typed line");
        end_the_wait(run);
    }
}

// A console read takes 1024 units: a pair whose halves come in two reads is
// still one character, in the name opened and in the name a redirected
// diagnostic shows (UTF-8, not each half on its own).
TEST_F(console_probe, a_pair_across_two_console_reads_is_one_character) {
    put(clef, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    prepare_console(line_mode);
    const HANDLE log = open_file("log.txt", GENERIC_WRITE, CREATE_ALWAYS);
    tool_run run;
    start(run, {}, true, nullptr, nullptr, log);
    CloseHandle(log);
    ASSERT_TRUE(inject(typed(std::string(1023, ' ') + clef + "\r")));
    ASSERT_TRUE(key_wait_began(run));
    EXPECT_EQ(get(clef + ".tga").size(), 18u + 3 * 8);
    EXPECT_EQ(shared_contents("log.txt"), message::short_source(clef, 3, 8) + "\r\n");
    end_the_wait(run);
}

// How many times `part` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The tool's messages on the console show the names' characters, each message
// once; the characters U+0080-U+009F, which a console may take as the start of
// an escape sequence, are shown escaped there.
TEST_F(console_probe, console_names) {
    const struct {
        std::string name, shown;
    } names[] = {
        {greek_with_space, greek_with_space},
        {japanese, japanese},
        {"a\xC2\x85"
         "b\xC2\x9B.raw",
         "a\\xc2\\x85b\\xc2\\x9b.raw"},
    };
    for (const auto& [name, shown_name] : names) {
        SCOPED_TRACE(name);
        put(name, source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
        prepare_console(line_mode);
        tool_run run;
        start(run, {name});
        if (!key_wait_began(run)) {
            ADD_FAILURE() << "the key wait began";
            continue;
        }
        const std::string warning = message::short_source(shown_name, 3, 8);
        std::string shown = screen_text();
        shown.erase(shown.find_last_not_of(' ') + 1);
        EXPECT_NE(shown.find(warning), std::string::npos) << "the console shows: " << shown;
        EXPECT_EQ(occurrences(shown, "raw15tga:"), 1u) << "the console shows: " << shown;
        end_the_wait(run);
    }
}

// A first half of a pair typed with no second half after it keeps its own
// form (three bytes, ED A0 80), in the name opened and in the name a
// redirected diagnostic shows.
TEST_F(console_probe, a_lone_surrogate_typed_keeps_its_own_form) {
    prepare_console(line_mode);
    const HANDLE log = open_file("log.txt", GENERIC_WRITE, CREATE_ALWAYS);
    tool_run run;
    start(run, {}, true, nullptr, nullptr, log);
    CloseHandle(log);
    std::vector<INPUT_RECORD> records = typed("a");
    press(records, VK_PACKET, 0, 0xD800);
    for (const auto& record : typed(".raw more\r")) {
        records.push_back(record);
    }
    ASSERT_TRUE(inject(records));
    ASSERT_TRUE(key_wait_began(run));
    EXPECT_TRUE(screen_shows("File not found"));
    EXPECT_EQ(shared_contents("log.txt"),
              message::cannot_open("a\xED\xA0\x80.raw", "No such file or directory") + "\r\n");
    end_the_wait(run);
}

// A console left without line input by the parent: Enter gives a carriage
// return alone, which ends the typed path as a line feed does.
TEST_F(console_probe, unlined_modes) {
    put(cafe, source_bytes(3, 2, words));
    for (const DWORD mode : {DWORD{0}, DWORD{ENABLE_PROCESSED_INPUT},
                             DWORD{ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT}}) {
        SCOPED_TRACE("mode " + hex(mode));
        fs::remove(file(cafe + ".tga"));
        prepare_console(mode);
        tool_run run;
        start(run, {});
        ASSERT_TRUE(inject(typed(cafe + "\r"))) << "the line is typed";
        const bool waiting =
            wait_until([] { return screen_shows("Press any key to exit..."); }, 20000);
        if (!waiting || !run.still_running(0)) {
            ADD_FAILURE() << "Enter ends the path";
            continue;
        }
        EXPECT_EQ(get(cafe + ".tga"), expected_tga(3, 2, words));
        expect_still_waiting(run, "the path and Enter");
        end_the_wait(run);
        EXPECT_EQ(console_mode(), mode) << "the console mode is restored";
    }
}

// With standard input or output redirected, as `raw15tga photo.raw > out.txt`
// and `raw15tga < name.txt` in cmd give them, the key wait still reads the
// console raw: no echo, Enter is a key, and the first key ends it.
TEST_F(console_probe, redirected_standard_streams) {
    put("photo.raw", source_bytes(3, 2, words));
    put("name.txt", "photo.raw\r\n");
    const std::string dialogue = "It's done\r\nPress any key to exit...";
    const struct {
        std::string label;
        bool input_from_file, output_to_file;
    } cases[] = {
        {"output to a file", false, true},
        {"input from a file", true, false},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        remove_outputs();
        prepare_console(line_mode);
        const HANDLE in =
            c.input_from_file ? open_file("name.txt", GENERIC_READ, OPEN_EXISTING) : nullptr;
        const HANDLE out =
            c.output_to_file ? open_file("out.txt", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
        tool_run run;
        start(run,
              c.input_from_file ? std::vector<std::string>{}
                                : std::vector<std::string>{"photo.raw"},
              true, in, out);
        for (const HANDLE handle : {in, out}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
        if (!key_wait_began(run)) {
            ADD_FAILURE() << "the key wait began";
            continue;
        }
        EXPECT_EQ(console_mode() & cooking, 0u) << "raw key reading for the wait";
        EXPECT_EQ(get("photo.raw.tga"), expected_tga(3, 2, words));
        if (c.output_to_file) {
            const std::string prompt = c.input_from_file ? "Enter file - > \r\n" : "";
            EXPECT_EQ(shared_contents("out.txt"), prompt + dialogue);
        } else {
            EXPECT_TRUE(screen_shows("Press any key to exit..."));
        }
        ASSERT_TRUE(inject(passed_over_events()));
        expect_still_waiting(run, "the events passed over");
        // Enter is a key like any other.
        std::vector<INPUT_RECORD> enter;
        press(enter, VK_RETURN, 0x1C, L'\r');
        expect_ended_by(run, enter, "Enter");
        EXPECT_EQ(pending_key_downs(), "") << "no key-down record is left";
        EXPECT_EQ(console_mode(), line_mode) << "the console mode is restored";
    }
}

// The indented lines that follow the line ending in `marker` in the .zip's
// README.txt, without their indent: a command the text tells the user to run.
std::vector<std::string> readme_block(const std::string& marker) {
    std::istringstream text(read_file(RAW15TGA_WINDOWS_README));
    std::vector<std::string> block;
    std::string line;
    bool found = false;
    while (std::getline(text, line)) {
        if (!found) {
            found = line.size() >= marker.size() &&
                    line.compare(line.size() - marker.size(), marker.size(), marker) == 0;
        } else if (line.rfind("    ", 0) == 0) {
            block.push_back(line.substr(4));
        } else if (!block.empty()) {
            break;
        }
    }
    return block;
}

// The program's place in README.txt's commands, replaced by a copy of the tool.
std::string with_tool(std::string line, const std::string& tool) {
    const std::string placeholder = "C:\\Tools\\raw15tga\\raw15tga.exe";
    const size_t at = line.find(placeholder);
    return at == std::string::npos ? line : line.replace(at, placeholder.size(), tool);
}

// README.txt's loops in cmd, run as given there: each run waits for its own
// key, and in the .bat file each name comes before its messages.
TEST_F(console_probe, readme_loops_in_cmd) {
    const std::string tool = dir.root.string() + "\\tools\\raw15tga.exe";
    fs::create_directory(dir.root / "tools");
    ASSERT_TRUE(CopyFileW(wide(tool_path()).c_str(), wide(tool).c_str(), FALSE));
    put("a.raw", source_bytes(3, 2, words));
    put("b c.raw", source_bytes(3, 2, words));
    put("short.raw", source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const std::vector<std::string> names = {"a.raw", "b c.raw", "short.raw"};

    const std::vector<std::string> line = readme_block("images:");
    ASSERT_EQ(line.size(), 1u) << "the one-line loop";
    std::string bat;
    for (const auto& text : readme_block("In a .bat file:")) {
        bat += with_tool(text, tool) + "\r\n";
    }
    ASSERT_NE(bat.find("for %%f"), std::string::npos) << bat;
    put("loop.bat", bat);

    for (const bool from_bat : {false, true}) {
        SCOPED_TRACE(from_bat ? "loop.bat" : line[0]);
        remove_outputs();
        prepare_console(line_mode);
        const HANDLE out = from_bat ? open_file("out.txt", GENERIC_WRITE, CREATE_ALWAYS) : nullptr;
        tool_run cmd;
        start_command(cmd,
                      L"cmd /d /c " +
                          wide(from_bat ? std::string("loop.bat") : with_tool(line[0], tool)),
                      true, nullptr, out, out);
        if (out != nullptr) {
            CloseHandle(out);
        }
        // One key for each run, each given only once its run waits.
        size_t keys = 0;
        while (keys < names.size()) {
            if (!key_wait_began(cmd)) {
                break;
            }
            ASSERT_TRUE(inject(letter()));
            ++keys;
            // Taken by the run (its release stays for the next one to pass over).
            wait_until([] { return pending_key_downs().empty(); }, 10000);
            Sleep(300);
        }
        EXPECT_EQ(keys, names.size()) << "each run waited for its key";
        EXPECT_EQ(cmd.finish(20000), 0) << "cmd ends after the last key";
        for (const auto& name : {"a.raw", "b c.raw"}) {
            EXPECT_EQ(get(std::string(name) + ".tga"), expected_tga(3, 2, words)) << name;
        }
        EXPECT_EQ(get("short.raw.tga").size(), 18u + 3 * 8);
        if (from_bat) {
            const std::string shown = shared_contents("out.txt");
            const std::string dialogue = "It's done\r\nPress any key to exit...";
            const std::string warning = message::short_source("short.raw", 3, 8) + "\r\n";
            size_t expected_size = 0;
            for (const auto& name : names) {
                const std::string run =
                    name + "\r\n" + (name == "short.raw" ? warning : "") + dialogue;
                EXPECT_NE(shown.find(run), std::string::npos) << "found: " << shown;
                expected_size += run.size();
            }
            EXPECT_EQ(shown.size(), expected_size) << "nothing else: " << shown;
        }
    }
}

// Diagnostics reach a redirected standard error whole and at once: before
// "It's done" in a file shared with standard output, during the key wait on a
// pipe, and kept when the process is ended during the wait.
TEST_F(console_probe, redirected_diagnostics) {
    put("short.raw", source_bytes(4, 2, {0x7C00, 0x03E0, 0x001F}));
    const std::string warning = message::short_source("short.raw", 3, 8) + "\r\n";
    {
        SCOPED_TRACE("pipe");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        prepare_console(line_mode);
        HANDLE error_read = nullptr, error_write = nullptr;
        ASSERT_TRUE(CreatePipe(&error_read, &error_write, &inherit, 0));
        SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
        tool_run piped;
        start(piped, {"short.raw"}, true, nullptr, nullptr, error_write);
        CloseHandle(error_write);
        EXPECT_TRUE(key_wait_began(piped));
        std::string arrived;
        DWORD available = 0;
        while (PeekNamedPipe(error_read, nullptr, 0, nullptr, &available, nullptr) &&
               available > 0) {
            std::string piece(available, '\0');
            DWORD got = 0;
            if (!ReadFile(error_read, piece.data(), available, &got, nullptr) || got == 0) {
                break;
            }
            arrived.append(piece, 0, got);
        }
        EXPECT_EQ(arrived, warning) << "the warning arrived before any key";
        end_the_wait(piped);
        CloseHandle(error_read);
    }
    for (const bool ended_by_a_key : {true, false}) {
        SCOPED_TRACE(ended_by_a_key ? "file" : "file, ended during the wait");
        prepare_console(line_mode);
        const HANDLE log = open_file("log.txt", GENERIC_WRITE, CREATE_ALWAYS);
        tool_run run;
        start(run, {"short.raw"}, true, nullptr, log, log);
        CloseHandle(log);
        EXPECT_TRUE(key_wait_began(run));
        // The dialogue is flushed before the wait begins.
        const std::string expected = warning + "It's done\r\nPress any key to exit...";
        EXPECT_EQ(shared_contents("log.txt"), expected) << "during the wait";
        if (ended_by_a_key) {
            end_the_wait(run);
        } else {
            run.finish(0);
        }
        EXPECT_EQ(shared_contents("log.txt"), expected) << "after the run";
    }
}

// The key wait's control handler, called as the system would call it: each
// event finds the console put back as it was, and goes on to end the process
// (the handler returns FALSE). GenerateConsoleCtrlEvent does not deliver
// events under Wine, so this is the handler's own effect.
TEST_F(console_probe, control_handler) {
    const DWORD cooked = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT},
                              DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE("event " + std::to_string(event));
        prepare_console(line_mode);
        ASSERT_TRUE(enter_key_wait_mode(input, line_mode)) << "the wait's mode is set";
        EXPECT_EQ(console_mode() & cooked, 0u) << "raw key reading during the wait";
        // Removing a handler fails when it is not installed.
        const bool installed = SetConsoleCtrlHandler(key_wait_control_handler, FALSE) != 0;
        EXPECT_TRUE(installed) << "the handler is installed for the wait";
        if (installed) {
            SetConsoleCtrlHandler(key_wait_control_handler, TRUE);
        }
        EXPECT_EQ(key_wait_control_handler(event), FALSE)
            << "the event goes on to end the process as by default";
        EXPECT_EQ(console_mode(), line_mode) << "the console mode is restored";
        leave_key_wait_mode();
        EXPECT_EQ(console_mode(), line_mode) << "still restored after the wait";
        EXPECT_FALSE(SetConsoleCtrlHandler(key_wait_control_handler, FALSE))
            << "the handler is gone after the wait";
        // After the wait the handler leaves the console alone.
        SetConsoleMode(input, ENABLE_PROCESSED_INPUT);
        key_wait_control_handler(event);
        EXPECT_EQ(console_mode(), DWORD{ENABLE_PROCESSED_INPUT})
            << "the handler changes nothing after the wait";
    }
    // A console that refuses the mode: nothing is changed or installed.
    EXPECT_FALSE(enter_key_wait_mode(INVALID_HANDLE_VALUE, line_mode));
    EXPECT_FALSE(SetConsoleCtrlHandler(key_wait_control_handler, FALSE))
        << "no handler is left without a console";
}

BOOL WINAPI keep_running(DWORD) {
    return TRUE; // a Ctrl+C that reaches the console must not end this program
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    SetConsoleCtrlHandler(keep_running, TRUE);
    input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || screen == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "raw15tga_console_probe: this program has no console\n");
        return 2;
    }
    const DWORD saved_mode = console_mode();
    const int status = RUN_ALL_TESTS();
    SetConsoleMode(input, saved_mode);
    return status;
}
