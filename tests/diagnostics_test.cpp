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
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
    // A byte just outside the continuation range where one is due: the bytes
    // after the lead are shown alone, each control among them escaped.
    cases.push_back({"four_byte_second_below",
                     {"\xf1\x7f\x80\x80"},
                     "",
                     cannot_open("\xf1\\x7f\x80\x80", "No such file or directory")});
    cases.push_back({"three_byte_second_above",
                     {"\xe1\xc0\x85"},
                     "",
                     cannot_open("\xe1\xc0\x85", "No such file or directory")});
    cases.push_back({"four_byte_second_above",
                     {"\xf1\xc0\x80\x80"},
                     "",
                     cannot_open("\xf1\xc0\x80\x80", "No such file or directory")});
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

// ---- A name on a terminal: the upper controls (0x80-0x9f) escaped as the
// terminal's character set, named by the locale in the environment, reads
// them. Standard output and error are the terminal.

struct terminal_name_case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string name;
    std::string shown;
    bool own_locale = false; // LOCPATH holds a UTF-8 locale named "plain"
    friend void PrintTo(const terminal_name_case& c, std::ostream* out) { *out << c.label; }
};

class name_on_a_terminal : public diagnostics,
                           public testing::WithParamInterface<terminal_name_case> {};

TEST_P(name_on_a_terminal, is_shown_for_the_terminals_character_set) {
    const terminal_name_case& c = GetParam();
    pty_options options;
    options.args = {c.name};
    options.directory = dir.root.string();
    options.environment = c.environment;
    if (c.own_locale) {
        if (tool_is_wrapped()) {
            GTEST_SKIP() << "the system's locale loader keeps a copy of LOCPATH that it never "
                            "gives back, which the wrapper's leak check reports as the tool's";
        }
        // The system's own UTF-8 locale under a name that says no character set.
        const std::string installed = "/usr/lib/locale/C.utf8";
        if (!std::filesystem::is_directory(installed)) {
            GTEST_SKIP() << installed << " is missing (Debian's package libc-bin)";
        }
        std::filesystem::create_directory(dir.path("locales"));
        std::filesystem::copy(installed, dir.path("locales/plain"),
                              std::filesystem::copy_options::recursive);
        options.environment.emplace_back("LOCPATH", dir.path("locales"));
        // Loaded as UTF-8 by a program built as the tool is: a statically
        // linked one (the 32-bit build) gets the C locale's character set.
        // Asked in a child, as newlocale keeps a copy of LOCPATH.
        const pid_t asker = fork();
        if (asker == 0) {
            setenv("LOCPATH", dir.path("locales").c_str(), 1);
            const locale_t plain = newlocale(LC_CTYPE_MASK, "plain", locale_t{});
            _exit(plain && std::strcmp(nl_langinfo_l(CODESET, plain), "UTF-8") == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(asker, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            GTEST_SKIP() << installed << " is not loaded as UTF-8 by a program of this build";
        }
        // The system's newlocale does not give back its copy of LOCPATH, which
        // LeakSanitizer would report as the tool's.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.environment.emplace_back("ASAN_OPTIONS",
                                         std::string(asan ? asan : "") + ":detect_leaks=0");
    }
    pty_child child = start_on_pty(options);
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    send_keys(child, "x");
    EXPECT_EQ(wait_for_exit(child), 0);
    // The message and the reason in English whatever the locale.
    EXPECT_EQ(child.output, "raw15tga: cannot open " + c.shown +
                                ": No such file or directory\r\nFile not found\r\n" + press_key);
}

// U+011B, whose second byte is CSI in Latin-1; U+0085, a control in both; a
// Latin-1 letter and a no-break space, which are no UTF-8.
const std::string csi_name = "caf\xc4\x9b"
                             "2J-\xc2\x85-\xe9-\xa0";
const std::string csi_name_as_utf8 = "caf\xc4\x9b"
                                     "2J-\\xc2\\x85-\xe9-\xa0";
const std::string csi_name_as_latin1 = "caf\xc4\\x9b"
                                       "2J-\xc2\\x85-\xe9-\xa0";
const std::string latin1 = "en_US.ISO-8859-1";

INSTANTIATE_TEST_SUITE_P(
    names, name_on_a_terminal,
    testing::Values(
        // The edges of a UTF-8 character's continuation bytes, with no locale set.
        terminal_name_case{"four_byte_second_below", {}, "\xf1\x7f\x80\x80", "\xf1\\x7f\\x80\\x80"},
        terminal_name_case{"three_byte_second_above", {}, "\xe1\xc0\x85", "\xe1\xc0\\x85"},
        terminal_name_case{"four_byte_second_above", {}, "\xf1\xc0\x80\x80", "\xf1\xc0\\x80\\x80"},
        // Which locale names the character set, and what each says.
        terminal_name_case{"no_locale", {}, csi_name, csi_name_as_utf8},
        terminal_name_case{"c_locale", {{"LC_ALL", "C"}}, csi_name, csi_name_as_utf8},
        terminal_name_case{"posix_locale", {{"LANG", "POSIX"}}, csi_name, csi_name_as_utf8},
        terminal_name_case{"utf8", {{"LC_ALL", "C.UTF-8"}}, csi_name, csi_name_as_utf8},
        terminal_name_case{
            "utf8_spelt_short", {{"LANG", "de_DE.utf8"}}, csi_name, csi_name_as_utf8},
        terminal_name_case{"latin1_in_lc_all", {{"LC_ALL", latin1}}, csi_name, csi_name_as_latin1},
        terminal_name_case{
            "latin1_in_lc_ctype", {{"LC_CTYPE", latin1}}, csi_name, csi_name_as_latin1},
        terminal_name_case{"latin1_in_lang", {{"LANG", latin1}}, csi_name, csi_name_as_latin1},
        terminal_name_case{"latin9_with_a_modifier",
                           {{"LANG", "de_DE.ISO-8859-15@euro"}},
                           csi_name,
                           csi_name_as_latin1},
        terminal_name_case{"lc_all_before_lc_ctype",
                           {{"LC_ALL", latin1}, {"LC_CTYPE", "C.UTF-8"}},
                           csi_name,
                           csi_name_as_latin1},
        terminal_name_case{"lc_ctype_before_lang",
                           {{"LC_CTYPE", "C.UTF-8"}, {"LANG", latin1}},
                           csi_name,
                           csi_name_as_utf8},
        terminal_name_case{"empty_lc_all_passed_over",
                           {{"LC_ALL", ""}, {"LC_CTYPE", latin1}},
                           csi_name,
                           csi_name_as_latin1},
        terminal_name_case{"empty_lc_ctype_passed_over",
                           {{"LC_CTYPE", ""}, {"LANG", latin1}},
                           csi_name,
                           csi_name_as_latin1},
        // No character set in the name: the system's, or escaped when the
        // system has no such locale.
        terminal_name_case{"unknown_locale", {{"LANG", "xx_XX"}}, csi_name, csi_name_as_latin1},
        terminal_name_case{"installed_utf8_locale_without_a_codeset",
                           {{"LC_ALL", "plain"}},
                           csi_name,
                           csi_name_as_utf8,
                           true}),
    [](const auto& info) { return info.param.label; });

// ---- A locale whose texts are German: the tool's messages and the system's
// reasons stay as they are, on a terminal and off it.

TEST_F(diagnostics, a_translating_locale_changes_no_text) {
    const std::string sources = "/usr/share/i18n/locales/de_DE";
    if (!file_exists(sources)) {
        GTEST_SKIP() << sources << " is missing (Debian's package locales)";
    }
    const std::string locales = dir.path("locales");
    std::filesystem::create_directory(locales);
    const std::string make =
        "timeout 60 localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP()
            << "localedef could not make de_DE.UTF-8 (Debian's packages libc-bin and locales)";
    }
    // That the system would give German texts in this locale: asked in a child
    // process, as newlocale keeps a copy of LOCPATH that it never gives back.
    int reply[2];
    ASSERT_EQ(pipe(reply), 0);
    const pid_t asker = fork();
    if (asker == 0) {
        setenv("LOCPATH", locales.c_str(), 1);
        const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t{});
        const char* text = german ? strerror_l(ENOENT, german) : "not loaded";
        const ssize_t ignored = write(reply[1], text, std::strlen(text));
        static_cast<void>(ignored);
        _exit(0);
    }
    close(reply[1]);
    std::string german_reason;
    char buffer[256];
    for (ssize_t got; (got = read(reply[0], buffer, sizeof buffer)) > 0;) {
        german_reason.append(buffer, static_cast<size_t>(got));
    }
    close(reply[0]);
    waitpid(asker, nullptr, 0);
    ASSERT_NE(german_reason, "not loaded") << "de_DE.UTF-8 made but not loaded";
    if (german_reason == "No such file or directory") {
        GTEST_SKIP() << "no German texts of the system's errors (Debian's package libc-l10n)";
    }
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};

    run_options options;
    options.args = {"caf\xc3\xa9.raw"};
    options.environment = environment;
    const auto result = run(options);
    EXPECT_EQ(result.out, not_found + press_key);
    EXPECT_EQ(result.err, cannot_open("caf\xc3\xa9.raw", "No such file or directory"));

    pty_options on_terminal;
    on_terminal.args = {"caf\xc3\xa9.raw"};
    on_terminal.directory = dir.root.string();
    on_terminal.environment = environment;
    pty_child child = start_on_pty(on_terminal);
    ASSERT_TRUE(read_until(child, press_key)) << child.output;
    send_keys(child, "x");
    EXPECT_EQ(wait_for_exit(child), 0);
    EXPECT_EQ(child.output, "raw15tga: cannot open caf\xc3\xa9.raw: No such file or directory\r\n"
                            "File not found\r\n" +
                                press_key);
}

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

// ---- A 1 x 1 source whose pixel buffer cannot be had: a source of one pixel
// is as much an image as a larger one, and its missing buffer is not pixels
// missing from the file.

TEST_F(diagnostics, a_one_pixel_source_without_its_buffer_is_said_to_lack_memory) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_file(dir.path("one.raw"), source_bytes(1, 1, {0x7C00}));
    const std::string count_path = dir.root.string() + ".count";
    const auto run_failing_from = [&](unsigned long from) {
        std::error_code ignored;
        std::filesystem::remove(dir.path("one.raw.tga"), ignored);
        run_options options;
        options.args = {"one.raw"};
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
    EXPECT_EQ(full.err, "");
    const std::string no_memory =
        "raw15tga: not enough memory to convert a 1 x 1 image; no output written\n";
    const std::string stops = "raw15tga: not enough memory to go on; the run stops here\n";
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
