// What a run holds of the machine: the disk a killed run leaves in use, and
// the memory of its two buffers (5 bytes a pixel in all, and a fixed amount).
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

const std::string done = "It's done" + line_end;
const std::string press_key = "Press any key to exit...";

// A source whose words all differ from their neighbours: width x height
// pixels of a ramp through every 15-bit value.
std::vector<uint16_t> ramp(uint64_t count) {
    std::vector<uint16_t> words(count);
    for (uint64_t i = 0; i < count; ++i) {
        words[i] = static_cast<uint16_t>((i * 7919) & 0x7FFF);
    }
    return words;
}

#ifdef RAW15TGA_KILLED_WRITE
// A run killed halfway through the write of its pixels leaves a file whose
// header is still all zeros, which no reader takes for an image, and that
// holds no disk beyond its length: its whole length when the file system
// reserved the space first, else as far as the write got.
TEST(killed_run, leaves_no_header_and_no_disk_beyond_the_file_length) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "LD_PRELOAD cannot go first in an instrumented tool";
    }
    scratch_dir dir;
    const uint16_t width = 2048, height = 2048; // a 12 MiB output
    write_file(dir.path("photo.raw"), source_bytes(width, height, ramp(uint64_t{width} * height)));
    write_file(dir.path("photo.raw.tga"), expected_tga(2, 1, {0x7FFF, 0x1234})); // an earlier one
    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.environment = {{"LD_PRELOAD", RAW15TGA_KILLED_WRITE},
                           {"RAW15TGA_KILL_WRITE_FROM", "4096"}};
    const auto result = run_tool(options);
    if (result.exited) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    ASSERT_EQ(result.signal, SIGKILL) << how_it_ended(result);
    EXPECT_EQ(result.out, ""); // killed before "It's done"

    const std::string left = read_file(dir.path("photo.raw.tga"));
    const uint64_t whole = 18 + 3 * uint64_t{width} * height;
    const uint64_t written = 18 + (whole - 18) / 2;
    EXPECT_TRUE(left.size() == whole || left.size() == written) << left.size() << " bytes";
    EXPECT_EQ(left.substr(0, 18), std::string(18, '\0'));
    const std::string expected = expected_tga(width, height, ramp(uint64_t{width} * height));
    EXPECT_TRUE(left.compare(18, written - 18, expected, 18, written - 18) == 0)
        << "the pixels written before the kill";
    struct stat info {};
    ASSERT_EQ(stat(dir.path("photo.raw.tga").c_str(), &info), 0);
    // Blocks are counted in 512-byte units; allow the file system a few of its
    // own (rounding to its block, indexes).
    EXPECT_LE(uint64_t(info.st_blocks) * 512, uint64_t(info.st_size) + (256 << 10))
        << "disk held beyond the file's length of " << info.st_size << " bytes";
}
#endif

// The run that converts `width` x `height` under an address-space limit of
// `limit` bytes: whether it wrote the whole output, and nothing else was said.
bool converts_under(const scratch_dir& dir, uint16_t width, uint16_t height,
                    const std::vector<uint16_t>& words, rlim_t limit) {
    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.limits = {{RLIMIT_AS, limit}};
    std::filesystem::remove(dir.path("photo.raw.tga"));
    const auto result = run_tool(options);
    return result.exited && result.status == 0 && result.out == done + press_key &&
           result.err.empty() && file_exists(dir.path("photo.raw.tga")) &&
           read_file(dir.path("photo.raw.tga")) == expected_tga(width, height, words);
}

// The smallest limit, in steps of 16 KiB, under which a 1 x 1 image converts:
// the program with every buffer it has that does not grow with the image.
rlim_t smallest_limit_for_one_pixel(const scratch_dir& dir) {
    const std::vector<uint16_t> one = {0x1234};
    write_file(dir.path("photo.raw"), source_bytes(1, 1, one));
    constexpr rlim_t step = 16 << 10;
    rlim_t fails = 0, converts = rlim_t{1} << 30;
    if (!converts_under(dir, 1, 1, one, converts)) {
        return 0;
    }
    while (converts - fails > step) {
        const rlim_t middle = (fails + converts) / 2 / step * step;
        (converts_under(dir, 1, 1, one, middle) ? converts : fails) = middle;
    }
    return converts;
}

// 5 bytes a pixel in all (2 for the source words, 3 for the output) and a
// fixed amount: a 4-megapixel image converts with 5 bytes a pixel and 1 MiB
// more than a single pixel needs, and is refused with only 4 bytes a pixel.
TEST(memory_use, is_five_bytes_a_pixel_and_a_fixed_amount) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "an address-space limit does not apply to an instrumented tool";
    }
    scratch_dir dir;
    const rlim_t base = smallest_limit_for_one_pixel(dir);
    ASSERT_GT(base, 0u) << "a single pixel does not convert under 1 GiB";

    const uint16_t width = 2048, height = 2048;
    const rlim_t pixels = rlim_t{width} * height;
    const auto words = ramp(pixels);
    write_file(dir.path("photo.raw"), source_bytes(width, height, words));
    EXPECT_TRUE(converts_under(dir, width, height, words, base + 5 * pixels + (1 << 20)))
        << "a single pixel converts under " << base << " bytes";

    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.limits = {{RLIMIT_AS, base + 4 * pixels}};
    std::filesystem::remove(dir.path("photo.raw.tga"));
    const auto refused = run_tool(options);
    EXPECT_EQ(refused.out, done + press_key);
    EXPECT_EQ(refused.err, message::no_memory_for(2048, 2048) + "\n");
    EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
}

} // namespace
