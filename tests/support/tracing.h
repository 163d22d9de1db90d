// The tool started as run_tool starts it, with every one of its options, and
// traced on the way: under strace, which records its requests, or under
// ptrace, so that a test can act between two of its system calls. Linux only.
#pragma once

#include "support/child_process.h"

#ifdef __linux__

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What strace wrote, and how the tool's run went.
struct strace_run {
    run_result result;
    std::string trace;
};

// Runs the tool under `strace strace_args...` (the trace goes to a file of its
// own, not to standard error). Empty when there is no trace: strace missing,
// or an instrumented tool, whose trace would show valgrind's own requests and
// whose leak check cannot run under a tracer.
std::optional<strace_run> run_under_strace(const run_options& options,
                                           const std::vector<std::string>& strace_args);

// One system call of the tool, seen as it begins and again as it ends.
struct traced_call {
    bool entry = false;    // the call begins (else it ends)
    uint64_t nr = 0;       // the call, as it began
    uint64_t args[6] = {}; // its arguments, as it began
    int64_t result = 0;    // what it returned, as it ends
};

// Runs the tool under ptrace: `at_call` sees each call of the tool as it begins
// and as it ends, and returns true once the test is done with it; the tool then
// runs on untraced. Empty when the tool cannot be traced here (ptrace refused,
// or a wrapper such as valgrind, whose calls they would be).
std::optional<run_result>
run_traced(const run_options& options,
           const std::function<bool(pid_t pid, const traced_call& call)>& at_call);

#endif
