#include "encode_tga.h"
#include "file_io.h"
#include "memory.h"
#include "support/files.h"
#include "write_tga.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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

std::vector<unsigned char> header_bytes(uint16_t width, uint16_t height) {
    const tga_header header = make_tga_header(width, height);
    return {std::begin(header.bytes), std::end(header.bytes)};
}

TEST(tga_header, for_320_by_200) {
    const std::vector<unsigned char> expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x40, 0x01, 0xC8, 0x00, 0x18, 0x20};
    EXPECT_EQ(header_bytes(320, 200), expected);
}

TEST(tga_header, carries_the_largest_dimensions_little_endian) {
    const auto bytes = header_bytes(0xFFFF, 0x0102);
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[13], 0xFF);
    EXPECT_EQ(bytes[14], 0x02);
    EXPECT_EQ(bytes[15], 0x01);
}

source_image make_image(uint16_t width, uint16_t height, const std::vector<uint16_t>& words) {
    source_image image;
    image.width = width;
    image.height = height;
    if (!words.empty()) {
        image.pixels = obtain_pixel_buffer<uint16_t>(words.size(), 20);
        std::memcpy(image.pixels.get(), words.data(), words.size() * 2);
    }
    image.pixels_read = words.size();
    return image;
}

// write_tga needs the open source, to tell it apart from the output.
struct open_source {
    explicit open_source(const scratch_dir& dir) {
        write_file(dir.path("source.raw"), "");
        fd = open_source_file(dir.path("source.raw"));
    }
    ~open_source() { close_file(fd); }
    open_source(const open_source&) = delete;
    open_source& operator=(const open_source&) = delete;
    int fd = -1;
};

TEST(write_tga, writes_header_then_pixels) {
    scratch_dir dir;
    open_source source(dir);
    const auto image = make_image(2, 1, {0x001F, 0x03E0});
    const auto result = write_tga(dir.path("out.tga"), image, source.fd);
    ASSERT_EQ(result.status, output_status::written);
    EXPECT_EQ(result.error, 0);
    const std::string expected = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\1\0\x18\x20", 18) +
                                 std::string("\0\0\xF8\0\xF8\0", 6);
    EXPECT_EQ(read_file(dir.path("out.tga")), expected);
}

TEST(write_tga, empty_image_is_just_the_header_with_its_dimensions) {
    scratch_dir dir;
    open_source source(dir);
    ASSERT_EQ(write_tga(dir.path("out.tga"), make_image(0, 7, {}), source.fd).status,
              output_status::written);
    EXPECT_EQ(read_file(dir.path("out.tga")), expected_tga(0, 7, {}));
}

TEST(write_tga, replaces_a_longer_existing_file) {
    scratch_dir dir;
    open_source source(dir);
    write_file(dir.path("out.tga"), std::string(1000, 'x'));
    ASSERT_EQ(write_tga(dir.path("out.tga"), make_image(1, 1, {0x7C00}), source.fd).status,
              output_status::written);
    EXPECT_EQ(read_file(dir.path("out.tga")), expected_tga(1, 1, {0x7C00}));
}

TEST(write_tga, reports_a_file_that_cannot_be_created) {
    scratch_dir dir;
    open_source source(dir);
    const auto result = write_tga(dir.path("missing/out.tga"), make_image(1, 1, {1}), source.fd);
    EXPECT_EQ(result.status, output_status::create_failed);
    EXPECT_EQ(result.error, ENOENT);
}

TEST(pixel_buffer, sizes_beyond_the_address_space_are_refused_not_wrapped) {
    EXPECT_EQ(obtain_pixel_buffer<uint16_t>(UINT64_MAX / 2 + 1, 20), nullptr);
    EXPECT_EQ(obtain_pixel_buffer<unsigned char>(UINT64_MAX, 18), nullptr);
    // With the room to place it, a block just below the largest size wraps too.
    EXPECT_EQ(obtain_pixel_buffer<unsigned char>(UINT64_MAX - 40, 18), nullptr);
    EXPECT_EQ(obtain_pixel_buffer<unsigned char>(0, 18), nullptr);
    EXPECT_EQ(obtain_memory(0), nullptr);
    // Sizes whose byte count, wrapped, would be a small block that can be had.
    EXPECT_EQ(obtain_pixel_buffer<uint16_t>((uint64_t{1} << 63) + 8, 20), nullptr);
    if constexpr (SIZE_MAX < UINT64_MAX) {
        EXPECT_EQ(obtain_memory(uint64_t{SIZE_MAX} + 17), nullptr);
        EXPECT_EQ(obtain_pixel_buffer<unsigned char>(uint64_t{SIZE_MAX} + 17, 18), nullptr);
        EXPECT_EQ(obtain_pixel_buffer<unsigned char>(uint64_t{SIZE_MAX} - 10, 18), nullptr);
    }
    EXPECT_NE(obtain_pixel_buffer<uint16_t>(8, 20), nullptr);
}

// Each buffer starts at the offset within a 64-byte line that its first byte
// has in its file; every byte of it can be written, and it is given back whole
// (a release of the wrong address would abort or be reported by the sanitizers).
TEST(pixel_buffer, starts_where_its_file_offset_falls_in_a_cache_line) {
    for (const uint64_t offset : {0, 1, 18, 20, 63, 64, 64 + 18, 4096 + 20}) {
        for (const uint64_t bytes : {1, 3, 64, 4095, 100000, 1 << 20}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", " + std::to_string(bytes) +
                         " bytes");
            auto buffer = obtain_pixel_buffer<unsigned char>(bytes, offset);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.get()) % 64, offset % 64);
            std::memset(buffer.get(), 0xA5, bytes);
            EXPECT_EQ(buffer[bytes - 1], 0xA5);
        }
    }
    auto words = obtain_pixel_buffer<uint16_t>(1000, 20);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(words.get()) % 64, 20u);
    words[999] = 0x7FFF;
    EXPECT_EQ(words[999], 0x7FFF);
}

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

#ifndef _WIN32
// Descriptors this process has open, to see that none is left behind.
size_t open_descriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// An output whose writing failed part way: `out` created, "partial" written,
// closed, and the identity of what was written recorded, as the writer does.
void write_partial_output(const std::string& out, file_identity& written) {
    const int fd = open_output_file(out);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_fully(fd, "partial", 7));
    written = identify_file(fd);
    ASSERT_TRUE(close_file(fd));
}

// What discard_output does with each kind of name for an output whose writing
// failed: out.tga was written and holds "partial" when discard_output is called.
struct discard_case {
    std::string label;
    void (*arrange)(const scratch_dir& dir); // after the write, before the discard
    std::string name;                        // the name discarded, in the directory
    discard_outcome outcome;
    int error;                            // the errno reported with it
    std::vector<std::string> names;       // left in the directory afterwards
    std::vector<std::string> empty_names; // of those, the ones naming an empty file
    std::vector<std::string> kept_names;  // the ones that still hold their bytes
    friend void PrintTo(const discard_case& c, std::ostream* out) { *out << c.label; }
};

class discard_output_of : public testing::TestWithParam<discard_case> {};

TEST_P(discard_output_of, leaves_no_name_holding_a_truncated_image) {
    const auto& c = GetParam();
    scratch_dir dir;
    const std::string out = dir.path("out.tga");
    file_identity written{};
    ASSERT_NO_FATAL_FAILURE(write_partial_output(out, written));
    c.arrange(dir);
    const size_t before = open_descriptors();
    int error = -1;
    EXPECT_EQ(discard_output(dir.path(c.name), written, error), c.outcome);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(list_dir(dir.root.string()), c.names);
    for (const auto& name : c.empty_names) {
        EXPECT_EQ(read_file(dir.path(name)), "") << name;
    }
    for (const auto& name : c.kept_names) {
        EXPECT_NE(read_file(dir.path(name)), "") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    names, discard_output_of,
    testing::Values(
        discard_case{"the_file_written",
                     [](const scratch_dir&) {},
                     "out.tga",
                     discard_outcome::removed,
                     0,
                     {},
                     {},
                     {}},
        discard_case{"a_second_hard_link",
                     [](const scratch_dir& dir) {
                         std::filesystem::create_hard_link(dir.path("out.tga"), dir.path("other"));
                     },
                     "out.tga",
                     discard_outcome::emptied_with_other_names,
                     0,
                     {"other", "out.tga"},
                     {"other", "out.tga"},
                     {}},
        discard_case{"a_symbolic_link",
                     [](const scratch_dir& dir) {
                         std::filesystem::rename(dir.path("out.tga"), dir.path("target"));
                         std::filesystem::create_symlink("target", dir.path("out.tga"));
                     },
                     "out.tga",
                     discard_outcome::emptied_behind_link,
                     0,
                     {"out.tga", "target"},
                     {"target"},
                     {}},
        discard_case{"a_name_given_to_another_file",
                     [](const scratch_dir& dir) {
                         std::filesystem::rename(dir.path("out.tga"), dir.path("moved"));
                         write_file(dir.path("out.tga"), "another file");
                     },
                     "out.tga",
                     discard_outcome::replaced,
                     0,
                     {"moved", "out.tga"},
                     {},
                     {"moved", "out.tga"}},
        discard_case{"a_symbolic_link_to_another_file",
                     [](const scratch_dir& dir) {
                         std::filesystem::rename(dir.path("out.tga"), dir.path("moved"));
                         write_file(dir.path("target"), "another file");
                         std::filesystem::create_symlink("target", dir.path("out.tga"));
                     },
                     "out.tga",
                     discard_outcome::replaced,
                     0,
                     {"moved", "out.tga", "target"},
                     {},
                     {"moved", "target"}},
        discard_case{"a_name_gone",
                     [](const scratch_dir& dir) {
                         std::filesystem::rename(dir.path("out.tga"), dir.path("moved"));
                     },
                     "out.tga",
                     discard_outcome::replaced,
                     0,
                     {"moved"},
                     {},
                     {"moved"}},
        discard_case{"name_under_a_file",
                     [](const scratch_dir&) {},
                     "out.tga/x",
                     discard_outcome::failed,
                     ENOTDIR,
                     {"out.tga"},
                     {},
                     {"out.tga"}}),
    [](const auto& info) { return info.param.label; });

// Only a name for the very file written is emptied or removed: the same inode
// on another device, another inode on the same device, or a directory are
// other files, left as they are.
TEST(discard_output, takes_nothing_but_the_very_file_written_for_it) {
    scratch_dir dir;
    const std::string out = dir.path("out.tga");
    file_identity written{};
    ASSERT_NO_FATAL_FAILURE(write_partial_output(out, written));
    ASSERT_TRUE(written.regular);
    std::filesystem::create_directory(dir.path("folder"));
    const int folder = open(dir.path("folder").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    file_identity a_directory = identify_file(folder);
    close(folder);
    a_directory.regular = true; // as if it were the file written
    file_identity on_another_device = written;
    ++on_another_device.device;
    file_identity another_inode = written;
    ++another_inode.file;
    const struct {
        const char* label;
        std::string path;
        file_identity identity;
    } cases[] = {{"on another device", out, on_another_device},
                 {"another inode", out, another_inode},
                 {"a directory", dir.path("folder"), a_directory}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int error = -1;
        EXPECT_EQ(discard_output(c.path, c.identity, error), discard_outcome::replaced);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(read_file(out), "partial");
        EXPECT_TRUE(std::filesystem::is_directory(dir.path("folder")));
    }
}

TEST(discard_output, leaves_a_file_that_is_not_regular_alone) {
    scratch_dir dir;
    int error = -1;
    file_identity device = {};
    device.regular = false;
    write_file(dir.path("out.tga"), "kept");
    EXPECT_EQ(discard_output(dir.path("out.tga"), device, error), discard_outcome::not_regular);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read_file(dir.path("out.tga")), "kept");
}

// Whether the output was made by this open: a new name, one already there
// (empty or not), and a symbolic link to no file, whose target is made.
TEST(open_output_file, says_whether_it_made_the_file) {
    scratch_dir dir;
    write_file(dir.path("empty.tga"), "");
    write_file(dir.path("full.tga"), "an earlier output");
    std::filesystem::create_symlink("target.tga", dir.path("link.tga"));
    const struct {
        const char* name;
        bool created;
    } cases[] = {{"new.tga", true}, {"empty.tga", false}, {"full.tga", false}, {"link.tga", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool created = !c.created;
        const int fd = open_output_file(dir.path(c.name), &created);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(created, c.created);
        EXPECT_TRUE(close_file(fd));
    }
    EXPECT_EQ(read_file(dir.path("full.tga")), "an earlier output");
    EXPECT_TRUE(file_exists(dir.path("target.tga")));
}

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
