// The key wait that ends every run. One implementation per platform:
// console_posix.cpp, console_windows.cpp.
#pragma once

// Waits for one key press read from the console itself (never standard input),
// with echo, line editing and control-key handling off for the wait only. A key
// that arrives as several codes is consumed whole. Returns at once when there is
// no console or reading it fails.
void wait_for_key();
