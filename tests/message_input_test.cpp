// Standard input that is a socket: one that keeps its messages apart
// (SOCK_SEQPACKET, SOCK_DGRAM), where a read takes a whole message, and a
// stream socket, read as a pipe is.
#include "support/end_to_end.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The tool run in a scratch directory, with a socket as its standard input.
struct message_input : end_to_end {};

const std::string empty_path = message::cannot_open("", "No such file or directory") + "\n";

std::string type_name(int type) {
    return type == SOCK_SEQPACKET ? "seqpacket" : type == SOCK_DGRAM ? "dgram" : "stream";
}

// Both ends of a socket pair: the tool's standard input, and the sender's.
struct socket_pair {
    int tool = -1;
    int sender = -1;
    explicit socket_pair(int type) {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0) << std::strerror(errno);
        tool = ends[0];
        sender = ends[1];
    }
    socket_pair(const socket_pair&) = delete;
    ~socket_pair() {
        close(tool);
        close(sender);
    }
    void send_all(const std::vector<std::string>& messages) const {
        for (const std::string& message : messages) {
            EXPECT_EQ(send(sender, message.data(), message.size(), 0),
                      static_cast<ssize_t>(message.size()))
                << std::strerror(errno);
        }
    }
    // What the next reader of the tool's end gets: each message left, or all
    // the bytes left of a stream, until nothing more is there. A read of
    // nothing (a peer that shut down, an empty message) ends it.
    std::vector<std::string> left() const {
        std::vector<std::string> messages;
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t got = recv(tool, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got <= 0) {
                return messages;
            }
            messages.emplace_back(buffer.data(), static_cast<size_t>(got));
        }
    }
};

struct socket_case {
    std::string name;
    std::vector<int> types; // the socket types it holds for
    std::vector<std::string> messages;
    bool shut_down;  // the sender shuts its side down after them
    bool converts;   // photo.raw is converted; else the run says
    std::string err; // this on standard error, and File not found
    std::vector<std::string> left;
    friend void PrintTo(const socket_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<int> message_types = {SOCK_SEQPACKET, SOCK_DGRAM};

class socket_input : public end_to_end,
                     public testing::WithParamInterface<std::pair<socket_case, int>> {};

TEST_P(socket_input, takes_the_word_and_leaves_what_it_must) {
    const auto& [c, type] = GetParam();
    write_sample("photo.raw");
    socket_pair sockets(type);
    sockets.send_all(c.messages);
    if (c.shut_down) {
        shutdown(sockets.sender, SHUT_WR);
    }
    run_options options;
    options.stdin_fd = sockets.tool;
    options.timeout_ms = 5000;
    const run_result result = run(options);
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_EQ(result.out, prompt + (c.converts ? done : not_found) + press_key);
    EXPECT_EQ(result.err, c.err);
    if (c.converts) {
        EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
    } else {
        EXPECT_FALSE(file_exists(dir.path("photo.raw.tga")));
    }
    EXPECT_EQ(sockets.left(), c.left);
}

const std::string longest_kept(4095, 'a');

const socket_case socket_cases[] = {
    // The rest of the word's message is gone with it; the next message stays.
    {"word_and_the_rest_of_its_message",
     message_types,
     {"photo.raw and the rest\n", "next.raw\n"},
     false,
     true,
     "",
     {"next.raw\n"}},
    {"white_space_alone_then_the_word",
     message_types,
     {" \t\r\n\v\f", "\n", "photo.raw"},
     false,
     true,
     "",
     {}},
    // A word ends with its message: the next may come from another sender.
    {"word_split_over_two_messages",
     message_types,
     {"photo.", "raw\n"},
     false,
     false,
     message::cannot_open("photo.", "No such file or directory") + "\n",
     {"raw\n"}},
    {"an_empty_message_is_the_end_of_input",
     message_types,
     {"", "photo.raw\n"},
     false,
     false,
     empty_path,
     {"photo.raw\n"}},
    {"white_space_then_the_end_of_input",
     message_types,
     {"  \n", ""},
     false,
     false,
     empty_path,
     {}},
    // Longer than the buffer the first look is made with.
    {"word_after_10000_bytes_of_white_space",
     message_types,
     {std::string(10000, ' ') + "photo.raw\n", "next.raw"},
     false,
     true,
     "",
     {"next.raw"}},
    {"word_longer_than_any_path",
     message_types,
     {std::string(5000, 'a') + " photo.raw\n", "next.raw"},
     false,
     false,
     message::cannot_open(longest_kept, "File name too long") + "\n",
     {"next.raw"}},
    {"a_peer_that_shut_down_is_the_end_of_input",
     {SOCK_SEQPACKET},
     {},
     true,
     false,
     empty_path,
     {}},
    {"word_then_a_peer_that_shut_down", {SOCK_SEQPACKET}, {"photo.raw"}, true, true, "", {}},
    // A stream socket is read as a pipe is: the word and the byte that ends it.
    {"stream_leaves_the_rest_for_the_next_reader",
     {SOCK_STREAM},
     {"photo.raw and the rest\n", "next.raw\n"},
     false,
     true,
     "",
     {"and the rest\nnext.raw\n"}},
    {"stream_word_sent_in_two_parts", {SOCK_STREAM}, {"photo.", "raw"}, true, true, "", {}},
    {"stream_shut_down_is_the_end_of_input", {SOCK_STREAM}, {" \n"}, true, false, empty_path, {}},
};

std::vector<std::pair<socket_case, int>> each_case_and_type() {
    std::vector<std::pair<socket_case, int>> all;
    for (const socket_case& c : socket_cases) {
        for (const int type : c.types) {
            all.emplace_back(c, type);
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(messages, socket_input, testing::ValuesIn(each_case_and_type()),
                         [](const auto& info) {
                             return type_name(info.param.second) + "_" + info.param.first.name;
                         });

// A socket of messages that cannot be read (never connected: each read fails
// with ENOTCONN) gives the empty path at once, as any unreadable input does.
TEST_F(message_input, an_unconnected_seqpacket_socket_gives_the_empty_path_at_once) {
    const int unconnected = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(unconnected, 0) << std::strerror(errno);
    run_options options;
    options.stdin_fd = unconnected;
    options.timeout_ms = 5000;
    const run_result result = run(options);
    close(unconnected);
    expect_dialogue(result, prompt + not_found + press_key);
    EXPECT_EQ(result.err, empty_path);
}

// A message that comes only after the prompt: on a non-blocking socket the
// prompt waits for it, and a blocking read interrupted by a signal handler is
// made again.
struct late_case {
    std::string name;
    int type;
    bool nonblocking;
    bool interrupted;
    friend void PrintTo(const late_case& c, std::ostream* out) { *out << c.name; }
};

class late_message : public end_to_end, public testing::WithParamInterface<late_case> {};

TEST_P(late_message, is_waited_for) {
    const late_case& c = GetParam();
    if (c.interrupted && tool_is_wrapped()) {
        GTEST_SKIP() << "the wrapper would take the preloaded timer and its signals too";
    }
    write_sample("photo.raw");
    socket_pair sockets(c.type);
    if (c.nonblocking) {
        fcntl(sockets.tool, F_SETFL, fcntl(sockets.tool, F_GETFL) | O_NONBLOCK);
    }
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sockets.send_all({"\n", "photo.raw rest\n"});
    });
    run_options options;
    options.stdin_fd = sockets.tool;
    options.timeout_ms = 5000;
    const std::string seen = dir.path("interruptions");
    if (c.interrupted) {
        options.environment = {{"LD_PRELOAD", RAW15TGA_INTERRUPTING_TIMER},
                               {"RAW15TGA_PRELOAD_SEEN", seen}};
    }
    const run_result result = run(options);
    sender.join();
    ASSERT_TRUE(result.exited) << how_it_ended(result); // a run killed writes no count
    if (c.interrupted) {
        if (!file_exists(seen)) {
            GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
        }
        EXPECT_GT(std::stoi(read_file(seen)), 0) << "no call was interrupted";
    }
    expect_dialogue(result, prompt + done + press_key);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.path("photo.raw.tga")), expected_tga(3, 2, sample_words));
}

INSTANTIATE_TEST_SUITE_P(
    sockets, late_message,
    testing::Values(late_case{"nonblocking_seqpacket", SOCK_SEQPACKET, true, false},
                    late_case{"nonblocking_dgram", SOCK_DGRAM, true, false},
                    late_case{"interrupted_seqpacket", SOCK_SEQPACKET, false, true},
                    late_case{"interrupted_dgram", SOCK_DGRAM, false, true}),
    [](const auto& info) { return info.param.name; });

// Memory that runs out at any allocation of a run whose word comes in a long
// message: the run still ends as usual, and says why when it stops early.
TEST_F(message_input, a_message_socket_run_short_of_memory_at_any_allocation_ends_as_usual) {
    if (tool_is_instrumented()) {
        GTEST_SKIP() << "the sanitizer or wrapper has its own allocator";
    }
    write_sample("photo.raw");
    const auto run_failing_from = [&](unsigned long from) {
        socket_pair sockets(SOCK_SEQPACKET);
        sockets.send_all({std::string(10000, ' ') + "photo.raw\n"});
        run_options options;
        options.stdin_fd = sockets.tool;
        options.timeout_ms = 5000;
        options.directory = dir.root.string();
        return run_with_allocations_failing(options, RAW15TGA_FAILING_ALLOCATION, from);
    };
    const auto [full, full_report] = run_failing_from(0);
    ASSERT_TRUE(full.exited) << how_it_ended(full); // a run killed writes no count
    if (full_report.empty()) {
        GTEST_SKIP() << "LD_PRELOAD does not take effect on this tool (linked statically?)";
    }
    expect_dialogue(full, prompt + done + press_key);
    EXPECT_EQ(full.err, "");
    const std::string stops = message::no_memory_to_go_on + "\n";
    const unsigned long count = std::stoul(full_report);
    int stopped_after_the_prompt = 0;
    for (unsigned long from = 1; from <= count; ++from) {
        SCOPED_TRACE("allocations fail from number " + std::to_string(from) + " of " +
                     std::to_string(count));
        const run_result result = run_failing_from(from).first;
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        if (result.err == stops) {
            EXPECT_TRUE(result.out == press_key || result.out == prompt + press_key) << result.out;
            stopped_after_the_prompt += result.out == prompt + press_key;
        } else if (!result.err.empty()) {
            EXPECT_EQ(result.err, message::no_memory_for(3, 2) + "\n");
            EXPECT_EQ(result.out, prompt + done + press_key);
        } else {
            EXPECT_EQ(result.out, prompt + done + press_key);
        }
    }
    // The message's buffer, grown past the first look's.
    EXPECT_GT(stopped_after_the_prompt, 0) << "no allocation between the prompt and the paths";
}

} // namespace
