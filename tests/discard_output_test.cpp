// discard_output, which takes away a failed output: each kind of name it may
// find, and only the very file written is emptied or removed.
#include "file_io.h"
#include "output_file.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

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
    EXPECT_EQ(names_differ(dir, c.names, c.empty_names, c.kept_names), "");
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

#endif

} // namespace
