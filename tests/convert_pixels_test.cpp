#include "image/convert_pixels.h"
#include "image/write_tga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

void PrintTo(const named_kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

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

// Every kernel this CPU runs, on every word, length and alignment of both
// buffers, with guard bytes around the output to catch stray writes.
class each_kernel : public testing::TestWithParam<named_kernel> {};

std::vector<unsigned char> formula(const uint16_t* words, size_t count) {
    std::vector<unsigned char> out(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned p = words[i];
        out[3 * i + 0] = static_cast<unsigned char>(((p >> 10) & 0x1F) << 3);
        out[3 * i + 1] = static_cast<unsigned char>(((p >> 5) & 0x1F) << 3);
        out[3 * i + 2] = static_cast<unsigned char>((p & 0x1F) << 3);
    }
    return out;
}

TEST_P(each_kernel, gives_the_formula_bytes_for_every_word) {
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i) {
        // A permutation, so every word meets every position in a vector.
        words[i] = static_cast<uint16_t>(i * 40503u);
    }
    std::vector<unsigned char> out(3 * words.size());
    GetParam().convert(words.data(), words.size(), out.data());
    EXPECT_TRUE(out == formula(words.data(), words.size()));
}

TEST_P(each_kernel, handles_every_tail_length_and_alignment_without_stray_writes) {
    constexpr size_t guard = 64;
    std::vector<uint16_t> source(200 + 16);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint16_t>(0x9E37u * (i + 1));
    }
    for (size_t count : {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 95, 97, 200}) {
        for (size_t in_shift = 0; in_shift < 8; ++in_shift) {
            for (size_t out_shift = 0; out_shift < 32; ++out_shift) {
                // Word buffers are shifted by whole words: a 16-bit value is
                // always 2-aligned in the tool.
                std::vector<unsigned char> out(3 * count + out_shift + 2 * guard, 0xA5);
                unsigned char* dst = out.data() + guard + out_shift;
                GetParam().convert(source.data() + in_shift, count, dst);
                const auto expected = formula(source.data() + in_shift, count);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), dst))
                    << count << " pixels, shifts " << in_shift << "/" << out_shift;
                for (size_t j = 0; j < out.size(); ++j) {
                    if (j < guard + out_shift || j >= guard + out_shift + 3 * count) {
                        ASSERT_EQ(out[j], 0xA5) << "stray write at " << j << ", " << count;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kernels, each_kernel, testing::ValuesIn(usable_pixel_kernels()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(usable_pixel_kernels, lists_the_portable_one_first) {
    const auto kernels = usable_pixel_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front().name, "scalar");
}

} // namespace
