// How a layer over run_tool, such as a tracer, joins in when the tool starts:
// the child is set up exactly as run_tool sets it up, and the layer adds its
// own steps. POSIX only.
#pragma once

#include "support/child_process.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct start_hooks {
    // A program that starts the tool, with its arguments (strace, say): put
    // before the tool, and before any RAW15TGA_TOOL_WRAPPER, on the command line.
    std::vector<std::string> before_tool;
    // In the child, with every setting of the run made, just before the exec.
    std::function<void()> in_child;
    // In the parent, each time the child stops (as a traced child does at each
    // of its system calls): the layer must let it go on.
    std::function<void(pid_t pid, int wait_status)> on_stop;
};

// run_tool with the hooks' steps added.
run_result run_tool_with(const run_options& options, const start_hooks& hooks);
