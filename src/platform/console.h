// The platform's console, behind one narrow interface. One implementation per
// platform: console_posix.cpp, console_windows.cpp.
#pragma once

#include <string>
#include <string_view>

// Whether standard output / standard input is an interactive terminal.
bool stdout_is_terminal();
bool stdin_is_terminal();
// Whether standard error is one, where a name could drive the terminal.
bool stderr_is_terminal();

// One byte of standard input, or -1 at its end or on an error. Unbuffered, so
// whatever follows the bytes taken stays unread.
int read_input_byte();

// The path in a word read from standard input. On POSIX the bytes as they
// are; on Windows the word from a console is already UTF-8, and redirected
// input that is not valid UTF-8 is taken in the ANSI code page.
std::string path_from_input(const std::string& word);

// Writes a diagnostic line, already formatted, or a piece of one that ends
// after a whole character, to standard error at once. On Windows a console
// shows the names' characters, and redirected output is UTF-8. On POSIX it
// needs no heap.
void write_diagnostic(std::string_view text);

// Waits for one key press read from the console itself (never standard input),
// with echo, line editing and control-key handling off for the wait only. A key
// that arrives as several codes is consumed whole. Returns at once when there is
// no console or reading it fails.
void wait_for_key();
