// The compiler's own probe (GCC and Clang), which reads CPUID once at start-up
// and, for AVX2, also checks that the system saves the YMM registers.
#include "cpu_features.h"

#if defined(__x86_64__)
bool cpu_runs_ssse3() {
    return __builtin_cpu_supports("ssse3");
}
bool cpu_runs_avx2() {
    return __builtin_cpu_supports("avx2");
}
#else
bool cpu_runs_ssse3() {
    return false;
}
bool cpu_runs_avx2() {
    return false;
}
#endif
