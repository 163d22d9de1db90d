// The diagnostics that the tool writes, as the tests expect them, each spelt
// once: a change to a message's text is made here, and the tests of every
// file follow. Each gives the line without its line end (see line_end), a
// name as the diagnostic shows it, and a reason as the system words it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace message {

inline std::string line(std::string_view text) {
    return "raw15tga: " + std::string(text);
}

inline const std::string cannot_open_before_name = line("cannot open ");
inline std::string cannot_open(std::string_view shown, std::string_view reason) {
    return cannot_open_before_name + std::string(shown) + ": " + std::string(reason);
}

// After cannot_open, for an argument that starts with '-' and names no file.
inline std::string takes_no_options(std::string_view version, std::string_view manual) {
    return line("version ") + std::string(version) +
           " takes no options: its one argument is the file to convert; see " + std::string(manual);
}

inline std::string arguments_ignored(uint64_t more) {
    return line("only the first file is converted; ") + std::to_string(more) +
           (more == 1 ? " more argument ignored" : " more arguments ignored");
}

inline std::string short_source(std::string_view shown, uint64_t held, uint64_t declared,
                                bool one_byte_more = false) {
    return line("warning: ") + std::string(shown) + " holds " + std::to_string(held) + " of the " +
           std::to_string(declared) + " pixels its header declares" +
           (one_byte_more ? ", and 1 byte of the next, not used" : "") +
           "; the missing pixels are written black";
}

inline std::string cannot_read(std::string_view shown, std::string_view reason) {
    return line("cannot read ") + std::string(shown) + ": " + std::string(reason) +
           "; no output written";
}

inline std::string no_memory_for(uint64_t width, uint64_t height) {
    return line("not enough memory to convert a ") + std::to_string(width) + " x " +
           std::to_string(height) + " image; no output written";
}

inline const std::string no_memory_to_go_on =
    line("not enough memory to go on; the run stops here");

inline std::string cannot_create(std::string_view shown, std::string_view reason) {
    return line("cannot create ") + std::string(shown) + ": " + std::string(reason);
}

inline std::string is_the_source(std::string_view shown) {
    return line(shown) + " is the source itself; nothing written";
}

// What became of an output whose write failed, the end of cannot_write.
inline const std::string removed = "the incomplete file was removed";
inline const std::string left_unchanged = "the existing file was left as it was";
inline const std::string emptied_behind_link =
    "the link was kept and the incomplete file it names was emptied";
inline const std::string emptied_with_other_names =
    "the incomplete file was emptied but kept, as it has other names";
inline const std::string name_replaced = "the name now names another file, which was left as it is";
inline const std::string not_regular = "not a regular file, so nothing was removed";
inline std::string not_removed(std::string_view reason) {
    return "the incomplete file could not be removed: " + std::string(reason);
}

inline std::string cannot_write(std::string_view shown, std::string_view reason,
                                std::string_view outcome) {
    return line("cannot write ") + std::string(shown) + ": " + std::string(reason) + "; " +
           std::string(outcome);
}

} // namespace message
