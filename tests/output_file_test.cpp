// write_output_file called directly, with heads other than the TGA header's:
// it knows no image format, and a head fits in its room of zeros or is
// refused before any file is opened.
#include "file_io.h"
#include "output_file.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

output_result write_with_head(const scratch_dir& dir, const std::string& head,
                              const std::string& body) {
    write_file(dir.path("source.raw"), "");
    const int source = open_source_file(dir.path("source.raw"));
    const auto result = write_output_file(
        dir.path("out"), reinterpret_cast<const unsigned char*>(head.data()), head.size(),
        reinterpret_cast<const unsigned char*>(body.data()), body.size(), source);
    close_file(source);
    return result;
}

TEST(write_output_file, writes_a_head_of_64_bytes_then_the_body) {
    scratch_dir dir;
    const std::string head(64, 'h');
    const auto result = write_with_head(dir, head, "body");
    ASSERT_EQ(result.status, output_status::written);
    EXPECT_EQ(read_file(dir.path("out")), head + "body");
}

TEST(write_output_file, refuses_a_longer_head_and_makes_no_file) {
    scratch_dir dir;
    const auto result = write_with_head(dir, std::string(65, 'h'), "body");
    EXPECT_EQ(result.status, output_status::create_failed);
    EXPECT_EQ(result.error, EINVAL);
    EXPECT_FALSE(file_exists(dir.path("out")));
}

} // namespace
