#include "prompt_input.h"

#include "file_io.h"
#include "standard_input.h"

#include <cerrno>

namespace {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_white_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

prompt_word read_prompt_word() {
    prompt_word word;
    int c = read_input_byte();
    while (c == end_of_message || (c >= 0 && is_white_space(c))) {
        c = read_input_byte();
    }
    std::string bytes;
    bool refused = false;
    while (c >= 0 && !is_white_space(c)) {
        refused = refused || c == 0;
        if (bytes.size() < longest_openable_path()) {
            bytes.push_back(static_cast<char>(c));
        } else {
            refused = true; // read to its end, not kept
        }
        c = read_input_byte();
    }
    take_rest_of_typed_line(c);
    word.path = path_from_input(bytes);
    if (refused) {
        word.unopenable = holds_nul(word.path) ? EINVAL : ENAMETOOLONG;
    }
    return word;
}
