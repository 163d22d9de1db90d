// Standard input handed over non-blocking (O_NONBLOCK set by the parent): the
// prompt waits for input without spinning, and the end of input still ends
// the word.
#include "support/child_process.h"
#include "support/files.h"
#include "support/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>

namespace {

const std::string prompt = "Enter file - > \n";
const std::string press_key = "Press any key to exit...";

// Nothing at first (each read says EAGAIN), then `input` and the end.
run_result run_with_late_input(const scratch_dir& dir, const std::string& input, int delay_ms) {
    run_options options;
    options.directory = dir.root.string();
    options.stdin_nonblocking = true;
    options.input_after_output = prompt;
    options.input = input;
    options.input_delay_ms = delay_ms;
    options.timeout_ms = 5000;
    return run_tool(options);
}

struct late_input {
    std::string name;
    std::string input;
    std::string answer; // after the prompt
    std::string err;
    friend void PrintTo(const late_input& c, std::ostream* out) { *out << c.name; }
};

class input_after_a_wait : public testing::TestWithParam<late_input> {};

const std::string empty_path = message::cannot_open("", "No such file or directory") + "\n";

TEST_P(input_after_a_wait, ends_the_word_at_the_end_of_input) {
    scratch_dir dir;
    write_file(dir.path("photo.raw"), source_bytes(1, 1, {0x001F}));
    const run_result result = run_with_late_input(dir, GetParam().input, 200);
    EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
    EXPECT_TRUE(result.output_before_input);
    EXPECT_EQ(result.out, prompt + GetParam().answer + press_key);
    EXPECT_EQ(result.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    inputs, input_after_a_wait,
    testing::Values(late_input{"word_without_a_line_end", "photo.raw", "It's done\n", ""},
                    late_input{"nothing", "", "File not found\n", empty_path},
                    late_input{"white_space_only", " \n\t\r\n", "File not found\n", empty_path}),
    [](const auto& info) { return info.param.name; });

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A second of waiting for the path adds well under half a second of CPU time
// to the run: the prompt sleeps until input comes, it does not poll in a loop.
TEST(non_blocking_input, the_prompt_waits_without_spinning) {
    scratch_dir dir;
    const auto cpu_of_a_run = [&dir](int delay_ms) {
        const double before = children_cpu_seconds();
        const run_result result = run_with_late_input(dir, "missing.raw\n", delay_ms);
        EXPECT_TRUE(result.exited && result.status == 0) << how_it_ended(result);
        EXPECT_EQ(result.out, prompt + "File not found\n" + press_key);
        return children_cpu_seconds() - before;
    };
    const double quick = cpu_of_a_run(0);
    const double waited = cpu_of_a_run(1000);
    EXPECT_LT(waited - quick, 0.4)
        << "CPU seconds: " << quick << " at once, " << waited << " after a second";
}

} // namespace
