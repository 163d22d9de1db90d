// Memory that cannot be had, run as a user would meet it: images too large for
// the address space, allocations failing from each one on, every
// address-space limit and heap budget under which the tool starts, a source on
// descriptor 0 and a one-pixel source without its buffer. Every run still ends
// with its dialogue.
#include "support/end_to_end.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif
#include "support/child_process.h"
#include "support/files.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <iostream>
#endif

namespace {

// The tool run in a scratch directory on a 2 x 1 sample, with its memory bounded.
struct memory : end_to_end_on_a_small_sample {};

// ---- Memory that cannot be had.

#ifndef _WIN32
// Images too large for the address space the tool may have: the source
// buffer, or only the output buffer (the 2-byte-per-pixel source buffer fits
// under the limit, the 3-byte output buffer does not).
struct memory_case {
    std::string label;
    uint16_t width;
    uint16_t height;
    std::vector<uint16_t> words;
    rlim_t limit;
    bool alone; // the diagnostic is all of standard error
    friend void PrintTo(const memory_case& c, std::ostream* out) { *out << c.label; }
};

class memory_that_cannot_be_had : public end_to_end,
                                  public testing::WithParamInterface<memory_case> {};

TEST_P(memory_that_cannot_be_had, is_reported_and_no_output_is_made) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    const auto& c = GetParam();
    write_file(dir.path("huge.raw"), source_bytes(c.width, c.height, c.words));
    run_options options;
    options.args = {"huge.raw"};
    options.limits = {{RLIMIT_AS, c.limit}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    const std::string diagnostic = message::no_memory_for(c.width, c.height) + "\n";
    if (c.alone) {
        EXPECT_EQ(result.err, diagnostic);
    } else {
        EXPECT_NE(result.err.find(diagnostic), std::string::npos) << result.err;
    }
    EXPECT_FALSE(file_exists(dir.path("huge.raw.tga")));
}

INSTANTIATE_TEST_SUITE_P(
    buffers, memory_that_cannot_be_had,
    testing::Values(memory_case{"source_buffer", 60000, 60000, {1, 2, 3}, rlim_t{512} << 20, true},
                    memory_case{"output_buffer", 16000, 10000, {}, rlim_t{480} << 20, false}),
    [](const auto& info) { return info.param.label; });

#endif

#ifdef RAW15TGA_FAILING_ALLOCATION
// Memory that runs out at any point of the dialogue: at each allocation of a
// run in turn, and at every one after it. The run still ends as usual, with
// "Press any key to exit..." and exit status 0, and a diagnostic says why.
struct allocation_case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string out;                // the dialogue with memory enough
    std::string err;                // and its diagnostic
    std::optional<std::string> tga; // the output it writes: whole or not at all
    friend void PrintTo(const allocation_case& c, std::ostream* out) { *out << c.name; }
};

class memory_running_out : public end_to_end, public testing::WithParamInterface<allocation_case> {
  protected:
    run_result run_failing_from(unsigned long from) {
        run_options options;
        options.args = GetParam().args;
        options.input = GetParam().input;
        options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_ALLOCATION},
                               {"RAW15TGA_FAIL_FROM", std::to_string(from)},
                               {"RAW15TGA_ALLOCATION_COUNT", count_path()}};
        return run(options);
    }
    // The allocations counted, and the descriptors still open at exit.
    std::pair<unsigned long, std::string> report() const {
        const std::string text = read_file(count_path());
        const size_t space = text.find(' ');
        return {std::stoul(text.substr(0, space)),
                space == std::string::npos ? "" : text.substr(space + 1)};
    }
    std::string count_path() const {
        return (dir.root.parent_path() / (dir.root.filename().string() + ".count")).string();
    }
};

TEST_P(memory_running_out, at_any_allocation_still_ends_the_run_as_usual) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    const allocation_case& c = GetParam();
    // Short: 2 x 2 declared, one pixel present. photo.raw.tga as a directory.
    write_file(dir.path("short.raw"), source_bytes(2, 2, {0x7C00}));
    write_sample("photo.raw");
    std::filesystem::create_directory(dir.path("photo.raw.tga"));

    const auto full = run_failing_from(0);
    std::error_code ignored;
    if (!std::filesystem::exists(count_path(), ignored)) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    const auto [count, open_at_exit] = report();
    std::filesystem::remove(count_path(), ignored);
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    expect_dialogue(full, c.out);
    EXPECT_EQ(full.err, c.err);
    ASSERT_GT(count, 0u) << "no allocation to fail";

    const std::string stops = message::no_memory_to_go_on + "\n";
    for (unsigned long from = 1; from <= count; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from) + " of " +
                     std::to_string(count));
        std::filesystem::remove(dir.path("short.raw.tga"), ignored);
        const auto result = run_failing_from(from);
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        const std::string& out = result.out;
        ASSERT_GE(out.size(), press_key.size()) << out;
        EXPECT_EQ(out.substr(out.size() - press_key.size()), press_key) << out;
        EXPECT_EQ(c.out.rfind(out.substr(0, out.size() - press_key.size()), 0), 0u)
            << "not a beginning of the usual dialogue: " << out;
        if (out != c.out) {
            EXPECT_EQ(
                result.err.substr(result.err.size() - std::min(result.err.size(), stops.size())),
                stops)
                << "stopped without saying why: " << result.err;
        }
        EXPECT_EQ(result.err.find("terminate"), std::string::npos) << result.err;
        EXPECT_EQ(report().second, "") << "descriptors left open";
        if (c.tga && file_exists(dir.path("short.raw.tga"))) {
            EXPECT_EQ(read_file(dir.path("short.raw.tga")), *c.tga) << "a partial output";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    runs, memory_running_out,
    testing::Values(
        allocation_case{"typed_short_source",
                        {},
                        "short.raw\n",
                        prompt + done + press_key,
                        message::short_source("short.raw", 1, 4) + "\n",
                        expected_tga(2, 2, {0x7C00, 0, 0, 0})},
        allocation_case{"typed_missing_source",
                        {},
                        "missing.raw\n",
                        prompt + not_found + press_key,
                        message::cannot_open("missing.raw", "No such file or directory") + "\n",
                        std::nullopt},
        allocation_case{"output_a_directory",
                        {"photo.raw"},
                        "",
                        done + press_key,
                        message::cannot_create("photo.raw.tga", "Is a directory") + "\n",
                        std::nullopt},
        // The diagnostic about the second argument comes before any room is
        // asked, outside the handler that ends a starved run: one that took
        // from the heap would end the run there.
        allocation_case{"more_arguments",
                        {"photo.raw", "short.raw"},
                        "",
                        done + press_key,
                        message::arguments_ignored(1) + "\n" +
                            message::cannot_create("photo.raw.tga", "Is a directory") + "\n",
                        std::nullopt},
        // A word too long to be held in place: its growth, its path and the
        // output path come from the heap, and a failure there is said too.
        allocation_case{"typed_long_word",
                        {},
                        "./././././././short.raw\n",
                        prompt + done + press_key,
                        message::short_source("./././././././short.raw", 1, 4) + "\n",
                        expected_tga(2, 2, {0x7C00, 0, 0, 0})}),
    [](const auto& info) { return info.param.name; });

#endif

#ifndef _WIN32
// ---- Memory: every address-space limit under which the tool starts.

std::string kib(rlim_t bytes) {
    return std::to_string(bytes / 1024) + " KiB";
}

struct starved_case {
    std::string label;
    bool typed;       // typed at the prompt, or given as the argument
    std::string name; // short enough to be held in place, or one the heap must hold
    friend void PrintTo(const starved_case& c, std::ostream* out) { *out << c.label; }
};

class starved_run : public memory, public testing::WithParamInterface<starved_case> {
  protected:
    run_options options_for_case() const {
        run_options options;
        if (GetParam().typed) {
            options.input = GetParam().name + "\n";
        } else {
            options.args = {GetParam().name};
        }
        options.timeout_ms = 10000;
        return options;
    }
    run_result run_under(rlim_t limit) {
        run_options options = options_for_case();
        options.limits = {{RLIMIT_AS, limit}};
        return run(options);
    }
    // The system could not even load the program: the dynamic loader's own
    // failure (exit status 127) or the kernel's (SIGSEGV before main).
    static bool not_loaded(const run_result& r) {
        return r.out.empty() && ((r.exited && r.status == 127) || (!r.exited && r.signal == 11));
    }
    std::string dialogue() const { return (GetParam().typed ? prompt : "") + done + press_key; }
    std::string output() const { return dir.path(GetParam().name + ".tga"); }
    bool converts(const run_result& r) const {
        return r.exited && r.status == 0 && r.out == dialogue() && r.err.empty() &&
               file_exists(output()) && read_file(output()) == expected;
    }
    // A 64 x 32 source at the case's name, in the folders its path names, and
    // the output it must give.
    void write_case_source() {
        const std::vector<uint16_t> words(64 * 32, 0x4321);
        const std::string source = dir.path(GetParam().name);
        std::filesystem::create_directories(std::filesystem::path(source).parent_path());
        write_file(source, source_bytes(64, 32, words));
        expected = expected_tga(64, 32, words);
    }
    std::string expected;
    const std::string memory_to_convert = message::no_memory_for(64, 32) + "\n";
    const std::string memory_to_go_on = message::no_memory_to_go_on + "\n";
};

TEST_P(starved_run, ends_with_its_dialogue_at_every_limit_under_which_it_starts) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    write_case_source();
    constexpr rlim_t step = 8 * 1024;

    // Where the program first loads, and where it first converts, each found by
    // halving a range of whole steps. Then every step between them, and a few
    // beyond.
    rlim_t low = 0, high = rlim_t{256} << 20;
    ASSERT_TRUE(converts(run_under(high))) << "does not convert under " << kib(high);
    ASSERT_TRUE(not_loaded(run_under(step))) << "loads under " << kib(step);
    const auto find_edge = [&](rlim_t from, rlim_t to, auto&& passes) {
        while (to - from > step) {
            const rlim_t middle = (from + to) / 2 / step * step;
            (passes(middle) ? to : from) = middle;
        }
        return to;
    };
    low = find_edge(step, high, [&](rlim_t l) { return !not_loaded(run_under(l)); });
    high = find_edge(low - step, high, [&](rlim_t l) { return converts(run_under(l)); });
    ASSERT_LE(high - low, rlim_t{16} << 20) << "too wide a range to sweep";

    int starved = 0;
    for (rlim_t limit = low; limit <= high + 8 * step; limit += step) {
        SCOPED_TRACE("address space limited to " + kib(limit));
        std::error_code ignored;
        std::filesystem::remove(output(), ignored);
        const auto result = run_under(limit);
        ASSERT_TRUE(result.exited && result.status == 0)
            << how_it_ended(result) << "; standard error: " << result.err;
        if (converts(result)) {
            continue;
        }
        ++starved;
        if (result.err == memory_to_convert) {
            EXPECT_EQ(result.out, dialogue());
        } else {
            ASSERT_EQ(result.err, memory_to_go_on);
            ASSERT_GE(result.out.size(), press_key.size()) << result.out;
            EXPECT_EQ(result.out.substr(result.out.size() - press_key.size()), press_key);
            EXPECT_EQ(
                dialogue().rfind(result.out.substr(0, result.out.size() - press_key.size()), 0), 0u)
                << result.out;
        }
        EXPECT_FALSE(file_exists(output())) << "an output despite the diagnostic";
    }
    // A tool linked statically may load only where it has memory enough to
    // convert too; then no run is starved.
    std::cout << "limits from " << kib(low) << " to " << kib(high + 8 * step) << ": " << starved
              << " starved\n";
}

#ifdef RAW15TGA_FAILING_ALLOCATION
// The same with a heap counted byte by byte from the process's start, in
// 16-byte steps where the run first gets past its paths and where it first
// converts. Just past the room that the tool asks for its paths, the runtime
// has had no room either for what it sets aside at start-up to throw with: a
// path that took more than that room would end the process (std::terminate).
TEST_P(starved_run, ends_with_its_dialogue_at_every_heap_budget) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_case_source();
    const auto run_with_heap = [&](size_t budget) {
        run_options options = options_for_case();
        options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_ALLOCATION},
                               {"RAW15TGA_HEAP_BUDGET", std::to_string(budget)}};
        return run(options);
    };
    if (converts(run_with_heap(0))) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    constexpr size_t step = 16;
    // The smallest heap, found by halving, that gives a run which passes.
    const auto find_edge = [&](auto&& passes) {
        size_t from = 0, to = size_t{1} << 20;
        while (to - from > step) {
            const size_t middle = (from + to) / 2 / step * step;
            (passes(run_with_heap(middle)) ? to : from) = middle;
        }
        return to;
    };
    ASSERT_TRUE(converts(run_with_heap(size_t{1} << 20))) << "does not convert with 1 MiB of heap";
    // Every step from where the prompt is first shown (from nothing, for an
    // argument) to past where the run first gets past its paths, and around
    // where it first converts.
    const size_t prompted =
        GetParam().typed
            ? find_edge([&](const run_result& r) { return r.out.rfind(prompt, 0) == 0; })
            : 0;
    const size_t past_paths =
        find_edge([&](const run_result& r) { return r.err != memory_to_go_on; });
    const size_t converting = find_edge([&](const run_result& r) { return converts(r); });
    std::vector<size_t> budgets;
    for (size_t budget = prompted > 256 ? prompted - 256 : 0; budget <= past_paths + 2048;
         budget += step) {
        budgets.push_back(budget);
    }
    for (size_t budget = converting > 1024 ? converting - 1024 : 0; budget <= converting + 256;
         budget += step) {
        budgets.push_back(budget);
    }
    for (const size_t budget : budgets) {
        SCOPED_TRACE("a heap of " + std::to_string(budget) + " bytes");
        std::error_code ignored;
        std::filesystem::remove(output(), ignored);
        const auto result = run_with_heap(budget);
        ASSERT_TRUE(result.exited && result.status == 0)
            << how_it_ended(result) << "; standard error: " << result.err;
        if (converts(result)) {
            continue;
        }
        if (result.err == memory_to_convert) {
            EXPECT_EQ(result.out, dialogue());
        } else {
            ASSERT_EQ(result.err, memory_to_go_on);
            // The prompt is shown only once there is room for the longest word.
            EXPECT_NE(result.out.rfind(prompt, 0), 0u) << "stopped after the prompt";
            ASSERT_GE(result.out.size(), press_key.size()) << result.out;
            EXPECT_EQ(result.out.substr(result.out.size() - press_key.size()), press_key);
        }
        EXPECT_FALSE(file_exists(output())) << "an output despite the diagnostic";
    }
}
#endif

const std::string held_name = std::string(200, 'h') + ".raw";
// Nearly as long as the longest path: 16 folders of 249 bytes and a name.
const std::string nearly_longest_path = [] {
    std::string path;
    for (int folder = 0; folder < 16; ++folder) {
        path += std::string(249, 'd') + "/";
    }
    return path + "photo.raw";
}();

INSTANTIATE_TEST_SUITE_P(
    paths, starved_run,
    testing::Values(starved_case{"argument", false, "t.raw"}, starved_case{"typed", true, "t.raw"},
                    starved_case{"long_argument", false, held_name},
                    starved_case{"long_typed", true, held_name},
                    starved_case{"nearly_longest_typed", true, nearly_longest_path}),
    [](const auto& info) { return info.param.label; });

#ifdef RAW15TGA_FAILING_ALLOCATION
// ---- With standard input closed the source opens as descriptor 0, which
// must be closed before the key wait whichever allocation fails.

TEST_F(memory, a_source_on_descriptor_0_is_closed_whenever_memory_runs_out) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_sample("a.raw");
    // A directory in the output's place: the run ends in a diagnostic.
    std::filesystem::create_directory(dir.path("a.raw.tga"));
    const auto run_failing_from = [&](unsigned long from) {
        run_options options;
        options.args = {"a.raw"};
        options.stdin_closed = true;
        options.directory = dir.root.string();
        return run_with_allocations_failing(options, RAW15TGA_FAILING_ALLOCATION, from);
    };
    const auto [full, full_report] = run_failing_from(0);
    if (full_report.empty()) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    EXPECT_EQ(full.out, done + press_key);
    EXPECT_EQ(full.err, message::cannot_create("a.raw.tga", "Is a directory") + "\n");
    // The count, then the descriptors the tool opened and left open.
    const unsigned long count = std::stoul(full_report);
    ASSERT_EQ(full_report, std::to_string(count));
    for (unsigned long from = 1; from <= count; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from) + " of " +
                     std::to_string(count));
        const auto [result, report] = run_failing_from(from);
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        EXPECT_EQ(report.find(' '), std::string::npos) << "left open: " << report;
    }
}

// ---- A 1 x 1 source whose pixel buffer cannot be had: a source of one pixel
// is as much an image as a larger one, and its missing buffer is not pixels
// missing from the file.

TEST_F(memory, a_one_pixel_source_without_its_buffer_is_said_to_lack_memory) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_file(dir.path("one.raw"), source_bytes(1, 1, {0x7C00}));
    const auto run_failing_from = [&](unsigned long from) {
        std::error_code ignored;
        std::filesystem::remove(dir.path("one.raw.tga"), ignored);
        run_options options;
        options.args = {"one.raw"};
        options.directory = dir.root.string();
        return run_with_allocations_failing(options, RAW15TGA_FAILING_ALLOCATION, from);
    };
    const auto [full, full_report] = run_failing_from(0);
    if (full_report.empty()) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    EXPECT_EQ(full.out, done + press_key);
    EXPECT_EQ(full.err, "");
    const std::string no_memory = message::no_memory_for(1, 1) + "\n";
    const std::string stops = message::no_memory_to_go_on + "\n";
    // Each run stops before its paths, lacks memory for the image, or converts
    // (what fails is the runtime's, not the run's). The first allocation past
    // the paths' room is the pixel buffer's.
    const unsigned long count = std::stoul(full_report);
    bool past_paths = false;
    for (unsigned long from = 1; from <= count; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from) + " of " +
                     std::to_string(count));
        const auto result = run_failing_from(from).first;
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        if (result.err == stops) {
            EXPECT_FALSE(past_paths) << "stopped after a run that got past its paths";
            continue;
        }
        if (!past_paths) {
            past_paths = true;
            EXPECT_EQ(result.err, no_memory) << "the pixel buffer refused";
        }
        EXPECT_EQ(result.out, done + press_key);
        if (result.err.empty()) {
            EXPECT_EQ(read_file(dir.path("one.raw.tga")), expected_tga(1, 1, {0x7C00}));
        } else {
            EXPECT_EQ(result.err, no_memory);
            EXPECT_FALSE(file_exists(dir.path("one.raw.tga")))
                << "an output despite the diagnostic";
        }
    }
    EXPECT_TRUE(past_paths) << "no run got past its paths";
}
#endif
#endif // _WIN32

} // namespace
