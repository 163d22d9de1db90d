#include "file_io.h"
#include "read_source_image.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The returned image holds its own pixels, so it stays usable after the descriptor is closed.
// EXPECT_GE does not stop the helper: a failed open still goes on to read_source_image.
source_image read_bytes(const std::string& bytes) {
    scratch_dir dir;
    write_file(dir.path("in.raw"), bytes);
    const int fd = open_source_file(dir.path("in.raw"));
    EXPECT_GE(fd, 0);
    source_image image = read_source_image(fd);
    close_file(fd);
    return image;
}

// With a count of zero both pointers are null and the result is an empty vector.
std::vector<uint16_t> words_of(const source_image& image) {
    const auto count = pixel_count(image);
    return {image.pixels.get(), image.pixels.get() + count};
}

// Bytes 16..19 of a file of `size` bytes are 0x34 0x12 0x03 0x00 where present.
struct short_file_case {
    size_t size;
    uint16_t width;
    uint16_t height;
    friend void PrintTo(const short_file_case& c, std::ostream* out) { *out << c.size << " bytes"; }
};

class short_files : public testing::TestWithParam<short_file_case> {};

// A dimension byte past the end counts as zero: 17 bytes give width 0x34 and height 0, while 19
// bytes already give 0x1234 by 3. That size promises 13980 pixels with none in the file, so the
// block must exist and be all zero.
TEST_P(short_files, take_only_the_dimension_bytes_they_hold) {
    const auto& c = GetParam();
    // The length 4 is needed because the literal holds a zero byte, where a plain C string would
    // end.
    std::string bytes = std::string(16, '\x77') + std::string("\x34\x12\x03\x00", 4);
    bytes.resize(c.size);
    const source_image image = read_bytes(bytes);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (pixel_count(image) == 0) {
        EXPECT_EQ(image.pixels, nullptr);
    } else {
        EXPECT_EQ(words_of(image), std::vector<uint16_t>(pixel_count(image), 0));
        EXPECT_EQ(image.pixels_read, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(sizes, short_files,
                         testing::Values(short_file_case{0, 0, 0}, short_file_case{16, 0, 0},
                                         short_file_case{17, 0x34, 0},
                                         short_file_case{19, 0x1234, 3},
                                         short_file_case{20, 0x1234, 3}));

TEST(read_source_image, zero_height_gives_no_pixels) {
    const source_image image = read_bytes(source_bytes(5, 0, {}));
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.status, read_status::read);
}

TEST(read_source_image, words_are_little_endian_in_file_order_with_bit_15_kept) {
    // The explicit length keeps the zero bytes: as a C string the literal would end after 0x1F.
    const source_image image =
        read_bytes(source_bytes(3, 1, {}) + std::string("\x1F\x00\xE0\x03\x00\x80", 6));
    EXPECT_EQ(words_of(image), (std::vector<uint16_t>{0x001F, 0x03E0, 0x8000}));
    EXPECT_EQ(image.pixels_read, 3u);
}

TEST(read_source_image, a_truncated_pixel_block_reads_the_front_and_zeroes_the_rest) {
    // Two whole words and the low byte of a third, which is missing like the
    // fourth: no pixel is half made of a file byte.
    const source_image image = read_bytes(source_bytes(2, 2, {0x1111, 0x2222}) + "\x33");
    EXPECT_EQ(words_of(image), (std::vector<uint16_t>{0x1111, 0x2222, 0x0000, 0x0000}));
    EXPECT_EQ(image.pixels_read, 2u);
    EXPECT_TRUE(image.partial_pixel);
}

TEST(read_source_image, a_block_of_whole_words_has_no_partial_pixel) {
    const source_image whole = read_bytes(source_bytes(2, 2, {0x1111, 0x2222}));
    EXPECT_EQ(whole.pixels_read, 2u);
    EXPECT_FALSE(whole.partial_pixel);
    // One pixel takes two bytes, so 0x44 lies past the block and is trailing data, not half a
    // pixel.
    const source_image full = read_bytes(source_bytes(1, 1, {0x1111}) + "\x44");
    EXPECT_EQ(full.pixels_read, 1u);
    EXPECT_FALSE(full.partial_pixel);
}

TEST(read_source_image, trailing_bytes_and_the_leading_block_have_no_effect) {
    const std::vector<uint16_t> words = {0x7FFF, 0x0001, 0x1234, 0xFFFF};
    const source_image plain = read_bytes(source_bytes(2, 2, words, 0x00));
    const source_image other = read_bytes(source_bytes(2, 2, words, 0xEE) + "trailing bytes");
    EXPECT_EQ(other.width, plain.width);
    EXPECT_EQ(other.height, plain.height);
    EXPECT_EQ(words_of(other), words_of(plain));
    // Without this check, two images that were wrong in the same way would pass.
    EXPECT_EQ(words_of(plain), words);
}

#ifndef _WIN32
TEST(read_source_image, reads_a_stream_that_cannot_be_positioned) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = source_bytes(2, 1, {0x001F, 0x03E0});
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write end must be closed before reading, or a reader asking for more would wait forever
    // instead of seeing the end.
    close(ends[1]);
    const source_image image = read_source_image(ends[0]);
    close(ends[0]);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(words_of(image), (std::vector<uint16_t>{0x001F, 0x03E0}));
}

TEST(read_source_image, gathers_a_pixel_block_that_arrives_in_pieces) {
    // A pipe hands over what has been written so far, so each read returns a
    // part of the block; the pauses only make that likely, nothing is timed.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = source_bytes(3, 1, {0x7C00, 0x03E0, 0x001F});
    std::thread writer([&] {
        for (size_t at = 0; at < bytes.size(); at += 5) {
            const size_t piece = std::min<size_t>(5, bytes.size() - at);
            if (write(ends[1], bytes.data() + at, piece) != static_cast<ssize_t>(piece)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(ends[1]);
    });
    const source_image image = read_source_image(ends[0]);
    writer.join();
    close(ends[0]);
    EXPECT_EQ(image.status, read_status::read);
    EXPECT_EQ(image.pixels_read, 3u);
    EXPECT_EQ(words_of(image), (std::vector<uint16_t>{0x7C00, 0x03E0, 0x001F}));
}

TEST(read_source_image, a_stream_that_ends_before_its_dimensions_gives_0_by_0) {
    for (const size_t size : {0, 1, 15, 16}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const std::string bytes(size, '\x09');
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(size));
        close(ends[1]);
        const source_image image = read_source_image(ends[0]);
        close(ends[0]);
        EXPECT_EQ(image.width, 0) << size;
        EXPECT_EQ(image.height, 0) << size;
        EXPECT_EQ(image.status, read_status::read) << size;
        EXPECT_EQ(image.pixels, nullptr) << size;
    }
}

#endif

} // namespace
