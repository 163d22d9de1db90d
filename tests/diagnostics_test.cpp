// What the tool tells a user on standard error, run as a user would: which
// source could not be opened and why, arguments it ignores, and a run starved
// of memory at every limit under which it starts, which still ends with its
// dialogue. Standard output keeps exactly its dialogue in every case.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace {

const std::string prompt = "Enter file - > " + line_end;
const std::string not_found = "File not found" + line_end;
const std::string done = "It's done" + line_end;
const std::string press_key = "Press any key to exit...";

struct diagnostics : testing::Test {
    scratch_dir dir;

    void write_sample(const std::string& name) {
        write_file(dir.path(name), source_bytes(2, 1, {0x7C00, 0x001F}));
    }
    run_result run(run_options options) {
        options.directory = dir.root.string();
        return run_tool(options);
    }
};

// ---- A source that cannot be opened: which one, and why.

struct unopenable_case {
    std::string label;
    std::vector<std::string> args; // or, when empty, `input` typed at the prompt
    std::string input;
    std::string err;                  // standard error, exactly
    bool needs_ordinary_user = false; // root opens whatever it likes
    friend void PrintTo(const unopenable_case& c, std::ostream* out) { *out << c.label; }
};

class unopenable_source : public diagnostics,
                          public testing::WithParamInterface<unopenable_case> {};

TEST_P(unopenable_source, is_named_with_the_reason_before_file_not_found) {
    const unopenable_case& c = GetParam();
#ifndef _WIN32
    if (c.needs_ordinary_user && geteuid() == 0) {
        GTEST_SKIP() << "run as root, which may open any file";
    }
#endif
    std::filesystem::create_directory(dir.path("folder.raw"));
    write_sample("a.raw");
    write_file(dir.path("secret.raw"), "");
    std::filesystem::permissions(dir.path("secret.raw"), std::filesystem::perms::none);
    const auto before = list_dir(dir.root.string());

    run_options options;
    options.args = c.args;
    if (c.args.empty()) {
        options.input = c.input;
    }
    const auto result = run(options);
    EXPECT_TRUE(result.exited && result.status == 0);
    EXPECT_EQ(result.out, (c.args.empty() ? prompt : "") + not_found + press_key);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(list_dir(dir.root.string()), before);
    std::filesystem::permissions(dir.path("secret.raw"), std::filesystem::perms::owner_all);
}

std::string cannot_open(const std::string& shown, const std::string& reason) {
    return message::cannot_open(shown, reason) + line_end;
}

const std::string long_name = std::string(300, 'n') + ".raw";

std::vector<unopenable_case> unopenable_cases() {
    std::vector<unopenable_case> cases = {
        {"missing", {"missing.raw"}, "", cannot_open("missing.raw", "No such file or directory")},
        {"empty", {""}, "", cannot_open("", "No such file or directory")},
        {"directory", {"folder.raw"}, "", cannot_open("folder.raw", "Is a directory")},
        {"wildcard", {"*.raw"}, "", cannot_open("*.raw", "No such file or directory")},
        {"typed_missing",
         {},
         "missing.raw\n",
         cannot_open("missing.raw", "No such file or directory")},
        {"typed_directory", {}, "folder.raw\n", cannot_open("folder.raw", "Is a directory")},
        {"end_of_input", {}, "", cannot_open("", "No such file or directory")},
        // A word holding a NUL names no file: the system would take the name
        // only up to the NUL, so it is not opened at all.
        {"typed_with_a_nul",
         {},
         std::string("a.raw\0x", 7) + "\n",
         cannot_open("a.raw\\x00x", "Invalid argument")},
    };
#ifndef _WIN32
    cases.push_back(
        {"under_a_file", {"a.raw/x.raw"}, "", cannot_open("a.raw/x.raw", "Not a directory")});
    cases.push_back({"no_permission",
                     {"secret.raw"},
                     "",
                     cannot_open("secret.raw", "Permission denied"),
                     true});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(sources, unopenable_source, testing::ValuesIn(unopenable_cases()),
                         [](const auto& info) { return info.param.label; });

#ifdef __linux__
TEST_F(diagnostics, a_typed_word_longer_than_any_path_is_said_to_be_too_long) {
    run_options options;
    options.input = std::string(5000, 'w') + "\n";
    const auto result = run(options);
    EXPECT_TRUE(result.exited && result.status == 0);
    EXPECT_EQ(result.out, prompt + not_found + press_key);
    // The word as far as it was kept: as much as a path can hold.
    EXPECT_EQ(result.err, cannot_open(std::string(4095, 'w'), "File name too long"));
}
#endif

// ---- Arguments after the first.

struct extra_arguments_case {
    std::string label;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    friend void PrintTo(const extra_arguments_case& c, std::ostream* out) { *out << c.label; }
};

class extra_arguments : public diagnostics,
                        public testing::WithParamInterface<extra_arguments_case> {};

TEST_P(extra_arguments, are_ignored_and_said_to_be) {
    const extra_arguments_case& c = GetParam();
    write_sample("a.raw");
    write_sample("b.raw");
    run_options options;
    options.args = c.args;
    const auto result = run(options);
    EXPECT_TRUE(result.exited && result.status == 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(file_exists(dir.path("b.raw.tga")));
    EXPECT_EQ(file_exists(dir.path("a.raw.tga")), c.args[0] == "a.raw");
}

const std::string ignored_one = message::arguments_ignored(1) + line_end;

INSTANTIATE_TEST_SUITE_P(
    runs, extra_arguments,
    testing::Values(extra_arguments_case{"one_file_alone", {"a.raw"}, done + press_key, ""},
                    extra_arguments_case{
                        "one_more", {"a.raw", "b.raw"}, done + press_key, ignored_one},
                    extra_arguments_case{"three_more",
                                         {"a.raw", "b.raw", "", "b.raw"},
                                         done + press_key,
                                         message::arguments_ignored(3) + line_end},
                    extra_arguments_case{
                        "the_first_missing",
                        {"missing.raw", "b.raw"},
                        not_found + press_key,
                        ignored_one + cannot_open("missing.raw", "No such file or directory")}),
    [](const auto& info) { return info.param.label; });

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

class starved_run : public diagnostics, public testing::WithParamInterface<starved_case> {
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

#ifdef __linux__
// ---- An incomplete output whose name cannot be removed: a mount point (a file
// bound onto the name, in a mount namespace of this test process's own).

TEST_F(diagnostics, an_output_that_cannot_be_removed_is_said_to_be_kept_with_the_reason) {
    write_file(dir.path("photo.raw"), source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F)));
    write_file(dir.path("bound.tga"), "an earlier output");
    write_file(dir.path("photo.raw.tga"), "");
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
    }
    if (mount(dir.path("bound.tga").c_str(), dir.path("photo.raw.tga").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
        GTEST_SKIP() << "cannot bind a file here: " << std::strerror(errno);
    }
    run_options options;
    options.args = {"photo.raw"};
    options.limits = {{RLIMIT_FSIZE, 1000}}; // the write fails: File too large
    const auto result = run(options);
    const std::string left = read_file(dir.path("bound.tga"));
    umount2(dir.path("photo.raw.tga").c_str(), MNT_DETACH);
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_EQ(result.out, done + press_key);
    EXPECT_EQ(result.err, "raw15tga: cannot write photo.raw.tga: File too large; the incomplete "
                          "file could not be removed: Device or resource busy\n");
    EXPECT_EQ(left, "") << "the incomplete file was not emptied";
}
#endif

#ifdef RAW15TGA_FAILING_ALLOCATION
// ---- With standard input closed the source opens as descriptor 0, which
// must be closed before the key wait whichever allocation fails.

TEST_F(diagnostics, a_source_on_descriptor_0_is_closed_whenever_memory_runs_out) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_sample("a.raw");
    // A directory in the output's place: the run ends in a diagnostic.
    std::filesystem::create_directory(dir.path("a.raw.tga"));
    const std::string count_path = dir.root.string() + ".count";
    const auto run_failing_from = [&](unsigned long from) {
        run_options options;
        options.args = {"a.raw"};
        options.stdin_closed = true;
        options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_ALLOCATION},
                               {"RAW15TGA_FAIL_FROM", std::to_string(from)},
                               {"RAW15TGA_ALLOCATION_COUNT", count_path}};
        const auto result = run(options);
        std::string report;
        if (file_exists(count_path)) {
            report = read_file(count_path);
            std::filesystem::remove(count_path);
        }
        return std::make_pair(result, report);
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
#endif

#endif // _WIN32

} // namespace
