#!/usr/bin/env python3
"""The tool in a console that Wine provides on a pseudo-terminal.

KIND is one of:
  probe FILTER      the console probe's GoogleTest tests matching FILTER (the
                    probe starts the tool in its own console and writes console
                    input records into it; see console_probe.cpp)
  terminal_key KEY  one key typed on the terminal itself ends the key wait
                    (KEY: letter, arrow, f1, ctrl_c, ctrl_at), as a user types it
  terminal_names    names typed on the terminal itself, in UTF-8

Every Wine start has a timeout, and the scratch directory is removed however
the test ends.

Usage: wine_console_test.py WINE PROBE.exe TOOL.exe KIND [ARGUMENT]
"""
import os
import pty
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import time
import xml.etree.ElementTree

START_TIMEOUT = 120  # a first start may still be setting up the Wine prefix


def shown_text(output):
    # Wine draws the console with cursor movements; compare the letters only.
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", output)


class terminal_child:
    """A program started under Wine with a pseudo-terminal for its console."""

    def __init__(self, argv, directory):
        self.output = b""
        self.status = None
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.environ.setdefault("WINEDEBUG", "-all")
            # Wine names files in the locale's character set: UTF-8, whatever
            # the user's locale (in the C locale no name outside ASCII exists).
            os.environ["LC_ALL"] = "C.UTF-8"
            os.execvp(argv[0], argv)

    def pump(self, seconds):
        ready, _, _ = select.select([self.terminal], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.terminal, 65536)
            except OSError:
                time.sleep(seconds)

    def exited(self):
        if self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def read_until(self, text, timeout):
        deadline = time.monotonic() + timeout
        while text not in shown_text(self.output):
            if self.exited() or time.monotonic() > deadline:
                return False
            self.pump(0.1)
        return True

    def wait_for_raw_mode(self, timeout):
        """Wine switches the terminal out of line mode once its console runs."""
        deadline = time.monotonic() + timeout
        while termios.tcgetattr(self.terminal)[3] & termios.ICANON:
            if self.exited() or time.monotonic() > deadline:
                return False
            self.pump(0.05)
        return True

    def wait(self, timeout):
        """The exit status, or None when the child had to be killed."""
        deadline = time.monotonic() + timeout
        while not self.exited():
            if time.monotonic() > deadline:
                self.kill()
                return None
            self.pump(0.1)
        return self.status

    def kill(self):
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.status = -9
        os.close(self.terminal)


def expected_tga(width, height, words):
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + struct.pack("<HH", width, height)
    pixels = b"".join(
        bytes([(w >> 10 & 31) * 8, (w >> 5 & 31) * 8, (w & 31) * 8]) for w in words)
    return header + b"\x18\x20" + pixels


WORDS = [0x7C00, 0x03E0, 0x001F, 0xFFFF, 0x8000, 0x1234]


def terminal_names(wine, tool, work):
    """Names typed on the terminal: Wine turns the UTF-8 into key events."""
    failures = []
    source = b"\0" * 16 + struct.pack("<HH", 3, 2) + struct.pack("<6H", *WORDS)
    for name in ["café.raw", "日本語.raw", "Ελληνικά.raw"]:
        with open(os.path.join(work, name), "wb") as f:
            f.write(source)
        child = terminal_child([wine, tool], work)
        try:
            if not child.read_until(b"Enterfile->", START_TIMEOUT):
                failures.append(f"{name}: no prompt; the terminal showed {child.output[-300:]!r}")
                continue
            if not child.wait_for_raw_mode(20):
                failures.append(f"{name}: the terminal stayed in line mode")
                continue
            os.write(child.terminal, (name + " and more\r").encode())
            if not child.read_until(b"Pressanykeytoexit...", 20):
                failures.append(f"{name}: no key wait; shown {child.output[-300:]!r}")
                continue
            time.sleep(0.5)
            if child.exited():
                failures.append(f"{name}: the rest of the typed line ended the wait")
                continue
            with open(os.path.join(work, name + ".tga"), "rb") as f:
                if f.read() != expected_tga(3, 2, WORDS):
                    failures.append(f"{name}: wrong output")
            os.write(child.terminal, b"a")
            status = child.wait(20)
            if status != 0:
                failures.append(f"{name}: exit status {status}")
        except FileNotFoundError:
            failures.append(f"{name}: not converted; shown {child.output[-300:]!r}")
        finally:
            child.kill()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


# Keys as a terminal sends them; Wine turns them into console key events.
TERMINAL_KEYS = {
    "letter": b"a",
    "arrow": b"\x1b[A",
    "f1": b"\x1bOP",
    "ctrl_c": b"\x03",
    "ctrl_at": b"\x00",  # Ctrl+@ (Ctrl+2 or Ctrl+Space on most terminals)
}


def terminal_key(wine, tool, key_name, work):
    """A missing source, then one key typed on the terminal ends the wait."""
    child = terminal_child([wine, tool, "missing.raw"], work)
    try:
        if not child.read_until(b"Pressanykeytoexit...", START_TIMEOUT):
            print(f"FAIL: no key wait; the terminal showed {child.output[-300:]!r}")
            return 1
        if b"Filenotfound" not in shown_text(child.output):
            print(f"FAIL: unexpected dialogue {child.output[-300:]!r}")
            return 1
        if not child.wait_for_raw_mode(20):
            print("FAIL: the terminal stayed in line mode")
            return 1
        time.sleep(0.5)
        if child.exited():
            print("FAIL: the wait ended before any key was pressed")
            return 1
        os.write(child.terminal, TERMINAL_KEYS[key_name])
        status = child.wait(20)
        print(f"{key_name}: exit status {status}")
        return 0 if status == 0 else 1
    finally:
        child.kill()


def probe_tests(wine, probe, filter_pattern, work):
    report = os.path.join(work, "report.xml")
    child = terminal_child(
        [wine, probe, "--gtest_filter=" + filter_pattern, "--gtest_output=xml:report.xml"], work)
    try:
        status = child.wait(START_TIMEOUT)
    finally:
        child.kill()
    if status is None:
        print(f"FAIL: the probe did not finish; the terminal showed {child.output[-500:]!r}")
        return 1
    if not os.path.exists(report):
        print(f"FAIL: the probe wrote no report (exit status {status}); "
              f"the terminal showed {child.output[-500:]!r}")
        return 1
    ran = 0
    for case in xml.etree.ElementTree.parse(report).iter("testcase"):
        ran += 1
        name = f"{case.get('classname')}.{case.get('name')}"
        failures = case.findall("failure")
        print(("FAIL: " if failures else "ok: ") + name)
        for failure in failures:
            print(failure.get("message"))
    if ran == 0:
        print(f"FAIL: no probe test matches {filter_pattern}")
        return 1
    print(f"probe exit status {status}")
    return 0 if status == 0 else 1


def main():
    wine, probe, tool, kind = sys.argv[1:5]
    argument = sys.argv[5] if len(sys.argv) > 5 else None
    with tempfile.TemporaryDirectory(prefix="raw15tga-wine-") as work:
        if kind == "terminal_names":
            return terminal_names(wine, tool, work)
        if kind == "terminal_key":
            return terminal_key(wine, tool, argument, work)
        if kind == "probe":
            return probe_tests(wine, probe, argument, work)
        sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
