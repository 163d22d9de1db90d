#!/usr/bin/env python3
"""What the Windows .zip holds, installed as cpack installs it for the .zip:
raw15tga.exe, the test card, and a README and the licence as text that any
Notepad shows (ASCII, CR LF line ends) and that names no file the .zip lacks.

Usage: zip_contents_test.py CMAKE BUILD_DIR SOURCE_DIR VERSION
"""
import os
import re
import subprocess
import sys
import tempfile

# The one list of the members, which CI's check of the built .zip reads too.
def members(source):
    with open(os.path.join(source, "packaging", "windows", "zip_members.txt")) as f:
        return f.read().split()
DIALOGUE = ["Enter file - >", "File not found", "It's done", "Press any key to exit..."]


def text_problems(name, data):
    problems = []
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        problems.append(f"{name}: a line end that is not CR LF")
    if not data.endswith(b"\r\n"):
        problems.append(f"{name}: no CR LF after the last line")
    if any(byte >= 0x80 for byte in data):
        problems.append(f"{name}: not ASCII, which older Notepads show in the ANSI code page")
    return problems


def main():
    cmake, build, source, version = sys.argv[1:5]
    problems = []
    with tempfile.TemporaryDirectory(prefix="raw15tga-zip-") as prefix:
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        found = sorted(os.listdir(prefix))
        wanted = members(source)
        if found != wanted:
            problems.append(f"the .zip would hold {found}, not {wanted}")

        def read(*path):
            with open(os.path.join(*path), "rb") as f:
                return f.read()

        readme = read(prefix, "README.txt")
        licence = read(prefix, "LICENSE.txt")
        problems += text_problems("README.txt", readme) + text_problems("LICENSE.txt", licence)
        if licence != read(source, "LICENSE").replace(b"\n", b"\r\n"):
            problems.append("LICENSE.txt is not LICENSE with CR LF line ends")
        if read(prefix, "testcard.raw") != read(source, "examples", "testcard.raw"):
            problems.append("testcard.raw is not examples/testcard.raw")

        text = readme.decode("ascii", errors="replace")
        lines = text.split("\r\n")
        if lines[0] != f"raw15tga {version} for Windows":
            problems.append(f"README.txt starts {lines[0]!r}, not with the version {version}")
        problems += [f"README.txt line {i + 1} is over 79 characters"
                     for i, line in enumerate(lines) if len(line) > 79]
        # Nothing to follow that the .zip does not hold.
        for link in ["](", "://", ".md", "doc/", "doc\\", "examples"]:
            if link in text:
                problems.append(f"README.txt refers to {link!r}, which the .zip does not hold")
        for wanted in members(source) + DIALOGUE + ["cmd", "PowerShell", "MIT licence"]:
            if wanted not in text:
                problems.append(f"README.txt does not mention {wanted!r}")
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
