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

// Copies the header array into a vector, so that a comparison also covers its length and a failure
// prints the bytes.
std::vector<unsigned char> header_bytes(uint16_t width, uint16_t height) {
    const tga_header header = make_tga_header(width, height);
    return {std::begin(header.bytes), std::end(header.bytes)};
}

TEST(tga_header, for_320_by_200) {
    // Width and height are stored low byte first: 320 is 0x0140, hence 40 01, and 200 is C8 00.
    const std::vector<unsigned char> expected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x40, 0x01, 0xC8, 0x00, 0x18, 0x20};
    EXPECT_EQ(header_bytes(320, 200), expected);
}

TEST(tga_header, carries_the_largest_dimensions_little_endian) {
    // The two bytes of 0x0102 differ, so a swapped order would show; 0xFFFF alone could not reveal
    // it.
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
    // The destructor closes fd, so a copy would close the same descriptor a second time.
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

} // namespace
