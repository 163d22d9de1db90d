// The largest images: a 40000 x 40000 source has a pixel block over 2 GiB and an
// output over 4 GiB, so no size may wrap at 32 bits and every read and write
// must arrive whole across several system calls. Needs about 5 GiB of disk and
// 9 GiB of memory; skipped with a message where the machine has less.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t side = 40000;
constexpr uint64_t count = uint64_t{side} * side;
constexpr uint64_t output_size = 18 + 3 * count;

uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") {
            return kib * 1024;
        }
    }
    return 0;
}

// A result rather than an assertion: ASSERT_* in a helper would only leave
// the helper, and the test would go on with a broken source.
bool put_word(int fd, uint64_t index, uint16_t word) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                    static_cast<unsigned char>(word >> 8)};
    return pwrite(fd, bytes, 2, static_cast<off_t>(20 + 2 * index)) == 2;
}

std::string get_bytes(int fd, uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    EXPECT_EQ(pread(fd, bytes.data(), n, static_cast<off_t>(offset)), static_cast<ssize_t>(n));
    return bytes;
}

TEST(large_image, over_2_gib_in_and_4_gib_out_converts_whole) {
    scratch_dir dir;
    const auto space = std::filesystem::space(dir.root);
    if (space.available < output_size + (uint64_t{1} << 30)) {
        GTEST_SKIP() << "needs " << (output_size >> 20) << " MiB of free disk, has "
                     << (space.available >> 20);
    }
    if (available_memory() < 5 * count + (uint64_t{1} << 30)) {
        GTEST_SKIP() << "needs " << ((5 * count) >> 20) << " MiB of available memory, has "
                     << (available_memory() >> 20);
    }

    // A sparse source: zero words everywhere but at these places, chosen around
    // the 2 GiB and 4 GiB byte offsets of both files.
    const std::vector<std::pair<uint64_t, uint16_t>> samples = {
        {0, 0x7C00},
        {1, 0x03E0},
        {(uint64_t{1} << 30) - 11, 0x001F}, // source bytes just below 2 GiB
        {(uint64_t{1} << 30) - 10, 0x1234}, // source bytes at exactly 2 GiB
        {(uint64_t{1} << 30), 0x7FFF},
        {(uint64_t{1} << 32) / 3, 0x0421}, // output bytes at 4 GiB
        {(uint64_t{1} << 32) / 3 + 1, 0xFFFF},
        {count - 1, 0x2A55},
    };
    const std::string source = dir.path("big.raw");
    {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string header = source_bytes(side, side, {});
        ASSERT_EQ(write(fd, header.data(), header.size()), 20);
        for (const auto& [index, word] : samples) {
            ASSERT_TRUE(put_word(fd, index, word)) << "pixel " << index;
        }
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(20 + 2 * count)), 0);
        close(fd);
    }

    run_options options;
    options.args = {"big.raw"};
    options.directory = dir.root.string();
    options.timeout_ms = 600000;
    const run_result result = run_tool(options);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "It's done\nPress any key to exit...");
    EXPECT_EQ(result.err, "");

    const std::string output = source + ".tga";
    ASSERT_EQ(std::filesystem::file_size(output), output_size);
    const int fd = open(output.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(get_bytes(fd, 0, 18), expected_tga(side, side, {}));
    for (const auto& [index, word] : samples) {
        EXPECT_EQ(get_bytes(fd, 18 + 3 * index, 3), expected_tga(1, 1, {word}).substr(18))
            << "pixel " << index;
    }
    for (uint64_t index : {uint64_t{2}, count / 2, count - 2}) {
        EXPECT_EQ(get_bytes(fd, 18 + 3 * index, 3), std::string(3, '\0')) << "pixel " << index;
    }
    close(fd);
}

} // namespace
