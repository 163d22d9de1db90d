#!/usr/bin/env python3
"""The CI's oracle, .ci/expected_tga.py, agrees with the tool on every seed of
the fuzz corpus and on sources cut short in each way: inside a dimension,
inside the pixel block, inside a pixel word.

usage: expected_tga_test.py TOOL SOURCE_DIR"""
import os
import runpy
import struct
import subprocess
import sys
import tempfile


def main() -> int:
    tool, source_dir = os.path.abspath(sys.argv[1]), sys.argv[2]
    expected_tga = runpy.run_path(
        os.path.join(source_dir, ".ci", "expected_tga.py"))["expected_tga"]

    def source(width, height, words):
        return bytes(16) + struct.pack("<HH", width, height) + struct.pack(
            "<%dH" % len(words), *words)

    cases = {}
    corpus = os.path.join(source_dir, "fuzz", "corpus")
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), "rb") as f:
            cases[name] = f.read()
    cases["cut-inside-a-word"] = source(2, 1, [0x7FFF]) + b"\xff"
    cases["cut-inside-the-block"] = source(4, 2, [0x7C00, 0x03E0, 0x001F])
    cases["cut-inside-the-height"] = source(3, 2, [])[:19]
    cases["whole"] = source(2, 2, [0x1234, 0x8000, 0xFFFF, 0x0421]) + b"trailing"

    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, raw in cases.items():
            path = os.path.join(scratch, "in.raw")
            with open(path, "wb") as f:
                f.write(raw)
            # A session of its own, without a terminal: the key wait ends at once.
            subprocess.run([tool, "in.raw"], cwd=scratch, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True, timeout=60, check=True)
            with open(path + ".tga", "rb") as f:
                written = f.read()
            if written != expected_tga(raw):
                print("%s: the tool and expected_tga.py disagree" % name)
                failed += 1
    print("%d sources, %d disagreements" % (len(cases), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
