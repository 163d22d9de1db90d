#include "run_conversion.h"

#include "console.h"
#include "diagnostic_text.h"
#include "file_io.h"
#include "key_wait.h"
#include "prompt_input.h"
#include "read_source_image.h"
#include "terminal_charset.h"
#include "write_tga.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace {

bool stdout_interactive = false;

void say(const char* message) {
    std::fputs(message, stdout);
    if (stdout_interactive) {
        std::fflush(stdout);
    }
}

shown_on stderr_shows = shown_on::file;

// Standard output carries only the dialogue; the tool's own diagnostics go to
// standard error, one line each, with the tool's name in front. They need no
// heap, so that a run short of memory can still say so.
void diagnose(std::initializer_list<diagnostic_part> parts) {
    write_diagnostic_line(parts, stderr_shows, write_diagnostic);
}

std::string_view reason(int error) {
    const char* text = std::strerror(error);
    return text ? text : "unknown error";
}

void report_no_memory(const source_image& image) {
    diagnose({{"not enough memory to convert a "},
              {decimal(image.width).view()},
              {" x "},
              {decimal(image.height).view()},
              {" image; no output written"}});
}

// What became of an output whose writing failed, after "cannot write OUT: REASON; ".
const char* discard_text(discard_outcome outcome) {
    switch (outcome) {
    case discard_outcome::unchanged:
        return "the existing file was left as it was";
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
    return "the incomplete file could not be removed: ";
}

void report_write(const std::string& output_path, const source_image& image,
                  const output_result& result) {
    switch (result.status) {
    case output_status::written:
        break;
    case output_status::no_memory:
        report_no_memory(image);
        break;
    case output_status::create_failed:
        diagnose({{"cannot create "}, name_part(output_path), {": "}, {reason(result.error)}});
        break;
    case output_status::is_source:
        diagnose({name_part(output_path), {" is the source itself; nothing written"}});
        break;
    case output_status::write_failed: {
        const bool failed = result.discarded == discard_outcome::failed;
        diagnose({{"cannot write "},
                  name_part(output_path),
                  {": "},
                  {reason(result.error)},
                  {"; "},
                  {discard_text(result.discarded)},
                  {failed ? reason(result.discard_error) : ""}});
        break;
    }
    }
}

// Whether the heap still has room for the paths, `size` bytes in all, asked
// without throwing. When memory is so short that the runtime cannot even make
// the exception that reports a failed allocation, it aborts the process; asked
// first, the run still reaches its ending. Nothing else takes from the heap in
// between, so what was there is there when the paths are made.
bool heap_has_room(size_t size) {
    void* block = std::malloc(size);
    std::free(block);
    return block != nullptr;
}

// What the heap keeps beside each block, and more.
constexpr size_t block_overhead = 64;

// The ending of every run: the last message and the key wait.
int end_run() {
    say("Press any key to exit...");
    std::fflush(stdout);
    wait_for_key();
    return 0;
}

// An argument that looks like an option and names no file: the tool takes
// none, so a user who tried --help, --version or -h learns that, and which
// version this is. A file of that name is converted as any other.
// A word typed at the prompt is a path only, as the prompt asks.
bool looks_like_an_option(bool named_by_argument, const std::string& path, int open_error) {
    return named_by_argument && !path.empty() && path[0] == '-' && open_error == ENOENT;
}

int end_run_out_of_memory() {
    diagnose({{"not enough memory to go on; the run stops here"}});
    return end_run();
}

// The open source, closed however the run leaves it.
struct open_source {
    int fd = -1;
    ~open_source() {
        if (fd >= 0) {
            close_file(fd);
        }
    }
};

// The source path: the first argument, or the word typed at the prompt.
// False when the heap has no room for the paths. `unopenable` is why the
// typed word can name no file (prompt_word), 0 when it is to be opened.
bool take_source_path(int argc, char** argv, std::string& path, int& unopenable) {
    if (argc >= 2) {
        // The path and its output path.
        if (!heap_has_room(2 * (std::strlen(argv[1]) + block_overhead))) {
            return false;
        }
        path = argv[1];
        return true;
    }
    // The longest word as it grows (each larger block beside the ones before,
    // up to twice its length), its decoded form and its output path.
    if (!heap_has_room(8 * (longest_openable_path() + block_overhead))) {
        return false;
    }
    say("Enter file - > \n");
    std::fflush(stdout);
    prompt_word word = read_prompt_word();
    path = std::move(word.path);
    unopenable = word.unopenable;
    return true;
}

void report_short_source(const std::string& source_path, const source_image& image) {
    if (image.pixels_read == pixel_count(image)) {
        return;
    }
    diagnose({{"warning: "},
              name_part(source_path),
              {" holds "},
              {decimal(image.pixels_read).view()},
              {" of the "},
              {decimal(pixel_count(image)).view()},
              {" pixels its header declares"},
              {image.partial_pixel ? ", and 1 byte of the next, not used" : ""},
              {"; the missing pixels are written black"}});
}

// The conversion: the source opened and read, the output written, each
// failure said; "File not found" or "It's done".
void convert(const std::string& source_path, int unopenable, bool named_by_argument,
             open_source& source) {
    const std::string output_path = output_path_for(source_path);
    source.fd = unopenable != 0 ? -1 : open_source_file(source_path);
    if (source.fd < 0) {
        const int error = unopenable != 0 ? unopenable : errno;
        diagnose({{"cannot open "}, name_part(source_path), {": "}, {reason(error)}});
        if (looks_like_an_option(named_by_argument, source_path, error)) {
            diagnose({{"version " RAW15TGA_VERSION " takes no options: its one argument is "
                       "the file to convert; see " RAW15TGA_MANUAL}});
        }
        say("File not found\n");
        return;
    }
    source_image image = read_source_image(source.fd);
    switch (image.status) {
    case read_status::read_failed:
        diagnose({{"cannot read "},
                  name_part(source_path),
                  {": "},
                  {reason(image.error)},
                  {"; no output written"}});
        break;
    case read_status::no_memory:
        report_no_memory(image);
        break;
    case read_status::read:
        report_short_source(source_path, image);
        report_write(output_path, image, write_tga(output_path, image, source.fd));
        break;
    }
    image.pixels.reset();
    close_file(source.fd);
    source.fd = -1;
    say("It's done\n");
}

} // namespace

std::string output_path_for(const std::string& source_path) {
    // Made at its full length at once: `source_path + ".tga"` copies the path,
    // then grows the copy to twice its length, more than the room asked for
    // the paths.
    std::string output_path;
    output_path.reserve(source_path.size() + 4);
    output_path.append(source_path).append(".tga");
    return output_path;
}

int run_conversion(int argc, char** argv) {
    stdout_interactive = stdout_is_terminal();
    if (stderr_is_terminal()) {
        stderr_shows = terminal_takes_utf8() ? shown_on::utf8_terminal : shown_on::other_terminal;
    }

    // One file a run: a user who dropped several onto the tool learns that
    // the others were not converted.
    if (argc > 2) {
        const auto more = static_cast<uint64_t>(argc - 2);
        diagnose({{"only the first file is converted; "},
                  {decimal(more).view()},
                  {more == 1 ? " more argument ignored" : " more arguments ignored"}});
    }

    // The standard library reports an allocation that fails (a path) by
    // throwing. The paths' room is asked for first, and on POSIX nothing after
    // them takes from the heap; should an allocation fail all the same (a
    // Windows path's wide form), the run still gets its ending, so everything
    // before the key wait is inside this block.
    try {
        std::string source_path;
        int unopenable = 0;
        if (!take_source_path(argc, argv, source_path, unopenable)) {
            return end_run_out_of_memory();
        }
        open_source source;
        convert(source_path, unopenable, argc >= 2, source);
    } catch (...) {
        return end_run_out_of_memory();
    }
    return end_run();
}
