// The tool's entry on POSIX systems: the process-wide signal policy, then the run.
#include "run_conversion.h"

#include <csignal>

int main(int argc, char** argv) {
    // By default a write past RLIMIT_FSIZE kills the process with SIGXFSZ,
    // leaving a truncated file and no word about it; ignored, the write fails
    // with EFBIG and is reported and cleaned up like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    return run_conversion(argc, argv);
}
