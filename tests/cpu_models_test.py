#!/usr/bin/env python3
"""The pixel kernels found usable on x86-64 processors other than this one:
the unit tests run under qemu-user, each time as a processor of another model,
and list one kernel test for each kernel that convert_pixels finds usable.
That list must be the one written below for the model, and the kernel and
kernel-choice tests must pass there (their own CPUID probe agrees).

The models include processors that report AVX2 in CPUID while the system does
not save the YMM registers (no OSXSAVE, or XCR0 without them): AVX2 must not
be used there, which this machine, whose system saves them, cannot show.

Usage: cpu_models_test.py QEMU_X86_64 UNIT_TESTS
Exits 77 (skipped), with the reason, when qemu-x86_64 is missing.
"""
import os
import re
import subprocess
import sys

# Each model with the kernels usable on it, slowest first. The features
# removed from qemu's "max" model take away what their names say.
MODELS = [
    ("qemu64", ["scalar"]),  # SSE3, no SSSE3
    ("Westmere", ["scalar", "ssse3"]),  # no AVX
    ("max,-avx2", ["scalar", "ssse3"]),
    ("max,-xsave", ["scalar", "ssse3"]),  # AVX2 in CPUID, no OSXSAVE
    ("max,-avx", ["scalar", "ssse3"]),  # AVX2 in CPUID, XCR0 without YMM
    ("max", ["scalar", "ssse3", "avx2"]),
]
KERNEL_TESTS = "kernels/*:usable_pixel_kernels.*:convert_pixels.*"
LISTED = re.compile(r"^  gives_the_formula_bytes_for_every_word/(\w+)", re.M)


def run(qemu, model, unit_tests, *args):
    return subprocess.run([qemu, "-cpu", model, unit_tests, *args], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    qemu, unit_tests = sys.argv[1:]
    if not qemu or qemu.endswith("-NOTFOUND") or not os.access(qemu, os.X_OK):
        print("qemu-x86_64 not found (Debian's qemu-user), so no other processor to run on")
        return 77
    failures = 0
    for model, expected in MODELS:
        listed = run(qemu, model, unit_tests, "--gtest_list_tests",
                     "--gtest_filter=kernels/each_kernel.gives_the_formula_bytes_for_every_word/*")
        kernels = LISTED.findall(listed.stdout)
        if listed.returncode != 0 or kernels != expected:
            print(f"{model}: kernels {kernels}, expected {expected}\n{listed.stderr}")
            failures += 1
            continue
        tests = run(qemu, model, unit_tests, "--gtest_brief=1", "--gtest_filter=" + KERNEL_TESTS)
        if tests.returncode != 0:
            print(f"{model}: the kernel tests fail\n{tests.stdout}{tests.stderr}")
            failures += 1
            continue
        print(f"{model}: {' '.join(kernels)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
