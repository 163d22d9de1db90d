#!/usr/bin/env python3
"""The skipped-test report (report_skipped.py) on a CTest results file written
out here: a GoogleTest skip with a message of two lines, a program that exits
with its skip code after printing why, a skip that printed nothing, a test
that passed and one that failed. The report must be exactly one line for each
skipped test, in the file's order, and nothing for a missing file.

Usage: report_skipped_test.py REPORT_SCRIPT SCRATCH_DIR
"""
import os
import subprocess
import sys

RESULTS = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="raw15tga" tests="5" failures="1" disabled="0" skipped="3">
\t<testcase name="full_disk.a_write_fails" classname="full_disk" time="0.01" status="notrun">
\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
\t\t<system-out>[ RUN      ] full_disk.a_write_fails
./tests/end_to_end_test.cpp:412: Skipped
no mount namespace of our own:

Operation not permitted
[  SKIPPED ] full_disk.a_write_fails (1 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
\t</testcase>
\t<testcase name="end_to_end.converts" classname="end_to_end" time="0.02" status="run">
\t\t<system-out>[       OK ] end_to_end.converts (2 ms)
</system-out>
\t</testcase>
\t<testcase name="readers.ffmpeg_decodes_every_value" classname="readers" time="0.1" status="notrun">
\t\t<skipped message="SKIP_RETURN_CODE=77"/>
\t\t<system-out>looking for ffmpeg
ffmpeg: not installed, skipped

</system-out>
\t</testcase>
\t<testcase name="quiet.skip" classname="quiet" time="0.0" status="notrun">
\t\t<skipped message="SKIP_RETURN_CODE=77"/>
\t</testcase>
\t<testcase name="end_to_end.fails" classname="end_to_end" time="0.02" status="fail">
\t\t<failure message="Failed"/>
\t\t<system-out>./tests/x.cpp:1: Skipped
not a skip: this test failed
</system-out>
\t</testcase>
</testsuite>
"""
EXPECTED = (
    "skipped full_disk.a_write_fails: no mount namespace of our own:; Operation not permitted\n"
    "skipped readers.ffmpeg_decodes_every_value: ffmpeg: not installed, skipped\n"
    "skipped quiet.skip: SKIP_RETURN_CODE=77\n"
)


def main():
    script, scratch = sys.argv[1:]
    os.makedirs(scratch, exist_ok=True)
    results = os.path.join(scratch, "results.xml")
    with open(results, "w", encoding="utf-8") as file:
        file.write(RESULTS)
    failures = []
    for path, expected in ((results, EXPECTED), (os.path.join(scratch, "missing.xml"), "")):
        run = subprocess.run([sys.executable, script, path], capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 0 or run.stdout != expected or run.stderr:
            failures.append(f"{path}: status {run.returncode}, output {run.stdout!r}, "
                            f"errors {run.stderr!r}; expected {expected!r}")
    os.remove(results)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
