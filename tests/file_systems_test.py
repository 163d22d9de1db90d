#!/usr/bin/env python3
"""Converts over new and existing outputs on real file systems, with the disk
full, nearly full and half full, and kills runs at each system call of the
write.

Each file system is a small image of its own, loop-mounted (XFS, btrfs, ext4,
FAT, and exFAT through FUSE), or a tmpfs. On each, the output is new, or an earlier output of the same
length, a longer one or a shorter one is there. The free space left is none,
less than the output but more than its growth over the earlier one, or half
the output. A truncating copy of the same bytes is the measure: where it would
fit (the free space and the disk the earlier output holds cover the output),
the run must write the exact bytes; where it would not, the run must fail with
the earlier output left exactly as it was (bytes, length, blocks, mode,
owner) and said to be, or a new output removed and said to be. Between the
two, within the file system's own rounding, either is taken, and an earlier
output may be removed once bytes of it were written; but what the run says
must be what it did. On the tmpfs the same runs are made again with the
reservation refused as unsupported, as FAT through FUSE refuses it: there the
free space decides, only the growth past the earlier output need fit, and
where it fits the earlier output is written over in place, not emptied first.

Then a run is killed (by strace, at the entry of each call the tool makes on
its output, from its open to its close) over each kind of earlier output, and
on btrfs also with the disk full, where the output is emptied and written
anew. What is left at the name must be nothing (a new output), the earlier
output as it was (perhaps grown with zeros to the new length), the complete
new output, or a file whose first 18 bytes are zeros (which no reader takes for
an image) holding no disk beyond its length.

Usage: file_systems_test.py TOOL [FS...]
       (FS: tmpfs xfs btrfs ext4 vfat exfat; all by default)
Needs root, the right to mount loop devices, strace for the killed runs, and
the Debian packages xfsprogs, btrfs-progs, dosfstools, exfatprogs and
exfat-fuse for those images; a
file system that cannot be made or mounted here is skipped with the reason,
and the whole test exits 77 (skipped) when none can be. The file systems named
in RAW15TGA_FILE_SYSTEMS_REQUIRED (e.g. "tmpfs xfs btrfs") fail the test instead.
"""
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

SKIP = 77
WIDTH, HEIGHT = 1024, 1024  # an output of 3 MiB and 18 bytes
TOTAL = 18 + 3 * WIDTH * HEIGHT
ROUNDING = 192 << 10  # what a file system may keep or ask beside the data
MKFS = {
    "xfs": (["mkfs.xfs", "-q", "-f"], 300, "xfsprogs"),
    "btrfs": (["mkfs.btrfs", "-q", "-f"], 160, "btrfs-progs"),
    "ext4": (["mkfs.ext4", "-q", "-F", "-m", "0"], 32, "e2fsprogs"),
    "vfat": (["mkfs.vfat", "-F", "32"], 48, "dosfstools"),
    "exfat": (["mkfs.exfat"], 48, "exfatprogs"),  # mounted through FUSE
}
TMPFS_MIB = 24


def source_words():
    return [(i * 7919 + i // WIDTH) & 0xFFFF for i in range(WIDTH * HEIGHT)]


def source_bytes(words):
    return bytes(16) + struct.pack("<HH", WIDTH, HEIGHT) + struct.pack("<%dH" % len(words), *words)


def expected_tga(words):
    # Each field by division, not the tool's shifts and masks.
    header = bytes([0, 0, 2] + [0] * 9) + struct.pack("<HH", WIDTH, HEIGHT) + bytes([24, 32])
    pixel = [bytes([8 * (p // 1024 % 32), 8 * (p // 32 % 32), 8 * (p % 32)]) for p in range(65536)]
    return header + b"".join(pixel[p] for p in words)


def earlier_output(length):
    # Not a TGA of this image: any bytes show whether they were kept.
    pattern = bytes((i * 131 + 7) & 0xFF for i in range(256))
    return (pattern * (length // 256 + 1))[:length]


EARLIER = {  # the earlier output's length, by kind
    "new": None,
    "same": TOTAL,
    "longer": TOTAL + (1 << 20),
    "shorter": TOTAL // 2,
}


class unavailable(Exception):
    pass


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                          **options)


class file_system:
    """One mounted file system; a loop image or a tmpfs, gone on close()."""

    def __init__(self, kind, work):
        self.kind = kind
        self.device = None
        self.mount_point = os.path.join(work, kind)
        os.mkdir(self.mount_point)
        if kind == "tmpfs":
            command = ["mount", "-t", "tmpfs", "-o", "size=%dm" % TMPFS_MIB, "tmpfs",
                       self.mount_point]
        else:
            mkfs, mib, package = MKFS[kind]
            if shutil.which(mkfs[0]) is None:
                raise unavailable("%s not installed (Debian's package %s)" % (mkfs[0], package))
            image = os.path.join(work, kind + ".img")
            with open(image, "wb") as f:
                f.truncate(mib << 20)
            made = run(mkfs + [image])
            if made.returncode != 0:
                raise unavailable("%s failed: %s" % (mkfs[0], made.stderr.decode(errors="replace")))
            command = ["mount", "-o", "loop", image, self.mount_point]
            if kind == "exfat":
                if shutil.which("mount.exfat-fuse") is None:
                    raise unavailable("mount.exfat-fuse not installed (Debian's package exfat-fuse)")
                attached = run(["losetup", "-f", "--show", image])
                if attached.returncode != 0:
                    raise unavailable("no loop device: " + attached.stderr.decode(errors="replace"))
                self.device = attached.stdout.decode().strip()
                command = ["mount.exfat-fuse", self.device, self.mount_point]
        mounted = run(command)
        if mounted.returncode != 0:
            raise unavailable("cannot mount a %s here: %s" %
                              (kind, mounted.stderr.decode(errors="replace").strip()))
        self.filler = os.path.join(self.mount_point, "filler")

    def close(self):
        run(["umount", "-l", self.mount_point])
        if self.device:
            run(["losetup", "-d", self.device])

    def path(self, name):
        return os.path.join(self.mount_point, name)

    def settle(self):
        os.sync()
        if self.kind == "btrfs":  # the space that files gave back is counted once committed
            run(["btrfs", "filesystem", "sync", self.mount_point])

    def free(self):
        self.settle()
        info = os.statvfs(self.mount_point)
        return info.f_bavail * info.f_frsize

    def leave_free(self, wanted):
        """Fills the file system until about `wanted` bytes are free (none: until
        a write is refused); returns what is free then."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            bulk = self.free() - wanted - (4 << 20)  # the most of it at once, without data
            if bulk > 0:
                try:
                    os.posix_fallocate(fd, 0, bulk)
                except OSError:
                    pass
            for step in (1 << 20, 64 << 10, 4 << 10):
                block = b"\xa5" * step
                while wanted == 0 or self.free() >= wanted + step:
                    try:
                        os.write(fd, block)
                    except OSError:
                        break
        finally:
            os.close(fd)
        return self.free()

    def clear(self):
        for name in os.listdir(self.mount_point):
            if name != "lost+found":
                os.remove(self.path(name))
        self.settle()


def state_of(path):
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return None
    with open(path, "rb") as f:
        return {"bytes": f.read(), "size": info.st_size, "blocks": info.st_blocks,
                "mode": stat.S_IMODE(info.st_mode), "uid": info.st_uid, "gid": info.st_gid}


class checker:
    def __init__(self):
        self.failures = []
        self.checks = 0

    def expect(self, condition, what):
        self.checks += 1
        if not condition:
            self.failures.append(what)
            print("FAIL: " + what)


def prepare(fs, kind, source):
    """The source and the earlier output on `fs`; the earlier output's state."""
    with open(fs.path("p.raw"), "wb") as f:
        f.write(source)
    length = EARLIER[kind]
    if length is None:
        return None
    out = fs.path("p.raw.tga")
    with open(out, "wb") as f:
        f.write(earlier_output(length))
    if fs.kind not in ("vfat", "exfat"):  # no owners there
        os.chmod(out, 0o640)
        os.chown(out, 1234, 4321)
    fs.settle()
    return state_of(out)


def convert(fs, tool, prefix=()):
    return run(list(prefix) + [tool, "p.raw"], cwd=fs.mount_point, stdin=subprocess.DEVNULL)


def check_full_disk_runs(fs, tool, source, expected, check, unreserved=False):
    """With `unreserved`, each run's reservation is refused as unsupported, as
    FAT through FUSE refuses it: the free space must then be asked, and where
    the growth fits, the earlier output is written over in place, never
    emptied first (a run killed meanwhile would lose it)."""
    out = fs.path("p.raw.tga")
    trace = fs.path("../trace.%s" % fs.kind)
    prefix = ["strace", "-o", trace, "-e", "trace=fallocate,ftruncate",
              "-e", "inject=fallocate:error=EOPNOTSUPP"] if unreserved else []
    how = ", reservation unsupported" if unreserved else ""
    for kind in EARLIER:
        earlier = EARLIER[kind] or 0
        growth = max(0, TOTAL - earlier)
        levels = {"none": 0, "half": TOTAL // 2}
        if 0 < growth < TOTAL:
            levels["between"] = (growth + TOTAL) // 2
        for level, wanted in levels.items():
            fs.clear()
            before = prepare(fs, kind, source)
            free = fs.leave_free(wanted)
            held = before["blocks"] * 512 if before else 0
            result = convert(fs, tool, prefix)
            after = state_of(out)
            err = result.stderr.decode(errors="replace")
            label = "%s%s, %s output, %s free (%d bytes): " % (fs.kind, how, kind, level, free)
            if unreserved:
                with open(trace) as f:
                    emptied = any(re.match(r"ftruncate\(\d+, 0\)", line) for line in f)
                os.remove(trace)
                if before is not None and free >= growth + ROUNDING:
                    check.expect(not emptied, label + "emptied although its growth fits")
            check.expect(result.returncode == 0 and
                         result.stdout == b"It's done\nPress any key to exit...",
                         label + "the run ended as usual: %r" % result.stdout)
            fits = free + held >= TOTAL + ROUNDING
            cannot = free + held + ROUNDING < TOTAL
            if err == "":
                check.expect(not cannot, label + "written although a copy would not fit")
                check.expect(after is not None and after["bytes"] == expected,
                             label + "the exact bytes")
                continue
            check.expect(not fits, label + "failed although a copy would fit: " + err.strip())
            no_space = "raw15tga: cannot write p.raw.tga: No space left on device; "
            if before is not None and err == no_space + "the existing file was left as it was\n":
                same = after is not None and all(
                    after[k] == before[k] for k in ("bytes", "size", "blocks", "mode", "uid", "gid"))
                check.expect(same, label + "said to be left as it was, and is")
            elif (err == no_space + "the incomplete file was removed\n" or
                  err == "raw15tga: cannot create p.raw.tga: No space left on device\n"):
                check.expect(after is None, label + "said to be removed, and is")
                # Only once bytes of it were written, which a disk it cannot fit
                # on must not let happen.
                check.expect(before is None or not cannot,
                             label + "an existing output removed: " + err.strip())
            else:
                check.expect(False, label + "unexpected diagnostic: " + err.strip())


TRACED = ("openat", "fallocate", "write", "ftruncate", "lseek", "fstatfs", "close")
CALL = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+)")


def output_calls(fs, tool):
    """The calls of a run on its output, from its open to its close, each with
    its number among the calls of its name, as strace counts them."""
    trace = fs.path("../trace.%s" % fs.kind)
    traced = convert(fs, tool, ["strace", "-o", trace, "-e", "trace=" + ",".join(TRACED)])
    if traced.returncode != 0:
        raise unavailable("the tool cannot be traced here")
    counts, calls, fd = {}, [], None
    with open(trace) as f:
        for line in f:
            match = CALL.match(line)
            if not match:
                continue
            name, arguments, returned = match.group(1), match.group(2), int(match.group(3))
            counts[name] = counts.get(name, 0) + 1
            if fd is None and name == "openat" and "p.raw.tga" in arguments:
                calls.append((name, counts[name]))
                if returned >= 0:
                    fd = str(returned)
                continue
            if fd is not None and arguments.split(",")[0] == fd:
                calls.append((name, counts[name]))
                if name == "close":
                    break
    os.remove(trace)
    return calls


def check_killed_runs(fs, tool, source, expected, check, kinds, full):
    out = fs.path("p.raw.tga")
    for kind in kinds:
        fs.clear()
        prepare(fs, kind, source)
        if full:
            fs.leave_free(0)
        calls = output_calls(fs, tool)
        check.expect(len(calls) >= 4, "%s: the output's calls were found: %r" % (fs.kind, calls))
        for name, number in calls:
            fs.clear()
            before = prepare(fs, kind, source)
            if full:
                fs.leave_free(0)
            label = "%s, %s output%s, killed at %s #%d: " % (fs.kind, kind,
                                                              ", disk full" if full else "",
                                                              name, number)
            result = convert(fs, tool, ["strace", "-o", "/dev/null", "-e", "trace=" + name,
                                        "-e", "inject=%s:signal=KILL:when=%d" % (name, number)])
            check.expect(result.returncode == 128 + 9 or result.returncode == -9,
                         label + "killed (status %d)" % result.returncode)
            after = state_of(out)
            if after is None:
                check.expect(before is None, label + "the earlier output is gone")
                continue
            data = after["bytes"]
            if before is not None and data[:before["size"]] == before["bytes"]:
                check.expect(data[before["size"]:] == bytes(len(data) - before["size"]),
                             label + "the earlier output, grown with zeros only")
            elif data != expected:
                check.expect(data[:18] == bytes(min(18, len(data))),
                             label + "no header before the pixels are all written")
                check.expect(after["blocks"] * 512 <= after["size"] + ROUNDING,
                             label + "no disk held beyond the length (%d blocks, %d bytes)" %
                             (after["blocks"], after["size"]))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool = os.path.abspath(sys.argv[1])
    kinds = sys.argv[2:] or ["tmpfs", "xfs", "btrfs", "ext4", "vfat", "exfat"]
    if os.geteuid() != 0:
        print("skipped: mounting file systems needs root")
        return SKIP
    words = source_words()
    source, expected = source_bytes(words), expected_tga(words)
    check = checker()
    tested, skipped = [], []
    work = tempfile.mkdtemp(prefix="raw15tga-fs.")
    try:
        for kind in kinds:
            try:
                fs = file_system(kind, work)
            except unavailable as reason:
                skipped.append("%s: %s" % (kind, reason))
                continue
            try:
                check_full_disk_runs(fs, tool, source, expected, check)
                if shutil.which("strace") is None:
                    skipped.append("%s killed runs: strace not installed (Debian's package strace)"
                                   % kind)
                else:
                    check_killed_runs(fs, tool, source, expected, check, list(EARLIER), False)
                    if kind == "tmpfs":
                        check_full_disk_runs(fs, tool, source, expected, check, True)
                    if kind == "btrfs":
                        check_killed_runs(fs, tool, source, expected, check, ["same"], True)
                tested.append(kind)
            except unavailable as reason:
                skipped.append("%s: %s" % (kind, reason))
            finally:
                fs.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in skipped:
        print("not tested: " + line)
    required = os.environ.get("RAW15TGA_FILE_SYSTEMS_REQUIRED", "").split()
    missing = [kind for kind in required if kind in kinds and kind not in tested]
    if missing:
        print("FAIL: required but not tested: " + " ".join(missing))
        return 1
    print("%d checks on %s, %d failed" % (check.checks, ", ".join(tested) or "nothing",
                                           len(check.failures)))
    if check.failures:
        return 1
    if not tested:
        print("skipped: " + "; ".join(skipped))
        return SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
