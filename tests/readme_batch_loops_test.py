#!/usr/bin/env python3
"""The documents' batch loops (the README's listing of each file's
diagnostics, then doc/diagnostics.md's line for each file's outcome), run as
written by sh against the tool, in a
folder holding a source converted whole, one short of pixels, one whose output
cannot be created, a directory and a dangling link named like sources, a name
with a space; and in a folder without any source, where the shell leaves the
pattern as it is. Each loop's output is compared with the exact text.

usage: readme_batch_loops_test.py TOOL DOCUMENT...   (the loops in the documents' order)"""
import itertools
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

MIXED_LISTING = """\
== blocked.raw
raw15tga: cannot create blocked.raw.tga: Is a directory
== dir.raw
raw15tga: cannot open dir.raw: Is a directory
== gone.raw
raw15tga: cannot open gone.raw: No such file or directory
== ok.raw
== short.raw
raw15tga: warning: short.raw holds 1 of the 4 pixels its header declares; the missing pixels are written black
== sp ace.raw
"""

MIXED_KINDS = """\
failed: blocked.raw
not found: dir.raw
not found: gone.raw
written: ok.raw
short, padded black: short.raw
written: sp ace.raw
"""


def source(width, height, words):
    return bytes(16) + struct.pack("<HHH" + "H" * (len(words) - 1), width, height, *words)


def loops(documents):
    found = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            found += re.findall(r"<!-- batch-loop -->\n```sh\n(.*?)```", f.read(), re.S)
    return found


def run_loop(shell, loop, folder, bin_dir):
    """Exit status and what a terminal would show: standard output and error as they come."""
    env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    result = subprocess.run([shell, "-c", loop], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode()


def main() -> int:
    tool = os.path.abspath(os.environ.get("RAW15TGA_TOOL") or sys.argv[1])
    found = loops(sys.argv[2:])
    if len(found) != 2:
        print(f"expected 2 batch loops in {' and '.join(sys.argv[2:])}, found {len(found)}")
        return 1
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        bin_dir = os.path.join(scratch, "bin")
        os.mkdir(bin_dir)
        os.symlink(tool, os.path.join(bin_dir, "raw15tga"))
        empty = os.path.join(scratch, "empty")
        os.mkdir(empty)
        shells = [shell for shell in ("sh", "bash") if shutil.which(shell)]
        for shell, (number, loop) in itertools.product(shells, enumerate(found, 1)):
            mixed = os.path.join(scratch, f"{shell}-mixed{number}")
            os.mkdir(mixed)
            for name, raw in {"ok.raw": source(2, 1, [0x7C00, 0x001F]),
                              "sp ace.raw": source(1, 1, [0x03E0]),
                              "short.raw": source(2, 2, [0x7C00]),
                              "blocked.raw": source(1, 1, [0])}.items():
                with open(os.path.join(mixed, name), "wb") as f:
                    f.write(raw)
            os.mkdir(os.path.join(mixed, "blocked.raw.tga"))
            os.mkdir(os.path.join(mixed, "dir.raw"))
            os.symlink("nowhere", os.path.join(mixed, "gone.raw"))
            expected = MIXED_LISTING if number == 1 else MIXED_KINDS
            checks = []
            for folder, want in ((mixed, (0, expected)), (empty, (0, ""))):
                got = run_loop(shell, loop, folder, bin_dir)
                checks.append((got == want, f"in {os.path.basename(folder)}:\n"
                               f"  expected {want!r}\n  got      {got!r}"))
            for name, size in (("ok.raw.tga", 18 + 6), ("short.raw.tga", 18 + 12),
                               ("sp ace.raw.tga", 18 + 3)):
                path = os.path.join(mixed, name)
                checks.append((os.path.isfile(path) and os.path.getsize(path) == size,
                               f"{name} not written whole"))
            checks.append((not os.listdir(empty), f"files left in the empty folder: "
                           f"{os.listdir(empty)}"))
            for ok, message in checks:
                passed += ok
                failed += not ok
                if not ok:
                    print(f"loop {number} under {shell}: {message}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
