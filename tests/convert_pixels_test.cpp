#include "image/tga_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct word_case {
    uint16_t word;
    std::array<unsigned char, 3> bgr;
    friend void PrintTo(const word_case& c, std::ostream* out) { *out << "word " << c.word; }
};

class convert_pixels_words : public testing::TestWithParam<word_case> {};

TEST_P(convert_pixels_words, gives_blue_green_red_bytes) {
    const auto& c = GetParam();
    std::array<unsigned char, 3> out{0xAA, 0xAA, 0xAA};
    convert_pixels(&c.word, 1, out.data());
    EXPECT_EQ(out, c.bgr);
}

INSTANTIATE_TEST_SUITE_P(
    edge_words, convert_pixels_words,
    testing::Values(word_case{0x7C00, {0xF8, 0x00, 0x00}}, word_case{0x03E0, {0x00, 0xF8, 0x00}},
                    word_case{0x001F, {0x00, 0x00, 0xF8}}, word_case{0x7FFF, {0xF8, 0xF8, 0xF8}},
                    word_case{0xFFFF, {0xF8, 0xF8, 0xF8}}, word_case{0x8000, {0x00, 0x00, 0x00}},
                    word_case{0x0000, {0x00, 0x00, 0x00}}, word_case{0x0421, {0x08, 0x08, 0x08}},
                    word_case{0x1234, {0x20, 0x88, 0xA0}}));

TEST(convert_pixels, matches_the_formula_for_every_word_in_order) {
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(i);
    }
    std::vector<unsigned char> out(3 * words.size() + 1, 0x5A);
    convert_pixels(words.data(), words.size(), out.data());
    for (unsigned p = 0; p < 65536; ++p) {
        ASSERT_EQ(out[3 * p + 0], ((p >> 10) & 0x1F) << 3) << "word " << p;
        ASSERT_EQ(out[3 * p + 1], ((p >> 5) & 0x1F) << 3) << "word " << p;
        ASSERT_EQ(out[3 * p + 2], (p & 0x1F) << 3) << "word " << p;
    }
    EXPECT_EQ(out.back(), 0x5A) << "wrote past the end";
}

TEST(convert_pixels, empty_input_touches_nothing) {
    unsigned char out = 0x5A;
    const uint16_t word = 0x7FFF;
    convert_pixels(&word, 0, &out);
    EXPECT_EQ(out, 0x5A);
}

} // namespace
