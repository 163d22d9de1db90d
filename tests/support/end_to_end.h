// What every end-to-end test file shares: the texts of the dialogue, a small
// sample image, and a fixture that runs the built tool in a scratch directory.
#pragma once

#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#endif

// The dialogue's texts.
inline const std::string prompt = "Enter file - > " + line_end;
inline const std::string not_found = "File not found" + line_end;
inline const std::string done = "It's done" + line_end;
inline const std::string press_key = "Press any key to exit...";

// A 3 x 2 image with a pixel of each kind: red, green, blue, white with bit 15
// set, bit 15 alone, a mixed one.
inline const std::vector<uint16_t> sample_words = {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234};

// The tool run in a fresh scratch directory, as its working directory.
struct end_to_end : testing::Test {
    scratch_dir dir;

    void write_sample(const std::string& name) {
        write_file(dir.path(name), source_bytes(3, 2, sample_words));
    }
    run_result run(std::vector<std::string> args, std::optional<std::string> input = {}) {
        run_options options;
        options.args = std::move(args);
        options.input = std::move(input);
        options.directory = dir.root.string();
        return run_tool(options);
    }
    run_result run(run_options options) {
        options.directory = dir.root.string();
        return run_tool(options);
    }
};

// The same on a 2 x 1 sample, red then blue, for the tests of diagnostics and
// memory, whose messages name its size.
struct end_to_end_on_a_small_sample : end_to_end {
    void write_sample(const std::string& name) {
        write_file(dir.path(name), source_bytes(2, 1, {0x7C00, 0x001F}));
    }
};

// The run ended by itself, with status 0, after writing exactly `out`.
inline void expect_dialogue(const run_result& result, const std::string& out) {
    EXPECT_TRUE(result.exited) << "timed out: " << result.timed_out;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, out);
}

#ifdef __linux__
// A file system of its own mounted at `name` in the scratch directory, in a
// mount namespace of this test process's own, so that nothing is left mounted
// however the test ends. Needs the right to mount, which CI has as root;
// skipped elsewhere.
struct own_file_system : end_to_end {
    own_file_system(std::string name, std::string type, std::string mount_options)
        : name(std::move(name)), type(std::move(type)), mount_options(std::move(mount_options)) {}

    std::string name, type, mount_options;
    std::string mount_point;

    void SetUp() override {
        mount_point = dir.path(name);
        std::filesystem::create_directory(mount_point);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
        }
        if (mount(type.c_str(), mount_point.c_str(), type.c_str(), 0,
                  mount_options.empty() ? nullptr : mount_options.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a " << type << " here: " << std::strerror(errno);
        }
    }
    void TearDown() override { umount2(mount_point.c_str(), MNT_DETACH); }
};

// A small tmpfs that a 30 KiB output cannot fit on.
struct full_disk : own_file_system {
    full_disk() : own_file_system("small", "tmpfs", "size=32k") {}
};

// ramfs keeps files in memory and cannot reserve space for them.
struct no_reservation : own_file_system {
    no_reservation() : own_file_system("ramfs", "ramfs", "") {}
};
#endif
