#!/usr/bin/env python3
"""Prints one line for each test that a CTest run skipped, with its reason, so
that the reasons end the run's output instead of hiding under `ctest -V`.

Usage: report_skipped.py RESULTS.xml   (the run's --output-junit file)

The reason is what the test printed about it: for GoogleTest, the message of
GTEST_SKIP() (the lines after "FILE:LINE: Skipped"); otherwise the last line
the test printed; failing that, what CTest says (a skip return code, say).
Prints nothing when no test was skipped or the file is missing (a run without
the file, which the run first removes).
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def reason_of(output, fallback):
    lines = [line.strip() for line in (output or "").splitlines()]
    for index, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            message = []
            for rest in lines[index + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                if rest:
                    message.append(rest)
            if message:
                return "; ".join(message)
    printed = [line for line in lines if line]
    return printed[-1] if printed else fallback


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        suite = ElementTree.parse(sys.argv[1]).getroot()
    except FileNotFoundError:
        return
    for case in suite.iter("testcase"):
        skipped = case.find("skipped")
        if skipped is None:  # run, passed or failed
            continue
        output = case.findtext("system-out")
        print(f"skipped {case.get('name')}: {reason_of(output, skipped.get('message', 'no reason given'))}")


if __name__ == "__main__":
    main()
