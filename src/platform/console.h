// Which standard streams are terminals, and the tool's diagnostic output. One
// implementation per platform: console_posix.cpp, console_windows.cpp. The
// prompt's input is in prompt_input.h, the final key wait in key_wait.h.
#pragma once

#include <string>

// Whether standard output is an interactive terminal, where each message is
// flushed at once.
bool stdout_is_terminal();
// Whether standard error is one, where a name could drive the terminal.
bool stderr_is_terminal();

// Writes one diagnostic line, already formatted, to standard error. On Windows
// a console shows the names' characters, and redirected output is UTF-8.
void write_diagnostic(const std::string& text);
