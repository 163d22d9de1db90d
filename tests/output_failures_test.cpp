// Outputs whose writing fails, run as a user would meet them: outputs that
// cannot be made or written, full disks, the output named by the source; a
// file-size limit at every edge of a write's progress, a close that reports an
// error, a read-only output left by a strict umask, and outputs that can be
// neither emptied nor removed. Each run must say exactly what became of the
// file, and no partial image is left under any name.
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
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#endif

namespace {

// The tool run in a scratch directory, for an output that fails.
struct output_failures : end_to_end {};

// ---- Outputs that cannot be made or written: the obstacle is reported, no
// partial image is left under any name, the source is never touched.

// Outputs that cannot be made: the obstacle is reported and left as it was.
struct output_obstacle {
    std::string label;
    std::string source;                      // written as the sample
    void (*arrange)(const scratch_dir& dir); // puts the obstacle in place
    std::string err;                         // standard error, exactly
    bool err_is_prefix;                      // `err` is only how it begins
    void (*check)(const scratch_dir& dir);   // the obstacle afterwards
    friend void PrintTo(const output_obstacle& c, std::ostream* out) { *out << c.label; }
};

class output_obstacles : public end_to_end, public testing::WithParamInterface<output_obstacle> {};

TEST_P(output_obstacles, are_reported_and_left_as_they_are) {
    const auto& c = GetParam();
    write_sample(c.source);
    c.arrange(dir);
    const auto result = run({c.source});
    expect_dialogue(result, done + press_key);
    if (c.err_is_prefix) {
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    } else {
        EXPECT_EQ(result.err, c.err);
    }
    c.check(dir);
}

const std::string too_long_name(252, 'n'); // the source fits, its ".tga" name does not

std::vector<output_obstacle> obstacles() {
    std::vector<output_obstacle> cases = {
        output_obstacle{"a_directory", "photo.raw",
                        [](const scratch_dir& dir) {
                            std::filesystem::create_directory(dir.path("photo.raw.tga"));
                        },
#ifdef _WIN32
                        message::cannot_create("photo.raw.tga", ""), true,
#else
                        message::cannot_create("photo.raw.tga", "Is a directory") + "\n", false,
#endif
                        [](const scratch_dir& dir) {
                            EXPECT_TRUE(std::filesystem::is_directory(dir.path("photo.raw.tga")));
                        }}};
#ifndef _WIN32
    cases.insert(
        cases.end(),
        {output_obstacle{
             "a_name_over_the_file_name_limit", too_long_name, [](const scratch_dir&) {},
             message::cannot_create(too_long_name + ".tga", "File name too long") + "\n", false,
             [](const scratch_dir& dir) {
                 EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{too_long_name});
             }},
         output_obstacle{"a_device_that_refuses_writes", "photo.raw",
                         [](const scratch_dir& dir) {
                             std::filesystem::create_symlink("/dev/full",
                                                             dir.path("photo.raw.tga"));
                         },
                         message::cannot_write("photo.raw.tga", "No space left on device",
                                               message::not_regular) +
                             "\n",
                         false,
                         [](const scratch_dir& dir) {
                             EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
                             EXPECT_EQ(std::filesystem::read_symlink(dir.path("photo.raw.tga")),
                                       "/dev/full");
                         }}});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(outputs, output_obstacles, testing::ValuesIn(obstacles()),
                         [](const auto& info) { return info.param.label; });

#ifndef _WIN32
TEST_F(output_failures, a_write_that_fails_partway_leaves_no_output) {
    const std::string source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234));
    write_file(dir.path("big.raw"), source);
    write_file(dir.path("big.raw.tga"), "an earlier output");
    run_options options;
    options.args = {"big.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}}; // as `ulimit -f 4`; SIGXFSZ at its default
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err,
              message::cannot_write("big.raw.tga", "File too large", message::removed) + "\n");
    EXPECT_FALSE(file_exists(dir.path("big.raw.tga")));
    EXPECT_EQ(read_file(dir.path("big.raw")), source);
}

TEST_F(output_failures, a_failed_output_with_other_names_is_emptied_and_said_to_have_them) {
    const std::string source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x1234));
    write_file(dir.path("big.raw"), source);
    write_file(dir.path("precious.txt"), "precious words");
    std::filesystem::create_hard_link(dir.path("precious.txt"), dir.path("big.raw.tga"));
    run_options options;
    options.args = {"big.raw"};
    options.limits = {{RLIMIT_FSIZE, 4096}};
    const auto result = run(options);
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_write("big.raw.tga", "File too large",
                                                message::emptied_with_other_names) +
                              "\n");
    EXPECT_EQ(read_file(dir.path("precious.txt")), "");
    EXPECT_EQ(read_file(dir.path("big.raw.tga")), "");
    EXPECT_EQ(std::filesystem::hard_link_count(dir.path("precious.txt")), 2u);
}

#endif

#ifdef __linux__
// 20 KiB of source leaves room for less than the 30 KiB output.
const std::string big_source = source_bytes(100, 100, std::vector<uint16_t>(10000, 0x7C1F));

TEST_F(full_disk, a_new_output_that_does_not_fit_is_removed) {
    write_file(mount_point + "/photo.raw", big_source);
    const auto result = run({"small/photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_write("small/photo.raw.tga", "No space left on device",
                                                message::removed) +
                              "\n");
    EXPECT_FALSE(file_exists(mount_point + "/photo.raw.tga"));
    EXPECT_EQ(read_file(mount_point + "/photo.raw"), big_source);
}

// The disk the new output lacks past the earlier one's length is reserved
// before any byte of it changes: refused, the earlier output is as it was.
TEST_F(full_disk, an_earlier_output_that_cannot_grow_is_left_as_it_was) {
    write_file(mount_point + "/photo.raw", big_source);
    write_file(mount_point + "/photo.raw.tga", "an earlier output");
    const auto result = run({"small/photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_write("small/photo.raw.tga", "No space left on device",
                                                message::left_unchanged) +
                              "\n");
    EXPECT_EQ(read_file(mount_point + "/photo.raw.tga"), "an earlier output");
    EXPECT_EQ(read_file(mount_point + "/photo.raw"), big_source);
}

TEST_F(full_disk, an_output_link_into_a_full_file_system_is_kept_and_its_file_emptied) {
    // The source is not on the small file system: a 45 KiB output is needed.
    const std::string source = source_bytes(150, 100, std::vector<uint16_t>(15000, 0x7C1F));
    write_file(dir.path("photo.raw"), source);
    std::filesystem::create_symlink(mount_point + "/target.tga", dir.path("photo.raw.tga"));
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::cannot_write("photo.raw.tga", "No space left on device",
                                                message::emptied_behind_link) +
                              "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("photo.raw.tga")));
    EXPECT_EQ(std::filesystem::file_size(mount_point + "/target.tga"), 0u);
    EXPECT_EQ(read_file(dir.path("photo.raw")), source);
}

#endif

#ifndef _WIN32
// An output name that is a second name of the source must not destroy it.
struct source_link_case {
    std::string name;
    bool symbolic;
    friend void PrintTo(const source_link_case& c, std::ostream* out) { *out << c.name; }
};

class output_names_the_source : public end_to_end,
                                public testing::WithParamInterface<source_link_case> {};

TEST_P(output_names_the_source, nothing_is_written_and_the_source_is_untouched) {
    write_sample("photo.raw");
    const std::string before = read_file(dir.path("photo.raw"));
    if (GetParam().symbolic) {
        std::filesystem::create_symlink("photo.raw", dir.path("photo.raw.tga"));
    } else {
        std::filesystem::create_hard_link(dir.path("photo.raw"), dir.path("photo.raw.tga"));
    }
    const auto result = run({"photo.raw"});
    expect_dialogue(result, done + press_key);
    EXPECT_EQ(result.err, message::is_the_source("photo.raw.tga") + "\n");
    EXPECT_EQ(read_file(dir.path("photo.raw")), before);
    EXPECT_EQ(list_dir(dir.root.string()),
              (std::vector<std::string>{"photo.raw", "photo.raw.tga"}));
}

INSTANTIATE_TEST_SUITE_P(links, output_names_the_source,
                         testing::Values(source_link_case{"symbolic_link", true},
                                         source_link_case{"hard_link", false}),
                         [](const auto& info) { return info.param.name; });

#endif

#ifndef _WIN32

// 100 x 100 pixels: an 18-byte header and 30000 pixel bytes.
const std::vector<uint16_t> words(10000, 0x7C1F);
const uint64_t output_size = 18 + 3 * 10000;

struct failed_output : testing::Test {
    scratch_dir dir;

    void SetUp() override { write_file(dir.path("photo.raw"), source_bytes(100, 100, words)); }
    run_options options(rlim_t file_size_limit) const {
        run_options options;
        options.args = {"photo.raw"};
        options.directory = dir.root.string();
        options.limits = {{RLIMIT_FSIZE, file_size_limit}}; // SIGXFSZ at its default
        return options;
    }
};

void expect_diagnostic(const run_result& result, const std::string& err) {
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_EQ(result.out, done + press_key);
    EXPECT_EQ(result.err, err);
}

// Runs with the failing close preloaded: closing `failing` (none when empty)
// reports EIO. `open_at_exit` gets the descriptors the tool left open; false
// when the library did not take effect (`result` still holds the run, made
// without it) or, with a `runner`, when the run could not be made.
bool run_with_failing_close(run_options options, const std::string& failing, run_result& result,
                            std::string& open_at_exit,
                            std::optional<run_result> (*runner)(const run_options&,
                                                                std::string&) = nullptr,
                            std::string* skipped = nullptr) {
    const std::string seen = options.directory + ".seen";
    options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_CLOSE},
                           {"RAW15TGA_FAILING_CLOSE", failing},
                           {"RAW15TGA_PRELOAD_SEEN", seen}};
    if (runner) {
        const auto ran = runner(options, *skipped);
        if (!ran) {
            return false;
        }
        result = *ran;
    } else {
        result = run_tool(options);
    }
    std::error_code error;
    if (!std::filesystem::exists(seen, error)) {
        if (skipped) {
            *skipped = "LD_PRELOAD does not take effect on this tool (linked statically?)";
        }
        return false;
    }
    // An emulator that runs the tool (qemu-user) is a program of the host,
    // whose own loader cannot take the tool's library and says so.
    if (result.err.find("cannot be preloaded") != std::string::npos) {
        std::filesystem::remove(seen, error);
        if (skipped) {
            *skipped = "the wrapper's own loader cannot take the tool's preloaded library";
        }
        return false;
    }
    open_at_exit = read_file(seen);
    std::filesystem::remove(seen, error);
    return true;
}

bool takes_no_preload() {
    return tool_is_instrumented() && !tool_is_wrapped(); // a sanitizer's runtime comes first
}

// A file-size limit stops the write wherever it falls: at its first byte,
// inside the header, at its end, one byte into the pixels, inside them, one
// byte short. Only a limit that holds the whole file lets it through; one that
// lets no byte through leaves the earlier output as it was, and once a byte is
// written the output is removed.
class file_size_limit : public failed_output, public testing::WithParamInterface<rlim_t> {};

TEST_P(file_size_limit, stops_the_write_with_the_reason_and_leaves_no_output) {
    const rlim_t limit = GetParam();
    if (tool_is_wrapped() && limit < 4096) {
        GTEST_SKIP() << "the wrapper writes files of its own, which a limit this small stops";
    }
    write_file(dir.path("photo.raw.tga"), "an earlier output");
    const auto result = run_tool(options(limit));
    if (limit >= output_size) {
        expect_diagnostic(result, "");
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(100, 100, words));
    } else if (limit == 0) {
        // Not a byte could be written: the earlier output is as it was.
        expect_diagnostic(result, message::cannot_write("photo.raw.tga", "File too large",
                                                        message::left_unchanged) +
                                      "\n");
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), "an earlier output");
    } else {
        expect_diagnostic(
            result,
            message::cannot_write("photo.raw.tga", "File too large", message::removed) + "\n");
        EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
    }
    EXPECT_EQ(read_file(dir.path("photo.raw")), source_bytes(100, 100, words));
}

INSTANTIATE_TEST_SUITE_P(bytes, file_size_limit,
                         testing::Values(0, 1, 17, 18, 19, 20, 4096, output_size - 1, output_size),
                         [](const auto& info) { return std::to_string(info.param); });

// Closing the output fails after every byte was written: the data may never
// have reached the disk, so the output is discarded like any other failure.
// Whatever else names it is left holding nothing.
struct failing_close_case {
    std::string label;
    void (*arrange)(const scratch_dir& dir);
    std::string outcome;
    std::vector<std::string> names;       // left in the directory afterwards
    std::vector<std::string> empty_names; // of those, the ones naming an empty file
    friend void PrintTo(const failing_close_case& c, std::ostream* out) { *out << c.label; }
};

class failing_close : public failed_output,
                      public testing::WithParamInterface<failing_close_case> {};

TEST_P(failing_close, discards_the_output) {
    if (takes_no_preload()) {
        GTEST_SKIP() << "a sanitized tool takes no other library before its runtime";
    }
    const auto& c = GetParam();
    c.arrange(dir);
    run_result result;
    std::string open_at_exit;
    if (!run_with_failing_close(options(RLIM_INFINITY), dir.path("photo.raw.tga"), result,
                                open_at_exit)) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    expect_diagnostic(
        result, message::cannot_write("photo.raw.tga", "Input/output error", c.outcome) + "\n");
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    EXPECT_EQ(names_differ(dir, c.names, c.empty_names), "");
}

INSTANTIATE_TEST_SUITE_P(
    outputs, failing_close,
    testing::Values(
        failing_close_case{
            "a_new_file", [](const scratch_dir&) {}, message::removed, {"photo.raw"}, {}},
        failing_close_case{"a_file_with_a_second_name",
                           [](const scratch_dir& dir) {
                               write_file(dir.path("photo.raw.tga"), "an earlier output");
                               std::filesystem::create_hard_link(dir.path("photo.raw.tga"),
                                                                 dir.path("second.tga"));
                           },
                           message::emptied_with_other_names,
                           {"photo.raw", "photo.raw.tga", "second.tga"},
                           {"photo.raw.tga", "second.tga"}},
        failing_close_case{"a_symbolic_link",
                           [](const scratch_dir& dir) {
                               std::filesystem::create_symlink("target.tga",
                                                               dir.path("photo.raw.tga"));
                           },
                           message::emptied_behind_link,
                           {"photo.raw", "photo.raw.tga", "target.tga"},
                           {"target.tga"}}),
    [](const auto& info) { return info.param.label; });

// An output that refuses to shrink, a name for a sealed memory file of this
// process, holds the bytes written when the write fails: it is no removed file.
TEST_F(failed_output, an_output_that_cannot_be_emptied_is_said_to_be_kept) {
    // Empty when the run begins, so that it opens as an output.
    ASSERT_TRUE(make_output_that_cannot_shrink(dir.path("photo.raw.tga"), ""));
    run_result result;
    std::string open_at_exit;
    // Without the look at its descriptors where the library cannot be had.
    if (takes_no_preload() || !run_with_failing_close(options(4096), "", result, open_at_exit)) {
        result = run_tool(options(4096));
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    expect_diagnostic(result,
                      message::cannot_write("photo.raw.tga", "File too large",
                                            message::not_removed("Operation not permitted")) +
                          "\n");
    EXPECT_EQ(info.st_size, 4096);
}

// A strict umask creates the output read-only, or with no permission at all:
// it is still found, by its name, and removed.
class strict_umask : public failed_output, public testing::WithParamInterface<mode_t> {};

TEST_P(strict_umask, a_failed_output_is_still_removed) {
    if (tool_is_wrapped() && (GetParam() & 0400) != 0) {
        GTEST_SKIP() << "the wrapper cannot open files of its own under this umask";
    }
    if (geteuid() == 0) {
        ASSERT_EQ(chown(dir.root.c_str(), getpwnam("nobody") ? getpwnam("nobody")->pw_uid : 65534,
                        static_cast<gid_t>(-1)),
                  0);
    }
    run_options run = options(4096);
    run.file_mask = GetParam();
    std::string skipped;
    const auto result = run_as_ordinary_user(run, skipped);
    if (!result) {
        GTEST_SKIP() << skipped;
    }
    expect_diagnostic(
        *result, message::cannot_write("photo.raw.tga", "File too large", message::removed) + "\n");
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"photo.raw"});
}

INSTANTIATE_TEST_SUITE_P(masks, strict_umask, testing::Values(0277, 0777), [](const auto& info) {
    return "umask_0" + std::to_string(info.param / 64) + std::to_string(info.param / 8 % 8) +
           std::to_string(info.param % 8);
});

// Runs as an ordinary user, the owner of the scratch directory, under the
// umask `mask`, with closing the output failing. False, with `skipped` saying
// why, when that run cannot be made.
bool run_close_failing_under_umask(failed_output& test, mode_t mask, run_result& result,
                                   std::string& open_at_exit, std::string& skipped) {
    if (takes_no_preload()) {
        skipped = "a sanitized tool takes no other library before its runtime";
        return false;
    }
    if (tool_is_wrapped() && (mask & 0400) != 0) {
        skipped = "the wrapper cannot open files of its own under this umask";
        return false;
    }
    if (geteuid() == 0) {
        EXPECT_EQ(chown(test.dir.root.c_str(),
                        getpwnam("nobody") ? getpwnam("nobody")->pw_uid : 65534,
                        static_cast<gid_t>(-1)),
                  0);
    }
    run_options run = test.options(RLIM_INFINITY);
    run.file_mask = mask;
    return run_with_failing_close(run, test.dir.path("photo.raw.tga"), result, open_at_exit,
                                  run_as_ordinary_user, &skipped);
}

// A read-only output whose closing failed holds the whole image, and cannot be
// reopened to be emptied: it is kept, and the run says why.
TEST_F(failed_output, a_read_only_output_whose_close_failed_is_kept_and_said_to_be) {
    run_result result;
    std::string open_at_exit, skipped;
    if (!run_close_failing_under_umask(*this, 0277, result, open_at_exit, skipped)) {
        GTEST_SKIP() << skipped;
    }
    expect_diagnostic(result, message::cannot_write("photo.raw.tga", "Input/output error",
                                                    message::not_removed("Permission denied")) +
                                  "\n");
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(100, 100, words));
}

// A write-only output (umask 0577) whose closing failed is reopened for
// writing alone, which is all it allows, emptied and removed.
TEST_F(failed_output, a_write_only_output_whose_close_failed_is_removed) {
    run_result result;
    std::string open_at_exit, skipped;
    if (!run_close_failing_under_umask(*this, 0577, result, open_at_exit, skipped)) {
        GTEST_SKIP() << skipped;
    }
    expect_diagnostic(
        result,
        message::cannot_write("photo.raw.tga", "Input/output error", message::removed) + "\n");
    EXPECT_EQ(open_at_exit, "") << "descriptors left open";
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"photo.raw"});
}

// Another user's output in a sticky directory (as in /tmp): it can be written
// and emptied, but its name cannot be removed.
TEST_F(failed_output, another_users_output_in_a_sticky_directory_is_emptied_and_kept) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a file of another user needs root";
    }
    const std::string sticky = dir.path("shared");
    std::filesystem::create_directory(sticky);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    write_file(sticky + "/photo.raw", source_bytes(100, 100, words));
    write_file(sticky + "/photo.raw.tga", "an earlier output");
    ASSERT_EQ(chmod((sticky + "/photo.raw.tga").c_str(), 0666), 0);
    run_options run = options(4096);
    run.directory = sticky;
    std::string skipped;
    const auto result = run_as_ordinary_user(run, skipped);
    if (!result) {
        GTEST_SKIP() << skipped;
    }
    expect_diagnostic(*result,
                      message::cannot_write("photo.raw.tga", "File too large",
                                            message::not_removed("Operation not permitted")) +
                          "\n");
    EXPECT_EQ(read_file(sticky + "/photo.raw.tga"), "");
}

#endif // _WIN32

} // namespace
