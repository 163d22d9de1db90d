// What the tool tells a user on standard error, run as a user would: which
// source could not be opened and why, arguments it ignores, names on a
// terminal, a translating locale, an output whose name cannot be removed.
// Standard output keeps exactly its dialogue in every case (memory that runs
// out is in memory_test.cpp).
#include "support/end_to_end.h"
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

// The tool run in a scratch directory on a 2 x 1 sample.
struct diagnostics : end_to_end_on_a_small_sample {};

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
    EXPECT_EQ(child.output, message::cannot_open(c.shown, "No such file or directory") +
                                "\r\nFile not found\r\n" + press_key);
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
    if (german_reason == "not loaded") {
        // The host's localedef writes the host's format, which a build for
        // another processor (s390x under qemu-user) cannot read.
        GTEST_SKIP() << "de_DE.UTF-8, made by this host's localedef, cannot be loaded by a "
                        "program of this build";
    }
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
    EXPECT_EQ(child.output, message::cannot_open("caf\xc3\xa9.raw", "No such file or directory") +
                                "\r\nFile not found\r\n" + press_key);
}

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
    EXPECT_EQ(result.err, message::cannot_write("photo.raw.tga", "File too large",
                                                message::not_removed("Device or resource busy")) +
                              "\n");
    EXPECT_EQ(left, "") << "the incomplete file was not emptied";
}
#endif

#endif // _WIN32

} // namespace
