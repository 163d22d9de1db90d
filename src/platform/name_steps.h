// Steps through a file's name, one implementation per platform, on which the
// clean-up of a failed output (discard_output.cpp) is built. None needs any
// access to the file itself but the emptying, which only a file still
// holding bytes needs.
#pragma once

#include "file_io.h"

#include <string>

// How a step through a name went: done; the name names no file, or (for
// remove_name) another file than the one asked for; or failed, with `error`.
enum class name_step { done, not_the_file, failed };

// The identity of what `path` names, looked up without opening it for reading
// or writing. With `follow_links` a symbolic link is followed; without, a link
// is identified itself (`symbolic_link`).
name_step identify_name(const std::string& path, bool follow_links, file_identity& identity,
                        int& error);

// Opens the existing file that `path` names, following links, for writing
// without waiting (for a reader of a FIFO, say), so that it can be emptied
// through the descriptor. -1 with errno set; `missing` when no file has the name,
// or none that could be the output (a FIFO without a reader).
int open_to_empty(const std::string& path, bool& missing);

// Removes the name `path` itself (never what a link names). Where the system
// can, it checks that the name still names `output` as it removes it.
name_step remove_name(const std::string& path, const file_identity& output, int& error);
