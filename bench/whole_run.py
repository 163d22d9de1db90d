#!/usr/bin/env python3
"""Whole-run benchmark: the tool against the I/O floor and against other converters.

Generates N x N sources, then times every command on the same files in rounds:
each round runs every command once, in an order shuffled afresh for the round,
so that no command always follows another. The commands are the tool (in a new
session with no controlling terminal, so its key wait ends at once), the I/O
floor program, other builds of the tool named with --variant, and ffmpeg and
Pillow when installed. Each runs in scenarios:

  new       the output does not exist yet (it is removed before each run)
  existing  the output of the previous run is still there and is replaced
  longer    an existing output half as long again as the new one
  shorter   an existing output half as long as the new one
  idle      a new output after a pause, so that memory freed by the previous
            run has gone cold, as for a single conversion
  cold      a new output from a source that is not in the page cache: it is
            evicted before each run (sync, then posix_fadvise DONTNEED), and
            mincore checks that it is gone

Prints, per image and scenario, the median wall time with a 95 % interval for
the median, the peak resident memory, and tool/floor and peer/tool ratios of
the medians, the tool/floor one with a 95 % bootstrap interval over rounds.
"""
import argparse
import ctypes
import math
import mmap
import os
import platform
import random
import statistics
import subprocess
import sys
import time

# The source tree stays as checked out: no __pycache__ beside the module.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from pillow import pillow_command  # noqa: E402

PILLOW_SCRIPT = (
    "import sys\n"
    "from PIL import Image\n"
    "src, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])\n"
    "data = open(src, 'rb').read()\n"
    "Image.frombuffer('RGB', (w, h), data[20:20 + 2 * w * h], 'raw', 'RGB;15', 0, 1)"
    ".save(out, format='TGA')\n"
)

SCENARIOS = ("new", "existing", "longer", "shorter", "idle", "cold")
# The existing output's length against the new one's, per scenario.
EXISTING_LENGTH = {"existing": 1.0, "longer": 1.5, "shorter": 0.5}


def make_source(path, side):
    if os.path.exists(path) and os.path.getsize(path) == 20 + 2 * side * side:
        return
    row = bytes((i * 37) & 0xFF for i in range(2 * side))
    with open(path, "wb") as f:
        f.write(bytes(16) + side.to_bytes(2, "little") * 2)
        for _ in range(side):
            f.write(row)


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep))


def commands(args, source, output, side):
    found = [("raw15tga", [args.tool, source]),
             ("io floor", [args.floor, source, output])]
    if args.unplaced_floor:
        found.append(("io floor, unplaced", [args.floor, source, output, "--unplaced"]))
    for variant in args.variant:
        name, _, path = variant.partition("=")
        found.append((name, [path, source]))
    if args.no_peers:
        return found
    if have("ffmpeg"):
        found.append(("ffmpeg", ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
                                 "-f", "rawvideo", "-pix_fmt", "bgr555le", "-s", f"{side}x{side}",
                                 "-skip_initial_bytes", "20", "-i", source, "-frames:v", "1",
                                 "-c:v", "targa", "-rle", "0", "-pix_fmt", "bgr24", output]))
    pillow = pillow_command(PILLOW_SCRIPT, source, output, side, side)
    if pillow:
        found.append(("Pillow", pillow))
    return found


class Refused(Exception):
    pass


def resident_fraction(path):
    """The part of the file's pages that the page cache holds (mincore)."""
    size = os.path.getsize(path)
    if size == 0:
        return 0.0
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
                          ctypes.c_int, ctypes.c_long]
    libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    page = mmap.PAGESIZE
    pages = (size + page - 1) // page
    with open(path, "rb") as f:
        address = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, f.fileno(), 0)
        if address in (None, ctypes.c_void_p(-1).value):
            raise OSError(ctypes.get_errno(), "mmap of " + path)
        try:
            vector = (ctypes.c_ubyte * pages)()
            if libc.mincore(address, size, vector) != 0:
                raise OSError(ctypes.get_errno(), "mincore of " + path)
            return sum(v & 1 for v in vector) / pages
        finally:
            libc.munmap(address, size)


def evict(path):
    """Drops the clean file from the page cache; returns what is still resident."""
    os.sync()
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
    return resident_fraction(path)


def prepare_output(output, scenario, length):
    """An existing output of the scenario's length, or none."""
    if scenario not in EXISTING_LENGTH:
        if os.path.exists(output):
            os.unlink(output)
        return
    wanted = int(length * EXISTING_LENGTH[scenario])
    size = os.path.getsize(output) if os.path.exists(output) else 0
    if size > wanted:
        os.truncate(output, wanted)
    elif size < wanted:
        with open(output, "ab") as f:  # written bytes, as a real earlier output has
            f.write(bytes(wanted - size))


def run_once(runner, argv, output, scenario, pause, length, source=None, cold=None):
    prepare_output(output, scenario, length)
    # Every run starts with no dirty pages, so none pays for another's writeback.
    os.sync()
    if scenario == "idle":
        time.sleep(pause)
    if scenario == "cold":
        cold.append(evict(source))
    measured = subprocess.run([runner] + argv, capture_output=True, text=True)
    if measured.returncode != 0 or not os.path.exists(output):
        raise Refused(f"{os.path.basename(argv[0])} failed with status {measured.returncode}")
    nanoseconds, peak = measured.stdout.split()
    return int(nanoseconds) / 1e9, int(peak)


def median_interval(samples):
    """A distribution-free interval of at least 95 % for the median, from the
    order statistics (binomial ranks); the whole range when there are too few."""
    ordered = sorted(samples)
    n = len(ordered)
    below = 0.0  # P(Binomial(n, 1/2) < j)
    j = 0
    while j < n:
        next_below = below + math.comb(n, j) / 2**n
        if next_below > 0.025:
            break
        below = next_below
        j += 1
    if j == 0:
        return ordered[0], ordered[-1]
    return ordered[j - 1], ordered[n - j]


def ratio_interval(numerator, denominator, rng, resamples=2000):
    """95 % bootstrap interval of median(numerator) / median(denominator),
    resampling whole rounds so that each pair keeps its shared conditions."""
    n = len(numerator)
    ratios = []
    for _ in range(resamples):
        picks = [rng.randrange(n) for _ in range(n)]
        ratios.append(statistics.median(numerator[i] for i in picks) /
                      statistics.median(denominator[i] for i in picks))
    ratios.sort()
    return ratios[int(0.025 * resamples)], ratios[int(0.975 * resamples) - 1]


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f
                         if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}"


def file_system(path):
    try:
        best = ("", "?")
        real = os.path.realpath(path)
        with open("/proc/mounts") as f:
            for line in f:
                point, kind = line.split()[1:3]
                if (real == point or real.startswith(point.rstrip("/") + "/")) and \
                        len(point) >= len(best[0]):
                    best = (point, kind)
        return best[1]
    except OSError:
        return "?"


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--runner", required=True, help="the raw15tga_run_measured program")
    parser.add_argument("--sizes", type=int, nargs="+", default=[1024, 4096, 16384])
    parser.add_argument("--runs", type=int, default=11, help="rounds per image and scenario")
    parser.add_argument("--work", default="bench-work")
    parser.add_argument("--scenarios", nargs="+", choices=SCENARIOS, default=list(SCENARIOS))
    parser.add_argument("--pause", type=float, default=3.0,
                        help="seconds of rest before each run of the idle scenario")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the tool to time beside it (repeatable)")
    parser.add_argument("--no-peers", action="store_true", help="time only the tool and the floor")
    parser.add_argument("--unplaced-floor", action="store_true",
                        help="also time the floor with its buffers where malloc puts them")
    parser.add_argument("--seed", type=int, default=1, help="for the shuffles and the bootstrap")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    rng = random.Random(args.seed)

    print(f"{machine()}; work directory on {file_system(args.work)}; {load()} at the start")
    print()
    print("| image | scenario | command | median ms [95 %] | peak RSS MiB | bytes/pixel "
          "| vs floor [95 %] | vs raw15tga |")
    print("|---|---|---|---:|---:|---:|---:|---:|")
    for side in args.sizes:
        source = os.path.join(args.work, f"source-{side}.raw")
        output = source + ".tga"
        make_source(source, side)
        length = 18 + 3 * side * side
        cmds = []
        for name, argv in commands(args, source, output, side):
            try:  # warms the page cache and the binaries; a peer may refuse the size
                run_once(args.runner, argv, output, "new", 0, length)
                cmds.append((name, argv))
            except Refused as refused:
                if name not in ("ffmpeg", "Pillow"):
                    sys.exit(str(refused))
                print(f"| {side}x{side} | | {name} | refused: {refused} | | | | |")
        for scenario in args.scenarios:
            if scenario in EXISTING_LENGTH:  # the first run replaces a real output too
                run_once(args.runner, cmds[0][1], output, "new", 0, length)
            cold = []
            times = {name: [] for name, _ in cmds}
            peaks = {name: 0 for name, _ in cmds}
            for _ in range(args.runs):
                order = list(cmds)
                rng.shuffle(order)
                for name, argv in order:
                    elapsed, peak = run_once(args.runner, argv, output, scenario, args.pause,
                                             length, source, cold)
                    times[name].append(elapsed)
                    peaks[name] = max(peaks[name], peak)
            median = {name: statistics.median(t) for name, t in times.items()}
            for name, _ in cmds:
                low, high = median_interval(times[name])
                vs_floor = f"{median[name] / median['io floor']:.3f}"
                if name != "io floor":
                    r_low, r_high = ratio_interval(times[name], times["io floor"], rng)
                    vs_floor += f" [{r_low:.2f}–{r_high:.2f}]"
                print(f"| {side}x{side} | {scenario} | {name} | {median[name] * 1000:.1f} "
                      f"[{low * 1000:.1f}–{high * 1000:.1f}] | "
                      f"{peaks[name] / 2**20:.1f} | {peaks[name] / (side * side):.2f} | "
                      f"{vs_floor} | {median[name] / median['raw15tga']:.2f} |")
            if cold:
                print(f"| {side}x{side} | cold | (source) | at most {max(cold) * 100:.1f} % of its "
                      "pages still cached at a start | | | | |")
            sys.stdout.flush()
        os.unlink(output)
    print()
    print(f"{load()} at the end")


if __name__ == "__main__":
    main()
