// The Windows key wait's console mode, apart so that the tests can drive it
// and call its control handler directly.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Switches the console input `input`, whose mode was `saved_mode`, to raw key
// reading for the wait, with a control handler that puts `saved_mode` back
// should an event end the process during the wait. False, with nothing
// changed, when the console refuses the mode.
bool enter_key_wait_mode(HANDLE input, DWORD saved_mode);

// Puts the saved mode back and removes the control handler.
void leave_key_wait_mode();

// The control handler of the wait. Ctrl+Break, closing the window, logoff and
// shutdown end the process even though processed input is off: it restores
// the saved mode and returns FALSE, so that the event goes on to the next
// handler and ends the process as it does by default.
BOOL WINAPI key_wait_control_handler(DWORD event);
