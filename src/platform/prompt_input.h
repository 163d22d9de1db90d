// The source path typed at the prompt. The word's rules are written once, in
// prompt_input.cpp, over each platform's reading of standard input
// (standard_input.h).
#pragma once

#include <string>

struct prompt_word {
    std::string path;
    // Why no file can have the word, so that nothing is to be opened: EINVAL
    // when the path holds a NUL (see holds_nul), ENAMETOOLONG when the word was
    // longer than any path (the path holds as much of it as was kept). 0 when
    // it is to be opened.
    int unopenable = 0;
};

// One white-space-delimited word from standard input (space, tab, line feed,
// vertical tab, form feed, carriage return); quotes are ordinary characters,
// empty lines are skipped, and the end of input before any word gives the
// empty path. On a terminal the rest of the typed line is taken in too, so it
// cannot end the key wait. The path is the one the tool opens: on POSIX the
// bytes as read; on Windows UTF-8, decoded from the input's form.
prompt_word read_prompt_word();
