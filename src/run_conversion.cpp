#include "run_conversion.h"

#include "console.h"
#include "file_io.h"
#include "key_wait.h"
#include "prompt_input.h"
#include "read_source_image.h"
#include "write_tga.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

bool stdout_interactive = false;

void say(const char* message) {
    std::fputs(message, stdout);
    if (stdout_interactive) {
        std::fflush(stdout);
    }
}

// Standard output carries only the dialogue; the tool's own diagnostics go to
// standard error, one line each, with the tool's name in front.
void diagnose(const std::string& text) {
    write_diagnostic("raw15tga: " + text + "\n");
}

bool stderr_interactive = false;

// The bytes of a UTF-8 character starting at `at`, or 0 when none starts there.
size_t utf8_length(const std::string& text, size_t at) {
    const auto byte = [&text](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

// A name as a diagnostic shows it, so that a diagnostic is always one line and
// never drives the terminal: control bytes (0x00-0x1f, 0x7f) become \xHH. On a
// terminal so do the upper controls, which start escape sequences there: the
// characters U+0080-U+009F and the bytes 0x80-0x9f outside a UTF-8 character.
std::string shown(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        size_t length = 1;
        bool escaped = byte < 0x20 || byte == 0x7F;
        if (stderr_interactive && byte >= 0x80) {
            length = utf8_length(name, at);
            if (length == 0) {
                length = 1;
                escaped = byte <= 0x9F;
            } else {
                escaped = byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) <= 0x9F;
            }
        }
        for (size_t i = at; i < at + length; ++i) {
            if (escaped) {
                const auto b = static_cast<unsigned char>(name[i]);
                out += {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
            } else {
                out.push_back(name[i]);
            }
        }
        at += length;
    }
    return out;
}

std::string reason(int error) {
    return std::strerror(error);
}

void report_no_memory(const source_image& image) {
    diagnose("not enough memory to convert a " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " image; no output written");
}

// What became of an output whose writing failed, after "cannot write OUT: REASON".
std::string discard_text(discard_outcome outcome, int discard_error) {
    switch (outcome) {
    case discard_outcome::removed:
        return "the incomplete file was removed";
    case discard_outcome::emptied_behind_link:
        return "the link was kept and the incomplete file it names was emptied";
    case discard_outcome::emptied_with_other_names:
        return "the incomplete file was emptied but kept, as it has other names";
    case discard_outcome::replaced:
        return "the name now names another file, which was left as it is";
    case discard_outcome::not_regular:
        return "not a regular file, so nothing was removed";
    case discard_outcome::failed:
        break;
    }
    return "the incomplete file could not be removed: " + reason(discard_error);
}

void report_write(const std::string& output_path, const source_image& image,
                  const tga_write_result& result) {
    switch (result.status) {
    case tga_write_status::written:
        break;
    case tga_write_status::no_memory:
        report_no_memory(image);
        break;
    case tga_write_status::create_failed:
        diagnose("cannot create " + shown(output_path) + ": " + reason(result.error));
        break;
    case tga_write_status::is_source:
        diagnose(shown(output_path) + " is the source itself; nothing written");
        break;
    case tga_write_status::write_failed:
        diagnose("cannot write " + shown(output_path) + ": " + reason(result.error) + "; " +
                 discard_text(result.discarded, result.discard_error));
        break;
    }
}

} // namespace

std::string output_path_for(const std::string& source_path) {
    return source_path + ".tga";
}

int run_conversion(int argc, char** argv) {
    stdout_interactive = stdout_is_terminal();
    stderr_interactive = stderr_is_terminal();

    int source_fd = -1;
    // The standard library reports an allocation that fails (a path, a message
    // string) by throwing; none of that may end the run without its ending, so
    // everything before the key wait is inside this block.
    try {
        std::string source_path;
        bool names_no_file = false;
        if (argc >= 2) {
            source_path = argv[1];
        } else {
            say("Enter file - > \n");
            std::fflush(stdout);
            prompt_word word = read_prompt_word();
            source_path = std::move(word.path);
            names_no_file = word.names_no_file;
        }
        const std::string output_path = output_path_for(source_path);

        source_fd = names_no_file ? -1 : open_source_file(source_path);
        if (source_fd < 0) {
            say("File not found\n");
        } else {
            source_image image = read_source_image(source_fd);
            if (image.read_error != 0) {
                diagnose("cannot read " + shown(source_path) + ": " + reason(image.read_error) +
                         "; no output written");
            } else if (pixels_missing(image)) {
                report_no_memory(image);
            } else {
                if (image.pixels_read < pixel_count(image)) {
                    diagnose("warning: " + shown(source_path) + " holds " +
                             std::to_string(image.pixels_read) + " of the " +
                             std::to_string(pixel_count(image)) + " pixels its header declares" +
                             (image.partial_pixel ? ", and 1 byte of the next, not used" : "") +
                             "; the missing pixels are written black");
                }
                report_write(output_path, image, write_tga(output_path, image, source_fd));
            }
            image.pixels.reset();
            close_file(source_fd);
            source_fd = -1;
            say("It's done\n");
        }
    } catch (...) {
        if (source_fd >= 0) {
            close_file(source_fd);
        }
        // Written without allocating anything.
        std::fputs("raw15tga: not enough memory to go on; the run stops here\n", stderr);
    }

    say("Press any key to exit...");
    std::fflush(stdout);
    wait_for_key();
    return 0;
}
