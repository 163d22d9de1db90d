// What the built tool asks of the system, read from traces of its system
// calls: strace's record of its requests on the source and the output, and
// runs stopped between two of its calls (by ptrace) so that a test can change
// the files at that exact point. Each test skips itself where the tool cannot
// be traced.
#include "support/end_to_end.h"
#include "support/messages.h"
#include "support/tracing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef __linux__
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The tool run in a scratch directory under ptrace or strace.
struct traced_calls : end_to_end {};

#ifdef __linux__
// A small tmpfs, for the requests of a run that cannot fit on it.
struct traced_full_disk : full_disk {};
#endif

#ifdef __linux__
// ---- The output's space reserved before its pixels are written, its header
// written last; only an output longer than the new one is cut. What the tool
// asks of the system is read from a trace by strace (skipped where strace is
// missing or cannot follow the tool).

// The requests made on one file: "read 2 = 2", "ftruncate 30018 = 0",
// "fallocate 0, 0, 30018 = -1 ENOSPC", "lseek 0, SEEK_SET"...
struct memory_range {
    uint64_t start = 0;
    uint64_t size = 0;
    bool holds(const memory_range& inner) const {
        return inner.start >= start && inner.start + inner.size <= start + size;
    }
};
struct file_requests {
    std::vector<std::string> source;
    std::vector<std::string> output;
    std::vector<memory_range> source_blocks; // the memory of each read of the source
    std::vector<memory_range> output_blocks; // the memory of each write of the output
    std::vector<memory_range> prefaulted;    // each madvise(MADV_POPULATE_WRITE) that worked
    std::vector<memory_range> released;      // each munmap that worked, before the dialogue
    std::vector<uint64_t> dialogue_writes;   // the size of each write to standard output
};

// One line of a trace: name(argument, ...) = result.
struct strace_line {
    std::string name;
    std::vector<std::string> args;
    std::string result; // "0", "0x12", "3</path>", "-1 ENOSPC" (the explanation dropped)
};

std::optional<strace_line> parse_strace_line(const std::string& text) {
    const auto open = text.find('(');
    const auto equals = text.rfind(" = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) {
        return {};
    }
    std::string call = text.substr(0, equals);
    while (!call.empty() && call.back() == ' ') { // strace aligns the results
        call.pop_back();
    }
    if (call.back() != ')') {
        return {};
    }
    strace_line parsed;
    parsed.name = text.substr(0, open);
    parsed.result = text.substr(equals + 3, text.find(" (", equals) - equals - 3);
    const std::string args = call.substr(open + 1, call.size() - open - 2);
    for (size_t start = 0;;) {
        const auto comma = args.find(", ", start);
        parsed.args.push_back(args.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 2;
    }
    return parsed;
}

// "4</dir/photo.raw.tga>" as descriptor and path.
std::optional<std::pair<uint64_t, std::string>> named_descriptor(const std::string& text) {
    const auto open = text.find('<');
    if (open == std::string::npos || open == 0 || text.back() != '>' ||
        text.find_first_not_of("0123456789") != open) {
        return {};
    }
    return std::pair{std::stoull(text.substr(0, open)),
                     text.substr(open + 1, text.size() - open - 2)};
}

uint64_t from_hex(const std::string& text) {
    return std::stoull(text, nullptr, 16);
}

// A trace by `strace -y -e raw=read,write`: descriptors named with their files,
// except in reads and writes, which show the memory they move as numbers.
file_requests requests_in_trace(const std::string& trace, const std::string& source_path,
                                const std::string& output_path) {
    std::map<uint64_t, std::string> files;
    file_requests found;
    const auto add = [&](const std::string& path, const std::string& request) {
        if (path == source_path) {
            found.source.push_back(request);
        } else if (path == output_path) {
            found.output.push_back(request);
        }
    };
    std::istringstream lines(trace);
    std::string text;
    while (std::getline(lines, text)) {
        const auto call = parse_strace_line(text);
        if (!call || call->args.empty()) {
            continue;
        }
        std::string name = call->name;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0) {
            name.resize(name.size() - 2); // ftruncate64 on 32-bit hosts
        }
        const auto& args = call->args;
        if (name == "madvise" && args.size() == 3 && args[2] == "MADV_POPULATE_WRITE" &&
            call->result == "0") {
            found.prefaulted.push_back({from_hex(args[0]), std::stoull(args[1])});
        } else if (name == "munmap" && args.size() == 2 && call->result == "0" &&
                   found.dialogue_writes.empty()) {
            found.released.push_back({from_hex(args[0]), std::stoull(args[1])});
        } else if (name == "openat") {
            if (const auto opened = named_descriptor(call->result)) {
                files[opened->first] = opened->second;
            }
        } else if ((name == "read" || name == "write") && args.size() == 3) {
            const std::string& path = files[from_hex(args[0])];
            const memory_range block{from_hex(args[1]), from_hex(args[2])};
            const bool moved = call->result.compare(0, 2, "0x") == 0;
            add(path, name + " " + std::to_string(block.size) + " = " +
                          (moved ? std::to_string(from_hex(call->result)) : call->result));
            if (name == "write" && from_hex(args[0]) == 1) {
                found.dialogue_writes.push_back(block.size);
            }
            if (name == "read" && path == source_path) {
                found.source_blocks.push_back(block);
            } else if (name == "write" && path == output_path) {
                found.output_blocks.push_back(block);
            }
        } else if (const auto file = named_descriptor(args[0])) {
            files[file->first] = file->second;
            if (name == "lseek" || name == "_llseek") {
                // "lseek 16, SEEK_SET": where it moved to. 32-bit hosts make the
                // 64-bit _llseek(fd, offset, [result], whence) instead.
                add(file->second, "lseek " + args[1] + ", " + args.back());
            } else if (name == "ftruncate" || name == "fallocate") {
                std::string request = name;
                for (size_t i = 1; i < args.size(); ++i) {
                    request += (i == 1 ? " " : ", ") + args[i];
                }
                add(file->second, request + " = " + call->result);
            }
        }
    }
    return found;
}

// The requests the tool makes on its source and output when it converts
// `source_name` in `directory`. Empty when there is no trace.
std::optional<file_requests> traced_run(const std::string& directory,
                                        const std::string& source_name,
                                        const std::string& output_name, run_result& result,
                                        rlim_t file_size_limit = RLIM_INFINITY,
                                        const std::vector<std::string>& injected = {}) {
    run_options options;
    options.args = {source_name};
    options.directory = directory;
    std::vector<std::string> strace_args = {"-qq", "-y",
                                            "-s",  "0",
                                            "-e",  "trace=%desc,madvise,munmap,openat",
                                            "-e",  "raw=read,write",
                                            "-e",  "signal=none"};
    // Failures made by strace: "write:error=ENOSPC:when=1" fails the first write.
    for (const std::string& failure : injected) {
        strace_args.insert(strace_args.end(), {"-e", "inject=" + failure});
    }
    // Set by prlimit, which then becomes the tool: strace itself, writing its
    // trace, is not limited.
    if (file_size_limit != RLIM_INFINITY) {
        strace_args.insert(strace_args.end(),
                           {"prlimit", "--fsize=" + std::to_string(file_size_limit), "--"});
    }
    const auto run = run_under_strace(options, strace_args);
    if (!run) {
        return {};
    }
    result = run->result;
    // strace names each file as the system resolved it.
    namespace fs = std::filesystem;
    auto found = requests_in_trace(run->trace, fs::canonical(fs::path(directory) / source_name),
                                   fs::canonical(directory) / output_name);
    if (found.source.empty()) {
        return {}; // the tool ran, but not where strace could see it (an emulator)
    }
    return found;
}

struct request_case {
    std::string name;
    std::optional<std::string> earlier_output; // at the output path before the run
    std::vector<std::string> output_requests;
    friend void PrintTo(const request_case& c, std::ostream* out) { *out << c.name; }
};

class output_requests : public end_to_end, public testing::WithParamInterface<request_case> {};

const char* const no_trace =
    "no trace of the tool's requests (strace missing: Debian's package strace; or an "
    "instrumented or emulated tool)";

// 100 x 100: 20,000 bytes of pixel words read, 18 + 30,000 bytes written.
TEST_P(output_requests, the_blocks_move_in_one_request_each_into_reserved_space) {
    const std::vector<uint16_t> words(10000, 0x7C1F);
    write_file(dir.path("photo.raw"), source_bytes(100, 100, words));
    if (GetParam().earlier_output) {
        write_file(dir.path("photo.raw.tga"), *GetParam().earlier_output);
    }
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga", result);
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(requests->source, (std::vector<std::string>{"lseek 16, SEEK_SET", "read 2 = 2",
                                                          "read 2 = 2", "read 20000 = 20000"}));
    EXPECT_EQ(requests->output, GetParam().output_requests);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(100, 100, words));
    // Each buffer's pages set up in one call, before the buffer is used.
    ASSERT_EQ(requests->prefaulted.size(), 2u);
    ASSERT_EQ(requests->source_blocks.size(), 3u);
    ASSERT_EQ(requests->output_blocks.size(), 3u); // zeros, pixels, header
    EXPECT_TRUE(requests->prefaulted[0].holds(requests->source_blocks[2]));
    EXPECT_TRUE(requests->prefaulted[1].holds(requests->output_blocks[1]));
    // Each block sits in memory at the offset within a 64-byte line that it
    // has in its file: the pixel words at 20, the output's pixels at 18.
    EXPECT_EQ(requests->source_blocks[2].start % 64, 20u);
    EXPECT_EQ(requests->output_blocks[1].start % 64, 18u);
}

// The header's place held by zeros, the pixels, and the header last.
const std::vector<std::string> write_in_place = {"write 18 = 18", "write 30000 = 30000",
                                                 "lseek 0, SEEK_SET", "write 18 = 18"};

// First the disk that the output lacks past its earlier length, from `from` on.
std::vector<std::string> after_reserving_from(uint64_t from, std::vector<std::string> requests) {
    requests.insert(requests.begin(), "fallocate 0, " + std::to_string(from) + ", " +
                                          std::to_string(30018 - from) + " = 0");
    return requests;
}

// A longer output cut to the new length once its header is gone.
std::vector<std::string> cut_after_the_zeros(std::vector<std::string> requests) {
    requests.insert(requests.begin() + 1, "ftruncate 30018 = 0");
    return requests;
}

INSTANTIATE_TEST_SUITE_P(
    outputs, output_requests,
    testing::Values(
        request_case{"new_output", {}, after_reserving_from(0, write_in_place)},
        request_case{"longer_output_cut_once_its_header_is_gone", std::string(100000, 'x'),
                     cut_after_the_zeros(write_in_place)},
        request_case{"same_size_output_written_over", std::string(30018, 'x'), write_in_place},
        request_case{"shorter_output_written_over", std::string(7, 'x'),
                     after_reserving_from(7, write_in_place)},
        request_case{"empty_output", std::string(), after_reserving_from(0, write_in_place)}),
    [](const auto& info) { return info.param.name; });

// A file-size limit inside the pixels of an earlier output is no full disk:
// the output is not emptied to be written again, only emptied once the write
// has failed, and removed.
TEST_F(traced_calls, a_file_size_limit_over_an_earlier_output_is_not_taken_for_a_full_disk) {
    if (tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper writes files of its own, which a limit this small stops";
    }
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F)));
    write_file(dir.path("photo.raw.tga"), std::string(30018, 'x'));
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga", result, 4096);
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err,
              message::cannot_write("photo.raw.tga", "File too large", message::removed) + "\n");
    EXPECT_EQ(requests->output,
              (std::vector<std::string>{"write 18 = 18", "write 30000 = 4078",
                                        "write 25922 = -1 EFBIG", "ftruncate 0 = 0"}));
    EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
}

// Writes refused for want of space, as on btrfs, where even writing over a
// file's own blocks needs new ones (made here by strace): an earlier output
// whose own disk and the free space would hold the new one is emptied and
// written again as a copy, each block once, its first 64 KiB last; any other
// refusal before a byte changes leaves it as it was, its length given back.
// 200 x 200: an output of 120018 bytes.
struct refused_write_case {
    std::string label;
    std::optional<std::string> earlier_output;
    std::vector<std::string> injected;
    std::vector<std::string> output_requests;
    std::string err;
    bool written; // the output holds the new image; else the earlier one, or none
    friend void PrintTo(const refused_write_case& c, std::ostream* out) { *out << c.label; }
};

class refused_writes : public end_to_end, public testing::WithParamInterface<refused_write_case> {};

const std::vector<uint16_t> ramp_200(40000, 0x1234);

TEST_P(refused_writes, empty_and_write_again_only_where_that_makes_room) {
    const auto& c = GetParam();
    write_file(dir.path("photo.raw"), source_bytes(200, 200, ramp_200));
    if (c.earlier_output) {
        write_file(dir.path("photo.raw.tga"), *c.earlier_output);
    }
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga", result,
                                     RLIM_INFINITY, c.injected);
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(requests->output, c.output_requests);
    if (c.written) {
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(200, 200, ramp_200));
    } else if (c.earlier_output && c.err.find("left as it was") != std::string::npos) {
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), *c.earlier_output);
    } else {
        EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
    }
}

// Emptied, then written as a copy: the pixels past the first 64 KiB, then the
// first 64 KiB with the header.
const std::vector<std::string> written_as_a_copy = {"ftruncate 0 = 0", "lseek 65536, SEEK_SET",
                                                    "write 54482 = 54482", "lseek 0, SEEK_SET",
                                                    "write 65536 = 65536"};

std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

std::string no_space(std::string_view outcome) {
    return message::cannot_write("photo.raw.tga", "No space left on device", outcome) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    outputs, refused_writes,
    testing::Values(
        refused_write_case{"first_write_over_an_output_as_long",
                           std::string(120018, 'x'),
                           {"write:error=ENOSPC:when=1"},
                           then({"write 18 = -1 ENOSPC"}, written_as_a_copy),
                           "",
                           true},
        refused_write_case{"pixels_over_an_output_as_long",
                           std::string(120018, 'x'),
                           {"write:error=ENOSPC:when=2"},
                           then({"write 18 = 18", "write 120000 = -1 ENOSPC"}, written_as_a_copy),
                           "",
                           true},
        // Unreserved, the growth of a shorter output is counted in the free space.
        refused_write_case{"first_write_over_a_shorter_output_unreserved",
                           std::string(7, 'x'),
                           {"fallocate:error=EOPNOTSUPP", "write:error=ENOSPC:when=1"},
                           then({"fallocate 0, 7, 120011 = -1 EOPNOTSUPP", "write 18 = -1 ENOSPC"},
                                written_as_a_copy),
                           "",
                           true},
        refused_write_case{"the_copy_too",
                           std::string(120018, 'x'),
                           {"write:error=ENOSPC:when=1..2"},
                           {"write 18 = -1 ENOSPC", "ftruncate 0 = 0", "lseek 65536, SEEK_SET",
                            "write 54482 = -1 ENOSPC"},
                           no_space(message::removed),
                           false},
        refused_write_case{
            "first_write_over_a_shorter_output_for_another_reason",
            std::string(7, 'x'),
            {"write:error=EIO:when=1"},
            {"fallocate 0, 7, 120011 = 0", "write 18 = -1 EIO", "ftruncate 7 = 0"},
            message::cannot_write("photo.raw.tga", "Input/output error", message::left_unchanged) +
                "\n",
            false},
        // A write that takes nothing and gives no reason fails as a device error.
        refused_write_case{
            "first_write_of_nothing_over_a_shorter_output",
            std::string(7, 'x'),
            {"write:retval=0:when=1"},
            {"fallocate 0, 7, 120011 = 0", "write 18 = 0", "ftruncate 7 = 0"},
            message::cannot_write("photo.raw.tga", "Input/output error", message::left_unchanged) +
                "\n",
            false},
        // A new output has no disk that emptying would give back.
        refused_write_case{
            "first_write_of_a_new_output",
            {},
            {"write:error=ENOSPC:when=1"},
            {"fallocate 0, 0, 120018 = 0", "write 18 = -1 ENOSPC", "ftruncate 0 = 0"},
            no_space(message::removed),
            false}),
    [](const auto& info) { return info.param.label; });

// A write refused for space over an output that cannot be emptied (a sealed
// memory file): the output is not emptied, so nothing of it has changed, and
// the run says so.
TEST_F(traced_calls, an_output_that_cannot_be_emptied_for_another_try_is_left_as_it_was) {
    write_file(dir.path("photo.raw"), source_bytes(200, 200, ramp_200));
    const std::string earlier(120018, 'x');
    ASSERT_TRUE(make_output_that_cannot_shrink(dir.path("photo.raw.tga"), earlier));
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga", result,
                                     RLIM_INFINITY, {"write:error=ENOSPC:when=1"});
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_write("photo.raw.tga", "No space left on device",
                                                message::left_unchanged) +
                              "\n");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), earlier);
}

// 512 x 512: buffers large enough that the allocator maps each of its own and
// unmaps it when it is given back.
TEST_F(traced_calls, the_buffers_are_given_back_before_the_dialogue_goes_out_in_one_write) {
    const std::vector<uint16_t> words(512 * 512, 0x03E0);
    write_file(dir.path("photo.raw"), source_bytes(512, 512, words));
    run_result result;
    const auto requests = traced_run(dir.root.string(), "photo.raw", "photo.raw.tga", result);
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(512, 512, words));
    // Standard output, a pipe here, is buffered: the whole dialogue goes out
    // in one write, when the key wait begins.
    EXPECT_EQ(requests->dialogue_writes, std::vector<uint64_t>{(done + press_key).size()});
    // Both buffers (each the memory prefaulted for it) are given back before
    // then, so that no run holds them while it waits for the key.
    ASSERT_EQ(requests->prefaulted.size(), 2u);
    for (const memory_range& buffer : requests->prefaulted) {
        bool given_back = false;
        for (const memory_range& range : requests->released) {
            given_back = given_back || range.holds(buffer);
        }
        EXPECT_TRUE(given_back) << std::hex << "the buffer at 0x" << buffer.start;
    }
}

TEST_F(traced_full_disk, no_space_for_the_reservation_fails_the_run_before_a_pixel_is_written) {
    // The source is not on the small file system: a 45 KiB output is needed.
    const std::string source = source_bytes(150, 100, std::vector<uint16_t>(15000, 0x7C1F));
    write_file(dir.path("photo.raw"), source);
    std::filesystem::create_symlink(dir.path("photo.raw"), mount_point + "/photo.raw");
    const std::string diagnostic =
        message::cannot_write("photo.raw.tga", "No space left on device", message::removed) + "\n";
    run_options options;
    options.args = {"photo.raw"};
    options.directory = mount_point;
    const auto result = run_tool(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, diagnostic);
    EXPECT_EQ(list_dir(mount_point), std::vector<std::string>{"photo.raw"});

    run_result traced;
    const auto requests = traced_run(mount_point, "photo.raw", "photo.raw.tga", traced);
    if (!requests) {
        GTEST_SKIP() << no_trace;
    }
    expect_dialogue(traced, done + press_key);
    EXPECT_EQ(traced.err, diagnostic);
    // The failed reservation, before any byte is written; the new file, still
    // empty, is removed without being emptied.
    EXPECT_EQ(requests->output, (std::vector<std::string>{"fallocate 0, 0, 45018 = -1 ENOSPC"}));
    EXPECT_EQ(list_dir(mount_point), std::vector<std::string>{"photo.raw"});
}

// ---- The tool stopped between two of its system calls, by ptrace, while the
// test changes its files.

// A source cut short while the tool reads it: the read has delivered the
// whole block by then, and the file is truncated before the tool goes on.
struct cut_while_read_case {
    std::string label;
    uint64_t size_after; // the source's size once it is cut
    uint64_t pixels_kept;
    bool one_byte_more; // of the next pixel, not used
    friend void PrintTo(const cut_while_read_case& c, std::ostream* out) { *out << c.label; }
};

class source_cut_while_read : public end_to_end,
                              public testing::WithParamInterface<cut_while_read_case> {};

TEST_P(source_cut_while_read, gives_the_warning_for_the_pixels_it_still_holds) {
    const auto& c = GetParam();
    std::vector<uint16_t> words(1000);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(0x0421 * (i % 31 + 1));
    }
    write_file(dir.path("cut.raw"), source_bytes(100, 10, words));
    run_options options;
    options.args = {"cut.raw"};
    options.directory = dir.root.string();
    bool cut = false;
    const auto result = run_traced(options, [&](pid_t, const traced_call& call) {
        if (!call.entry && call.nr == SYS_read && call.args[2] == 2000 && call.result == 2000) {
            std::filesystem::resize_file(dir.path("cut.raw"), c.size_after);
            cut = true;
        }
        return cut;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    ASSERT_TRUE(cut) << "the pixel block was not read in one request";
    expect_dialogue(*result, done + press_key);
    EXPECT_EQ(result->err,
              message::short_source("cut.raw", c.pixels_kept, 1000, c.one_byte_more) + "\n");
    std::vector<uint16_t> expected = words;
    std::fill(expected.begin() + static_cast<long>(c.pixels_kept), expected.end(), 0);
    EXPECT_EQ(read_file(dir.path("cut.raw.tga")), expected_tga(100, 10, expected));
}

INSTANTIATE_TEST_SUITE_P(
    sizes, source_cut_while_read,
    testing::Values(cut_while_read_case{"inside_the_block", 20 + 2 * 300, 300, false},
                    cut_while_read_case{"inside_a_word", 20 + 2 * 300 + 1, 300, true},
                    cut_while_read_case{"before_the_block", 18, 0, false},
                    cut_while_read_case{"one_word_short", 20 + 2 * 999, 999, false}),
    [](const auto& info) { return info.param.label; });

// What the tool has open just before it writes its dialogue ("It's done", or
// "File not found"), which comes before the key wait: nothing of the source,
// the output or a discarded file, whatever became of the run.
std::vector<std::string> open_files_of(pid_t pid) {
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return targets;
}

struct open_files_case {
    std::string label;
    void (*arrange)(const scratch_dir& dir);
    std::string source;
    bool small_files;  // a 4 KiB file-size limit, so that writing the output fails
    bool replace_name; // the output's name given to another file while it is written
    std::string err;
    friend void PrintTo(const open_files_case& c, std::ostream* out) { *out << c.label; }
};

class descriptors_at_the_end : public end_to_end,
                               public testing::WithParamInterface<open_files_case> {};

TEST_P(descriptors_at_the_end, are_all_closed_before_the_dialogue_goes_on) {
    const auto& c = GetParam();
    c.arrange(dir);
    run_options options;
    options.args = {c.source};
    options.directory = dir.root.string();
    if (c.small_files) {
        options.limits = {{RLIMIT_FSIZE, 4096}};
    }
    std::vector<std::string> open_at_dialogue;
    bool seen = false, renamed = false;
    const auto result = run_traced(options, [&](pid_t pid, const traced_call& call) {
        if (c.replace_name && !renamed && call.entry && call.nr == SYS_write &&
            call.args[2] == 18) {
            std::filesystem::rename(dir.path(c.source + ".tga"), dir.path("moved.tga"));
            write_file(dir.path(c.source + ".tga"), "another file");
            renamed = true;
        }
        if (call.entry && call.nr == SYS_write && call.args[0] == 1) {
            open_at_dialogue = open_files_of(pid);
            seen = true;
        }
        return seen;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->err, c.err);
    EXPECT_EQ(renamed, c.replace_name);
    const std::string root = std::filesystem::canonical(dir.root).string();
    for (const auto& target : open_at_dialogue) {
        EXPECT_NE(target.rfind(root, 0), 0u) << target;
        EXPECT_NE(target.rfind("/memfd:", 0), 0u) << target;
    }
    EXPECT_GE(open_at_dialogue.size(), 3u); // standard input, output and error
    if (c.replace_name) {
        EXPECT_EQ(read_file(dir.path(c.source + ".tga")), "another file");
        EXPECT_EQ(read_file(dir.path("moved.tga")), ""); // emptied while it was open
    }
}

void a_sample(const scratch_dir& dir) {
    write_file(dir.path("photo.raw"), source_bytes(3, 2, sample_words));
}
void a_big_source(const scratch_dir& dir) {
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234)));
}

// An output that opens but cannot be cut to its new length: a name for a
// sealed memory file of this process, longer than the output and refusing to
// shrink. Kept open until the process ends.
void an_output_that_cannot_be_cut(const scratch_dir& dir) {
    a_sample(dir);
    // Longer than the 36 bytes of the 3 x 2 output.
    ASSERT_TRUE(make_output_that_cannot_shrink(dir.path("photo.raw.tga"), std::string(100, 'k')));
}

INSTANTIATE_TEST_SUITE_P(
    runs, descriptors_at_the_end,
    testing::Values(
        open_files_case{"converted", a_sample, "photo.raw", false, false, ""},
        open_files_case{"output_names_the_source",
                        [](const scratch_dir& dir) {
                            a_sample(dir);
                            std::filesystem::create_hard_link(dir.path("photo.raw"),
                                                              dir.path("photo.raw.tga"));
                        },
                        "photo.raw", false, false, message::is_the_source("photo.raw.tga") + "\n"},
        // Cut only once its header is gone, it cannot then be emptied either.
        open_files_case{"output_cannot_be_cut", an_output_that_cannot_be_cut, "photo.raw", false,
                        false,
                        message::cannot_write("photo.raw.tga", "Operation not permitted",
                                              message::not_removed("Operation not permitted")) +
                            "\n"},
        open_files_case{"write_failed_and_output_removed", a_big_source, "photo.raw", true, false,
                        message::cannot_write("photo.raw.tga", "File too large", message::removed) +
                            "\n"},
        open_files_case{
            "write_failed_and_name_replaced", a_big_source, "photo.raw", true, true,
            message::cannot_write("photo.raw.tga", "File too large", message::name_replaced) +
                "\n"},
        open_files_case{"source_is_a_directory",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_directory(dir.path("photo.raw"));
                        },
                        "photo.raw", false, false,
                        message::cannot_open("photo.raw", "Is a directory") + "\n"},
        open_files_case{"source_cannot_be_read",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_symlink("/proc/self/mem",
                                                            dir.path("photo.raw"));
                        },
                        "photo.raw", false, false,
                        message::cannot_read("photo.raw", "Input/output error") + "\n"}),
    [](const auto& info) { return info.param.label; });

// A look-up of a name relative to the working directory (stat, lstat), not
// of an open descriptor (fstat).
bool looks_up_a_name(const traced_call& call) {
    const bool from_working_directory = static_cast<int>(call.args[0]) == AT_FDCWD;
#ifdef SYS_statx
    if (call.nr == SYS_statx && from_working_directory) {
        return true;
    }
#endif
#ifdef SYS_newfstatat
    if (call.nr == SYS_newfstatat && from_working_directory) {
        return true;
    }
#endif
#ifdef SYS_fstatat64
    if (call.nr == SYS_fstatat64 && from_working_directory) {
        return true;
    }
#endif
#ifdef SYS_stat
    if (call.nr == SYS_stat) {
        return true;
    }
#endif
    return false;
}

// The output's name changed after the tool has looked it up and found the file
// written, before it reopens the file to empty it or removes the name: the
// file that has the name by then, if any, is left alone. A FIFO that no one
// reads is such a file too, and reopening it waits for no reader.
struct name_change_case {
    std::string label;
    bool sealed_output; // a memory file that cannot be emptied, so it is reopened
    bool removed;       // the name removed; else given to another file
    bool as_link;       // given to a symbolic link to another file
    bool as_fifo;       // given to a FIFO that no one reads
    friend void PrintTo(const name_change_case& c, std::ostream* out) { *out << c.label; }
};

class name_changed_while_discarding : public end_to_end,
                                      public testing::WithParamInterface<name_change_case> {};

TEST_P(name_changed_while_discarding, leaves_the_file_named_then_alone) {
    const auto& c = GetParam();
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 1)));
    if (c.sealed_output) {
        // Empty at the start, so it opens as an output; it holds what was
        // written when the write fails.
        ASSERT_TRUE(make_output_that_cannot_shrink(dir.path("photo.raw.tga"), ""));
    }
    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.limits = {{RLIMIT_FSIZE, 4096}};
    // The first look-up of a name after the failed write is that of the
    // output: the name changes as soon as it has been seen to name the file
    // written.
    bool write_failed = false, changed = false;
    const auto result = run_traced(options, [&](pid_t, const traced_call& call) {
        if (!call.entry && call.nr == SYS_write && call.result < 0) {
            write_failed = true;
        }
        if (write_failed && !changed && !call.entry && looks_up_a_name(call) && call.result == 0) {
            std::filesystem::rename(dir.path("photo.raw.tga"), dir.path("moved.tga"));
            if (c.as_fifo) {
                EXPECT_EQ(mkfifo(dir.path("photo.raw.tga").c_str(), 0600), 0);
            } else if (c.as_link) {
                write_file(dir.path("other.tga"), "another file");
                std::filesystem::create_symlink("other.tga", dir.path("photo.raw.tga"));
            } else if (!c.removed) {
                write_file(dir.path("photo.raw.tga"), "another file");
            }
            changed = true;
        }
        return changed;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    expect_dialogue(*result, done + press_key);
    EXPECT_EQ(result->err,
              message::cannot_write("photo.raw.tga", "File too large", message::name_replaced) +
                  "\n");
    if (c.removed) {
        EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
    } else if (c.as_fifo) {
        EXPECT_TRUE(std::filesystem::is_fifo(dir.path("photo.raw.tga")));
    } else {
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), "another file");
        EXPECT_EQ(std::filesystem::is_symlink(dir.path("photo.raw.tga")), c.as_link);
    }
    if (!c.sealed_output) {
        EXPECT_EQ(read_file(dir.path("moved.tga")), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    names, name_changed_while_discarding,
    testing::Values(
        name_change_case{"given_to_another_file", false, false, false, false},
        name_change_case{"removed", false, true, false, false},
        name_change_case{"given_to_a_link_to_another_file", false, false, true, false},
        name_change_case{"given_to_a_fifo", false, false, false, true},
        name_change_case{"of_an_unemptied_output_given_to_another_file", true, false, false, false},
        name_change_case{"of_an_unemptied_output_removed", true, true, false, false},
        name_change_case{"of_an_unemptied_output_given_to_a_link_to_another_file", true, false,
                         true, false},
        name_change_case{"of_an_unemptied_output_given_to_a_fifo", true, false, false, true}),
    [](const auto& info) { return info.param.label; });

// ---- A traced run is the run any other test makes: the tracing layers start
// the tool through the same runner, with every option of the run.

std::optional<run_result> under_strace(const run_options& options) {
    const auto run = run_under_strace(options, {"-qq", "-e", "trace=openat"});
    return run ? std::optional<run_result>(run->result) : std::nullopt;
}

// Traced up to its first word on standard output (a sanitizer's leak check
// at exit cannot run under a tracer).
std::optional<run_result> under_ptrace(const run_options& options) {
    return run_traced(options, [](pid_t, const traced_call& call) {
        return call.entry && call.nr == SYS_write && call.args[0] == 1;
    });
}

struct tracing_layer_case {
    std::string name;
    std::optional<run_result> (*run)(const run_options& options);
    friend void PrintTo(const tracing_layer_case& c, std::ostream* out) { *out << c.name; }
};

class tracing_layer : public end_to_end, public testing::WithParamInterface<tracing_layer_case> {};

TEST_P(tracing_layer, gives_the_tool_the_input_mask_and_limits_of_the_run) {
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 1)));
    run_options options;
    options.directory = dir.root.string();
    options.input = "photo.raw\n";
    options.file_mask = 077;
    const auto typed = GetParam().run(options);
    if (!typed) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    expect_dialogue(*typed, prompt + done + press_key);
    EXPECT_EQ(typed->err, "");
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    options.input.reset();
    options.args = {"photo.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}};
    const auto limited = GetParam().run(options);
    ASSERT_TRUE(limited);
    expect_dialogue(*limited, done + press_key);
    EXPECT_EQ(limited->err,
              message::cannot_write("photo.raw.tga", "File too large", message::removed) + "\n");
}

INSTANTIATE_TEST_SUITE_P(layers, tracing_layer,
                         testing::Values(tracing_layer_case{"strace", under_strace},
                                         tracing_layer_case{"ptrace", under_ptrace}),
                         [](const auto& info) { return info.param.name; });

// At its first system call the traced tool has what a shell would give it: a
// session of its own, standard input, output and error and no other
// descriptor, the environment asked for, and the default action for the
// signals that its starter may ignore.
TEST_F(traced_calls, a_traced_tool_starts_as_a_shell_would_start_it) {
    run_options options;
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    options.environment = {{"RAW15TGA_TEST_MARK", "given"}};
    std::vector<std::string> descriptors;
    std::string environment, status;
    pid_t session = -1, tool = -1;
    // Ignored here, as a test runner started with `nohup` or from a shell's
    // background would have them.
    const std::vector<int> default_signals = {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT};
    std::vector<void (*)(int)> actions;
    for (int number : default_signals) {
        actions.push_back(signal(number, SIG_IGN));
    }
    const auto result = run_traced(options, [&](pid_t pid, const traced_call&) {
        const std::string proc = "/proc/" + std::to_string(pid);
        descriptors = list_dir(proc + "/fd");
        environment = read_file(proc + "/environ");
        status = read_file(proc + "/status");
        session = getsid(pid);
        tool = pid;
        return true;
    });
    for (size_t i = 0; i < default_signals.size(); ++i) {
        signal(default_signals[i], actions[i]);
    }
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    expect_dialogue(*result, not_found + press_key);
    EXPECT_EQ(session, tool);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    const std::string mark = "RAW15TGA_TEST_MARK=given";
    EXPECT_NE((std::string(1, '\0') + environment).find('\0' + mark + '\0'), std::string::npos);
    const auto ignored_at = status.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << status;
    const uint64_t ignored = std::stoull(status.substr(ignored_at + 8, 16), nullptr, 16);
    for (int number : default_signals) {
        EXPECT_EQ(ignored >> (number - 1) & 1, 0u) << "signal " << number << " ignored";
    }
}

// A signal sent to the traced tool reaches it, as it would reach it untraced.
TEST_F(traced_calls, a_signal_sent_to_a_traced_tool_reaches_it) {
    run_options options;
    options.args = {"missing.raw"};
    options.directory = dir.root.string();
    bool sent = false;
    const auto result = run_traced(options, [&](pid_t pid, const traced_call&) {
        if (!sent) {
            sent = kill(pid, SIGTERM) == 0;
        }
        return false;
    });
    if (!result) {
        GTEST_SKIP() << "the tool cannot be traced here";
    }
    ASSERT_TRUE(sent);
    EXPECT_EQ(how_it_ended(*result), "killed by signal 15 (TERM)");
}

#endif

} // namespace
