// Sources that open but fail when read before their dimensions, where no
// position can be set: the run says why and writes nothing.
#include "support/child_process.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The kernel's log device cannot be positioned (ESPIPE), and a read into a
// buffer shorter than its next record fails with EINVAL: the error comes
// while the tool reads forward to the dimensions at byte 16.
TEST(unreadable_source, a_device_failing_before_byte_16_gives_no_output) {
    const int probe = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        GTEST_SKIP() << "/dev/kmsg cannot be opened here: " << std::strerror(errno);
    }
    char bytes[16];
    const bool positioned = lseek(probe, 16, SEEK_SET) >= 0;
    const ssize_t got = read(probe, bytes, sizeof bytes);
    const int error = errno;
    close(probe);
    if (positioned || got >= 0 || error != EINVAL) {
        GTEST_SKIP() << "/dev/kmsg is positioned or read differently here (" << std::strerror(error)
                     << ")";
    }
    scratch_dir dir;
    std::filesystem::create_symlink("/dev/kmsg", dir.path("kmsg.raw"));
    run_options options;
    options.args = {"kmsg.raw"};
    options.directory = dir.root.string();
    const auto result = run_tool(options);
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_EQ(result.out, "It's done\nPress any key to exit...");
    EXPECT_EQ(result.err, "raw15tga: cannot read kmsg.raw: Invalid argument; no output written\n");
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"kmsg.raw"});
}

} // namespace
