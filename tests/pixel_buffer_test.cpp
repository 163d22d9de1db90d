// The pixel buffers: sizes at the edges of the address space, and where each
// buffer starts within a cache line.
#include "memory.h"
#include "pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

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

} // namespace
