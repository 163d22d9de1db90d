// What the processor running the tool can execute, asked of the processor
// itself (and, for AVX2, whether the system saves its registers).
#pragma once

// False on processors of other families.
bool cpu_runs_ssse3();
bool cpu_runs_avx2();
