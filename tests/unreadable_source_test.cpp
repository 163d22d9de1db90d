// Sources that open but fail when read: before their dimensions, where no
// position can be set, and a read failing once anywhere before the pixels are
// in. The run says why and writes nothing.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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
    EXPECT_EQ(result.err, message::cannot_read("kmsg.raw", "Invalid argument") + "\n");
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"kmsg.raw"});
}

// A read that fails once, wherever it falls before the pixels are in: the
// error is the run's outcome even though the next read would succeed, so no
// image is made from the bytes around it.
struct failing_read_case {
    std::string label;
    bool fifo;             // the source cannot be positioned and is read forward
    size_t first_piece;    // a FIFO's bytes sent at first; the rest follow a moment later
    unsigned long failing; // the number of the source's read that fails
    friend void PrintTo(const failing_read_case& c, std::ostream* out) { *out << c.label; }
};

class read_failing_once : public testing::TestWithParam<failing_read_case> {};

TEST_P(read_failing_once, gives_the_error_and_no_output) {
    if (tool_is_instrumented() && !tool_is_wrapped()) {
        GTEST_SKIP() << "a sanitized tool takes no other library before its runtime";
    }
    const auto& c = GetParam();
    scratch_dir dir;
    const std::string source = dir.path("photo.raw");
    const std::string bytes = source_bytes(3, 2, {0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234});
    std::thread writer;
    if (c.fifo) {
        ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
        // The first piece, so that a read ends inside it, and the rest a
        // moment later. The writer gives up after the run's own timeout, so
        // nothing waits for ever.
        writer = std::thread([&] {
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE); // a reader gone ends the writing
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int fd = -1;
            while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                fd = open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            if (fd >= 0) {
                // A short or failed write shows in the tool's run, which the
                // test checks; std::ignore takes the result where a cast to
                // void does not under _FORTIFY_SOURCE.
                std::ignore = write(fd, bytes.data(), c.first_piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::ignore = write(fd, bytes.data() + c.first_piece, bytes.size() - c.first_piece);
                close(fd);
            }
        });
    } else {
        write_file(source, bytes);
    }
    const std::string seen = dir.root.string() + ".seen";
    run_options options;
    options.args = {"photo.raw"};
    options.directory = dir.root.string();
    options.environment = {{"LD_PRELOAD", RAW15TGA_FAILING_READ},
                           {"RAW15TGA_FAILING_READ", std::to_string(c.failing)},
                           {"RAW15TGA_FAILING_READ_PATH", source},
                           {"RAW15TGA_PRELOAD_SEEN", seen}};
    const auto result = run_tool(options);
    if (writer.joinable()) {
        writer.join();
    }
    std::error_code error;
    if (!std::filesystem::remove(seen, error)) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_EQ(result.out, "It's done\nPress any key to exit...");
    EXPECT_EQ(result.err, message::cannot_read("photo.raw", "Input/output error") + "\n");
    EXPECT_EQ(list_dir(dir.root.string()), std::vector<std::string>{"photo.raw"});
}

// A file is positioned at byte 16 and read in three requests: width, height,
// pixels. A FIFO is read forward to byte 16 first, then the same way; a read
// that ends inside its first piece is followed by one that fails (when the
// tool reads before the rest arrives, as it almost always does): ten bytes end
// inside the first 16, nineteen inside the height.
INSTANTIATE_TEST_SUITE_P(
    reads, read_failing_once,
    testing::Values(failing_read_case{"width_of_a_file", false, 0, 1},
                    failing_read_case{"height_of_a_file", false, 0, 2},
                    failing_read_case{"pixels_of_a_file", false, 0, 3},
                    failing_read_case{"first_bytes_of_a_fifo", true, 10, 1},
                    failing_read_case{"fifo_after_its_first_ten_bytes", true, 10, 2},
                    failing_read_case{"fifo_after_one_byte_of_its_height", true, 19, 4}),
    [](const auto& info) { return info.param.label; });

} // namespace
