// Which standard streams are terminals, and the tool's diagnostic output. One
// implementation per platform: console_posix.cpp, console_windows.cpp. The
// prompt's input is in prompt_input.h, the final key wait in key_wait.h.
#pragma once

#include <string>
#include <string_view>

// Whether standard output is an interactive terminal, where each message is
// flushed at once.
bool stdout_is_terminal();
// Whether standard error is one, where a name could drive the terminal.
bool stderr_is_terminal();

// Writes a diagnostic line, already formatted, or a piece of one that ends
// after a whole character, to standard error at once. On Windows a console
// shows the names' characters, and redirected output is UTF-8. On POSIX it
// needs no heap.
void write_diagnostic(std::string_view text);
