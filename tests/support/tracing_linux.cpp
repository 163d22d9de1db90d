#include "support/tracing.h"

#ifdef __linux__

#include "support/child_process_hooks.h"
#include "support/files.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

std::optional<strace_run> run_under_strace(const run_options& options,
                                           const std::vector<std::string>& strace_args) {
    if (tool_is_instrumented()) {
        return {};
    }
    std::string trace_path = (std::filesystem::temp_directory_path() / "raw15tga-trace.XXXXXX");
    const int fd = mkstemp(trace_path.data());
    if (fd < 0) {
        return {};
    }
    close(fd);
    start_hooks hooks;
    hooks.before_tool = {"strace", "-o", trace_path};
    hooks.before_tool.insert(hooks.before_tool.end(), strace_args.begin(), strace_args.end());
    strace_run run;
    run.result = run_tool_with(options, hooks);
    run.trace = read_file(trace_path);
    std::filesystem::remove(trace_path);
    if (run.trace.empty()) {
        return {}; // strace did not start
    }
    return run;
}

std::optional<run_result>
run_traced(const run_options& options,
           const std::function<bool(pid_t pid, const traced_call& call)>& at_call) {
    if (tool_is_wrapped()) {
        return {}; // the calls would be the wrapper's
    }
    bool tracing = true;
    bool started = false; // the tool's own program is running, past the exec
    traced_call call;
    start_hooks hooks;
    hooks.in_child = [] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            _exit(125);
        }
        raise(SIGSTOP); // so that the tracer can set its options before the exec
    };
    hooks.on_stop = [&](pid_t pid, int status) {
        int signal_to_pass = 0;
        if (!started && WSTOPSIG(status) == SIGSTOP) {
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
            started = true;
        } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (started && ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0) {
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    call.entry = true;
                    call.nr = info.entry.nr;
                    std::copy(std::begin(info.entry.args), std::end(info.entry.args), call.args);
                } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    call.entry = false;
                    call.result = info.exit.rval;
                }
                tracing = !at_call(pid, call);
            }
        } else {
            signal_to_pass = WSTOPSIG(status);
        }
        ptrace(tracing ? PTRACE_SYSCALL : PTRACE_DETACH, pid, nullptr, signal_to_pass);
    };
    const run_result result = run_tool_with(options, hooks);
    if (!started && result.exited && result.status == 125) {
        return {}; // the child could not be traced
    }
    return result;
}

#endif
