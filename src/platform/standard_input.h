// Standard input as the prompt reads it, one implementation per platform
// (console_posix.cpp, console_windows.cpp). Only prompt_input.cpp uses it.
#pragma once

#include <string>

// Returned by read_input_byte after the last byte of a message, where standard
// input is a socket that keeps its messages apart. A word cannot go on into
// the next message, which may come from another sender: it ends there, as at
// white space.
constexpr int end_of_message = -2;

// One byte of standard input, or -1 at its end or on an error. Unbuffered, so
// whatever follows the bytes taken stays unread; from a socket of messages
// (SOCK_SEQPACKET, SOCK_DGRAM), whose read takes a whole message, the bytes of
// the message being read, then end_of_message.
int read_input_byte();

// After a word that ended on the byte `last` (-1: at the end of input), takes
// in the rest of the line when standard input is a terminal: it was typed with
// the path, and must not end the key wait. Reads nothing otherwise; the rest
// of a message read in part is dropped.
void take_rest_of_typed_line(int last);

// The path in a word's bytes. Called once the whole word has been read: on
// Windows the form of redirected input (UTF-16 behind a byte-order mark, UTF-8,
// or the ANSI code page) is known only from the bytes read before.
std::string path_from_input(const std::string& word);
