#include "convert_pixels.h"
#include "encode_tga.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

// The test asks the CPU itself, not the code under test, which instruction
// sets it has.
#if defined(__x86_64__)
#define TEST_ON_X86_64 1
#include <cpuid.h>
#endif

void PrintTo(const named_kernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

namespace {

// The oracle is expected_bgr, shared with the other tests.
std::vector<unsigned char> expected_bytes(const uint16_t* words, size_t count) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < count; ++i) {
        const auto bgr = expected_bgr(words[i]);
        out.insert(out.end(), bgr.begin(), bgr.end());
    }
    return out;
}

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
        const auto bgr = expected_bgr(p);
        ASSERT_EQ(out[3 * p + 0], bgr[0]) << "word " << p;
        ASSERT_EQ(out[3 * p + 1], bgr[1]) << "word " << p;
        ASSERT_EQ(out[3 * p + 2], bgr[2]) << "word " << p;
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

TEST_P(each_kernel, gives_the_formula_bytes_for_every_word) {
    std::vector<uint16_t> words(65536);
    for (size_t i = 0; i < words.size(); ++i) {
        // A permutation, so every word meets every position in a vector.
        words[i] = static_cast<uint16_t>(i * 40503u);
    }
    std::vector<unsigned char> out(3 * words.size());
    GetParam().convert(words.data(), words.size(), out.data());
    EXPECT_TRUE(out == expected_bytes(words.data(), words.size()));
}

TEST_P(each_kernel, handles_every_tail_length_and_alignment_without_stray_writes) {
    constexpr size_t guard = 64;
    std::vector<uint16_t> source(200 + 16);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<uint16_t>(0x9E37u * (i + 1));
    }
    // Every count up to three AVX2 steps and beyond: each kernel meets every
    // tail length after zero, one and more full steps.
    std::vector<size_t> counts;
    for (size_t count = 0; count <= 100; ++count) {
        counts.push_back(count);
    }
    counts.push_back(200);
    for (size_t count : counts) {
        for (size_t in_shift = 0; in_shift < 8; ++in_shift) {
            for (size_t out_shift = 0; out_shift < 32; ++out_shift) {
                // Word buffers are shifted by whole words: a 16-bit value is
                // always 2-aligned in the tool.
                std::vector<unsigned char> out(3 * count + out_shift + 2 * guard, 0xA5);
                unsigned char* dst = out.data() + guard + out_shift;
                GetParam().convert(source.data() + in_shift, count, dst);
                const auto expected = expected_bytes(source.data() + in_shift, count);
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

#ifdef TEST_ON_X86_64
bool cpu_reports_ssse3() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
}
bool cpu_reports_avx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // OSXSAVE: the OS has enabled XGETBV, which tells whether it saves the
    // XMM (bit 1) and YMM (bit 2) registers on a context switch.
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) {
        return false;
    }
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6) {
        return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5)) != 0;
}
#endif

// Every kernel this CPU can run, slowest first.
std::vector<std::string> kernels_this_cpu_runs() {
    std::vector<std::string> names = {"scalar"};
#ifdef TEST_ON_X86_64
    if (cpu_reports_ssse3()) {
        names.push_back("ssse3");
    }
    if (cpu_reports_avx2()) {
        names.push_back("avx2");
    }
#elif defined(__aarch64__)
    names.push_back("neon"); // part of every ARM64 CPU
#endif
    return names;
}

TEST(usable_pixel_kernels, lists_every_kernel_this_cpu_runs_slowest_first) {
    std::vector<std::string> listed;
    for (const auto& kernel : usable_pixel_kernels()) {
        listed.push_back(kernel.name);
    }
    EXPECT_EQ(listed, kernels_this_cpu_runs());
}

TEST(convert_pixels, uses_the_fastest_kernel_this_cpu_runs) {
    EXPECT_EQ(chosen_pixel_kernel(), kernels_this_cpu_runs().back());
}

} // namespace
