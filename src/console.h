// The platform's console, behind one narrow interface. One implementation per
// platform: console_posix.cpp, console_windows.cpp.
#pragma once

// Whether standard output / standard input is an interactive terminal.
bool stdout_is_terminal();
bool stdin_is_terminal();

// One byte of standard input, or -1 at its end or on an error. Unbuffered, so
// whatever follows the bytes taken stays unread.
int read_input_byte();

// Waits for one key press read from the console itself (never standard input),
// with echo, line editing and control-key handling off for the wait only. A key
// that arrives as several codes is consumed whole. Returns at once when there is
// no console or reading it fails.
void wait_for_key();
