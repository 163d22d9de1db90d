// Windows test support: test text, held in UTF-8, as the UTF-16 that the system
// takes, and the file names in several scripts that the Windows tests share.
// The names are written as UTF-8 bytes so that no compiler or code page stands
// between a test and the characters.
#pragma once

#include <string>

// The same characters in UTF-16 (defined in child_process_windows.cpp).
std::wstring wide(const std::string& text);

// Everything still to be read from a handle (a file, a pipe: a HANDLE), read
// to its end (defined in child_process_windows.cpp). Empty for an invalid one.
std::string read_to_end(void* handle);

inline const std::string cafe = "caf\xC3\xA9.raw";
inline const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.raw";
inline const std::string greek =
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.raw";
inline const std::string greek_with_space = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE"
                                            "\xBA\xCE\xAC \xCF\x86\xCF\x89\xCF\x84\xCE\xBF.raw";
