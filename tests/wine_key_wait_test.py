#!/usr/bin/env python3
"""The Windows key wait, with the tool's console provided by Wine on a pseudo-terminal.

Wine started on a terminal gives the program a real console whose key events
come from that terminal. The tool is started with a missing source, so it prints
"File not found", then "Press any key to exit..." and waits; the test checks that
it is still waiting, sends one key and expects exit status 0 promptly. The child
is killed and reaped, and its scratch directory removed, however the test ends.

Usage: wine_key_wait_test.py WINE TOOL.exe KEY   (KEY: letter, arrow, f1, ctrl_c, ctrl_at)
"""
import os
import pty
import re
import select
import signal
import sys
import tempfile
import time

KEYS = {
    "letter": b"a",
    "arrow": b"\x1b[A",
    "f1": b"\x1bOP",
    "ctrl_c": b"\x03",
    "ctrl_at": b"\x00",  # Ctrl+@ (Ctrl+2 or Ctrl+Space on most terminals)
}
PROMPT = b"Pressanykeytoexit..."


def shown_text(output):
    # Wine draws the console with cursor movements; compare the letters only.
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", output)


def wait_for_prompt(terminal, deadline):
    """Everything the terminal showed up to the prompt, or None on timeout."""
    output = b""
    while PROMPT not in shown_text(output):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([terminal], [], [], min(left, 0.5))
        if ready:
            try:
                output += os.read(terminal, 4096)
            except OSError:
                return output
    return output


def run(wine, tool, key_name, work):
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.environ.setdefault("WINEDEBUG", "-all")
        os.execvp(wine, [wine, tool, "missing.raw"])
    reaped = False
    try:
        # A first start creates the Wine prefix.
        output = wait_for_prompt(terminal, time.monotonic() + 120)
        if output is None or PROMPT not in shown_text(output):
            return f"no prompt; the terminal showed {(output or b'')[-300:]!r}"
        if b"Filenotfound" not in shown_text(output):
            return f"unexpected dialogue {output[-300:]!r}"
        time.sleep(1.0)  # Wine switches its console mode after the prompt is drawn
        if os.waitpid(pid, os.WNOHANG)[0] != 0:
            reaped = True
            return "the wait ended before any key was pressed"

        os.write(terminal, KEYS[key_name])
        deadline = time.monotonic() + 20
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                reaped = True
                break
            if time.monotonic() > deadline:
                return f"{key_name} did not end the wait"
            ready, _, _ = select.select([terminal], [], [], 0.1)
            if ready:
                try:
                    os.read(terminal, 4096)
                except OSError:
                    pass
        code = os.waitstatus_to_exitcode(status)
        print(f"{key_name}: exit status {code}")
        return None if code == 0 else f"exit status {code}"
    finally:
        if not reaped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(pid, 0)
        os.close(terminal)


def main():
    wine, tool, key_name = sys.argv[1], sys.argv[2], sys.argv[3]
    # Removed with whatever Wine left in it, however the run ends.
    with tempfile.TemporaryDirectory(prefix="raw15tga-wine-") as work:
        failure = run(wine, tool, key_name, work)
    if failure:
        sys.exit(failure)
    return 0


if __name__ == "__main__":
    sys.exit(main())
