// The compiler's own probe (GCC and Clang), which reads CPUID once at start-up
// and, for AVX2, also checks that the system saves the YMM registers.
#include "cpu_features.h"

bool cpu_runs_ssse3() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

bool cpu_runs_avx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
