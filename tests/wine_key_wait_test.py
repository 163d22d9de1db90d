#!/usr/bin/env python3
"""The Windows key wait, with the tool's console provided by Wine on a pseudo-terminal.

Wine started on a terminal gives the program a real console whose key events
come from that terminal. The tool is started with a missing source, so it prints
"File not found", then "Press any key to exit..." and waits; the test checks that
it is still waiting, sends one key and expects exit status 0 promptly.

Usage: wine_key_wait_test.py WINE TOOL.exe KEY   (KEY: letter, arrow, f1, ctrl_c)
"""
import os
import pty
import re
import select
import sys
import tempfile
import time

KEYS = {"letter": b"a", "arrow": b"\x1b[A", "f1": b"\x1bOP", "ctrl_c": b"\x03"}
PROMPT = b"Pressanykeytoexit..."


def shown_text(output):
    # Wine draws the console with cursor movements; compare the letters only.
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", output)


def main():
    wine, tool, key = sys.argv[1], sys.argv[2], KEYS[sys.argv[3]]
    work = tempfile.mkdtemp(prefix="raw15tga-wine-")
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.environ.setdefault("WINEDEBUG", "-all")
        os.execvp(wine, [wine, tool, "missing.raw"])
    output = b""
    deadline = time.monotonic() + 120  # a first start creates the Wine prefix
    while PROMPT not in shown_text(output):
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, 9)
            sys.exit(f"no prompt; the terminal showed {output[-300:]!r}")
        ready, _, _ = select.select([terminal], [], [], min(left, 0.5))
        if ready:
            try:
                output += os.read(terminal, 4096)
            except OSError:
                break
    if b"Filenotfound" not in shown_text(output):
        sys.exit(f"unexpected dialogue {output[-300:]!r}")
    time.sleep(1.0)  # Wine switches its console mode after the prompt is drawn
    if os.waitpid(pid, os.WNOHANG)[0] != 0:
        sys.exit("the wait ended before any key was pressed")

    os.write(terminal, key)
    deadline = time.monotonic() + 20
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            sys.exit(f"{sys.argv[3]} did not end the wait")
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                os.read(terminal, 4096)
            except OSError:
                pass
    code = os.waitstatus_to_exitcode(status)
    print(f"{sys.argv[3]}: exit status {code}")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
