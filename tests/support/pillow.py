"""Pillow, wherever it is installed: shared by the reader tests and the benchmark.

Pillow is often installed for the system's Python only (Debian's python3-pil),
while the script may run under another interpreter (a virtual environment), so
the command runs Pillow code under the first interpreter that can import it.
"""
import os
import subprocess
import sys


def pillow_python():
    """The first interpreter that can import PIL, or None."""
    for python in ("/usr/bin/python3", sys.executable):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import PIL"], capture_output=True).returncode == 0:
            return python
    return None


def pillow_command(script, *args):
    """The command that runs `script` under Pillow's interpreter with `args`
    as sys.argv[1:], or None when Pillow is not installed."""
    python = pillow_python()
    if python is None:
        return None
    return [python, "-c", script] + [str(arg) for arg in args]
