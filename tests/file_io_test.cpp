// The platform's file calls: the whole-block transfer loops (write_fully,
// read_fully, write_some) and opening, emptying and reserving room for a file.
#include "file_io.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

TEST(write_fully, writes_a_block_of_many_chunks_in_order) {
    scratch_dir dir;
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    }
    const int fd = open_output_file(dir.path("out"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_fully(fd, bytes.data(), bytes.size(), 7));
    EXPECT_TRUE(close_file(fd));
    EXPECT_EQ(read_file(dir.path("out")), bytes);
}

// The loop at the edges of progress: requests that move nothing (a chunk of 0
// bytes) fail instead of looping for ever; requests of 1 byte each, and one
// request of the whole block, write it all.
TEST(write_fully, fails_on_no_progress_and_takes_every_step_of_progress) {
    scratch_dir dir;
    const std::string bytes = "0123456789";
    const struct {
        size_t chunk;
        bool written;
    } cases[] = {{0, false}, {1, true}, {3, true}, {10, true}, {11, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("chunk of " + std::to_string(c.chunk) + " bytes");
        const std::string name = dir.path("out" + std::to_string(c.chunk));
        const int fd = open_output_file(name);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(write_fully(fd, bytes.data(), bytes.size(), c.chunk), c.written);
        if (!c.written) {
            EXPECT_EQ(errno, EIO);
        }
        EXPECT_TRUE(close_file(fd));
        EXPECT_EQ(read_file(name), c.written ? bytes : "");
    }
}

TEST(write_fully, reports_a_descriptor_that_cannot_be_written) {
    scratch_dir dir;
    write_file(dir.path("in"), "abc");
    const int fd = open_source_file(dir.path("in"));
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(write_fully(fd, "xyz", 3));
    EXPECT_EQ(errno, EBADF);
    close_file(fd);
    EXPECT_EQ(read_file(dir.path("in")), "abc");
}

#ifdef __linux__
// One request moves at most 1 GiB, below Linux's ceiling for a call
// (0x7ffff000 bytes) and within the count Windows' _write takes, however large
// the block: /dev/null takes every byte asked for, so its count is the request.
TEST(write_some, moves_at_most_1_gib_in_one_request) {
    const size_t size = (size_t{1} << 30) + 4096;
    void* block =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        GTEST_SKIP() << "no address space for a block over 1 GiB: " << std::strerror(errno);
    }
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_some(fd, block, size), long{1} << 30);
    EXPECT_EQ(write_some(fd, block, 4096), 4096);
    close(fd);
    munmap(block, size);
}
#endif

TEST(read_fully, gathers_a_block_in_many_chunks_and_stops_at_the_end) {
    scratch_dir dir;
    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13 + i / 256);
    }
    write_file(dir.path("in"), bytes);
    const int fd = open_source_file(dir.path("in"));
    ASSERT_GE(fd, 0);
    std::string got(1200, '\x55');
    int error = -1;
    EXPECT_EQ(read_fully(fd, got.data(), got.size(), error, 7), bytes.size());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(got.substr(0, bytes.size()), bytes);
    EXPECT_EQ(got.substr(bytes.size()), std::string(200, '\x55'));
    close_file(fd);
}

// The loop at the edges of progress, as for writes: requests that move
// nothing (a chunk of 0 bytes) end the block, as the end of the file does;
// requests of 1 byte each, and one request of the whole block, read it all.
TEST(read_fully, ends_on_no_progress_and_takes_every_step_of_progress) {
    scratch_dir dir;
    const std::string bytes = "0123456789";
    write_file(dir.path("in"), bytes);
    for (const size_t chunk : {0, 1, 3, 10, 11}) {
        SCOPED_TRACE("chunk of " + std::to_string(chunk) + " bytes");
        const int fd = open_source_file(dir.path("in"));
        ASSERT_GE(fd, 0);
        std::string got(bytes.size(), '\x55');
        int error = -1;
        const size_t delivered = read_fully(fd, got.data(), got.size(), error, chunk);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(got.substr(0, delivered), bytes.substr(0, delivered));
        EXPECT_EQ(delivered, chunk == 0 ? 0u : bytes.size());
        close_file(fd);
    }
}

TEST(read_fully, stops_at_a_read_error_and_counts_nothing_for_it) {
    scratch_dir dir;
    const int fd = open_output_file(dir.path("out")); // write-only: reading fails
    ASSERT_GE(fd, 0);
    char buffer[16];
    int error = 0;
    EXPECT_EQ(read_fully(fd, buffer, sizeof buffer, error), 0u);
    EXPECT_EQ(error, EBADF);
    close_file(fd);
}

TEST(open_source_file, refuses_directories_and_missing_files) {
    scratch_dir dir;
    EXPECT_LT(open_source_file(dir.root.string()), 0);
    EXPECT_LT(open_source_file(dir.path("missing")), 0);
    EXPECT_LT(open_source_file(""), 0);
}

// Whether the output was made by this open: a new name, one already there
// (empty or not), and, where a link is made without privileges, a symbolic
// link to no file, whose target is made.
TEST(open_output_file, says_whether_it_made_the_file) {
    scratch_dir dir;
    write_file(dir.path("empty.tga"), "");
    write_file(dir.path("full.tga"), "an earlier output");
    struct made_case {
        const char* name;
        bool created;
    };
    std::vector<made_case> cases = {{"new.tga", true}, {"empty.tga", false}, {"full.tga", false}};
#ifndef _WIN32
    std::filesystem::create_symlink("target.tga", dir.path("link.tga"));
    cases.push_back({"link.tga", true});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool created = !c.created;
        const int fd = open_output_file(dir.path(c.name), &created);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(created, c.created);
        EXPECT_TRUE(close_file(fd));
    }
    EXPECT_EQ(read_file(dir.path("full.tga")), "an earlier output");
#ifndef _WIN32
    EXPECT_TRUE(file_exists(dir.path("target.tga")));
#endif
}

#ifndef _WIN32
// Emptying holds for any length, also one byte that holds no disk (a hole).
TEST(empty_output_file, empties_a_file_of_one_byte_that_holds_no_disk) {
    scratch_dir dir;
    const int fd = open_output_file(dir.path("out.tga"));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1), 0);
    EXPECT_TRUE(empty_output_file(fd));
    EXPECT_EQ(identify_file(fd).size, 0u);
    EXPECT_TRUE(close_file(fd));
}

#ifdef __linux__
// An empty file that holds disk past its end is emptied of that disk too.
TEST(empty_output_file, gives_back_the_disk_of_an_empty_file) {
    scratch_dir dir;
    const int fd = open_output_file(dir.path("out.tga"));
    ASSERT_GE(fd, 0);
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 64 << 10) != 0) {
        close_file(fd);
        GTEST_SKIP() << "no space reservation here: " << std::strerror(errno);
    }
    ASSERT_GT(identify_file(fd).held, 0u);
    EXPECT_TRUE(empty_output_file(fd));
    EXPECT_EQ(identify_file(fd).size, 0u);
    EXPECT_EQ(identify_file(fd).held, 0u);
    EXPECT_TRUE(close_file(fd));
}
#endif

// Growth past the length given is reserved, and it sets the length; a range
// the file already covers asks nothing of the file system.
TEST(reserve_output_space, sets_the_length_from_the_growth_and_leaves_a_covered_file_alone) {
    scratch_dir dir;
    write_file(dir.path("out.tga"), "0123456789");
    const int fd = open_output_file(dir.path("out.tga"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(reserve_output_space(fd, 10, 10));
    EXPECT_TRUE(reserve_output_space(fd, 10, 4));
    EXPECT_EQ(identify_file(fd).size, 10u);
    EXPECT_TRUE(reserve_output_space(fd, 10, 5000));
    EXPECT_TRUE(close_file(fd));
    const std::string bytes = read_file(dir.path("out.tga"));
    EXPECT_EQ(bytes.substr(0, 10), "0123456789");
    if (bytes.size() == 10) {
        GTEST_SKIP() << "the temporary directory's file system reserves no space";
    }
    EXPECT_EQ(bytes, "0123456789" + std::string(4990, '\0'));
}

#endif

} // namespace
