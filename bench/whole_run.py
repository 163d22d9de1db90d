#!/usr/bin/env python3
"""Whole-run benchmark: the tool against the I/O floor and against other converters.

Generates N x N sources, then times every command interleaved and repeated on the
same files: the tool (in a new session with no controlling terminal, so its key
wait ends at once), the I/O floor program, and ffmpeg and Pillow when installed.
Prints the median wall time and peak resident memory of each, tool/floor and
peer/tool ratios.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

PILLOW_SCRIPT = (
    "import sys\n"
    "from PIL import Image\n"
    "src, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
    "data = open(src, 'rb').read()\n"
    "Image.frombuffer('RGB', (w, h), data[20:20 + 2 * w * h], 'raw', 'RGB;15', 0, 1)"
    ".save(out, format='TGA')\n"
)


def make_source(path, side):
    if os.path.exists(path) and os.path.getsize(path) == 20 + 2 * side * side:
        return
    row = bytes((i * 37) & 0xFF for i in range(2 * side))
    with open(path, "wb") as f:
        f.write(bytes(16) + side.to_bytes(2, "little") * 2)
        for _ in range(side):
            f.write(row)


def pillow_python():
    for python in ("/usr/bin/python3", sys.executable):
        if os.path.exists(python) and subprocess.run(
                [python, "-c", "import PIL"], capture_output=True).returncode == 0:
            return python
    return None


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep))


def commands(args, source, output, side):
    found = [("raw15tga", [args.tool, source], output),
             ("io floor", [args.floor, source, output], output)]
    if have("ffmpeg"):
        found.append(("ffmpeg", ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                 "-f", "rawvideo", "-pix_fmt", "bgr555le", "-s", f"{side}x{side}",
                                 "-skip_initial_bytes", "20", "-i", source, "-frames:v", "1",
                                 "-c:v", "targa", "-rle", "0", "-pix_fmt", "bgr24", output],
                      output))
    python = pillow_python()
    if python:
        found.append(("Pillow", [python, "-c", PILLOW_SCRIPT, source, output,
                                 str(side), str(side)], output))
    return found


class Refused(Exception):
    pass


def run_once(runner, argv, output, pause=0.0):
    if os.path.exists(output):
        os.unlink(output)
    # Every run starts with no dirty pages, so none pays for another's writeback.
    os.sync()
    time.sleep(pause)
    measured = subprocess.run([runner] + argv, capture_output=True, text=True)
    if measured.returncode != 0 or not os.path.exists(output):
        raise Refused(f"{os.path.basename(argv[0])} failed with status {measured.returncode}")
    nanoseconds, peak = measured.stdout.split()
    return int(nanoseconds) / 1e9, int(peak)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runner", required=True, help="the raw15tga_run_measured program")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1024, 4096, 16384])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--work", default="bench-work")
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds of rest before each timed run, so that memory the "
                             "previous run freed has gone cold, as for a single conversion")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)

    print("| image | command | median ms | peak RSS MiB | bytes/pixel | vs floor | vs raw15tga |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for side in args.sizes:
        source = os.path.join(args.work, f"source-{side}.raw")
        make_source(source, side)
        cmds = []
        for name, argv, output in commands(args, source, source + ".tga", side):
            try:  # warms the page cache and the binaries; a peer may refuse the size
                run_once(args.runner, argv, output)
                cmds.append((name, argv, output))
            except Refused as refused:
                if name in ("raw15tga", "io floor"):
                    sys.exit(str(refused))
                print(f"| {side}x{side} | {name} | refused: {refused} | | | | |")
        times = {name: [] for name, _, _ in cmds}
        peaks = {name: 0 for name, _, _ in cmds}
        for _ in range(args.runs):
            for name, argv, output in cmds:
                elapsed, peak = run_once(args.runner, argv, output, args.pause)
                times[name].append(elapsed)
                peaks[name] = max(peaks[name], peak)
        os.unlink(source + ".tga")
        median = {name: statistics.median(t) for name, t in times.items()}
        for name, _, _ in cmds:
            print(f"| {side}x{side} | {name} | {median[name] * 1000:.1f} | "
                  f"{peaks[name] / 2**20:.1f} | {peaks[name] / (side * side):.2f} | "
                  f"{median[name] / median['io floor']:.3f} | "
                  f"{median[name] / median['raw15tga']:.2f} |")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
