#!/usr/bin/env python3
"""Decodes the tool's output with TGA readers written elsewhere.

Converts a 259 x 131 source that holds every 15-bit value once with bit 15
clear (pixels 0-32767, in order) and then words with bit 15 set, and has
Pillow, ImageMagick, netpbm's tgatoppm and ffmpeg decode the TGA file to plain
RGB, top row first as the picture is shown. Each must see exactly the expected
picture: size, top-left orientation and channel values 0, 8, ..., 248.

Width and height differ and each has two different bytes, so a header with
the two swapped, or either written big-endian, gives another size. No two rows
are alike, so a reader that honours a bottom-left origin shows the picture
upside down; ImageMagick keeps the origin as metadata instead of reordering
the rows, so its orientation is checked and applied (-auto-orient) as well.

With --killed LIBRARY the run is killed halfway through the write of its
pixels (LIBRARY, loaded with LD_PRELOAD, does that), and the reader must
refuse the file it leaves: no reader may take it for a complete image.

Usage: real_readers_test.py TOOL READER [--killed LIBRARY]
       (READER: pillow, imagemagick, netpbm, ffmpeg)
Exits 77 (skipped) when the reader is not installed, or the library cannot
take effect on the tool.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The source tree stays as checked out: no __pycache__ beside the module.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from pillow import pillow_command  # noqa: E402

WIDTH, HEIGHT = 259, 131
SKIP = 77


def source_words():
    words = list(range(32768))  # every 15-bit value
    rest = WIDTH * HEIGHT - len(words)
    words += [0x8000 | (w * 129) & 0x7FFF for w in range(rest)]  # bit 15 set
    return words


def expected_rgb(words):
    # Each 5-bit field by division, not the tool's shifts and masks.
    out = bytearray()
    for p in words:
        out += bytes([8 * (p % 32), 8 * (p // 32 % 32), 8 * (p // 1024 % 32)])
    return bytes(out)


def decode(reader, tga, work):
    raw = os.path.join(work, "decoded.rgb")
    if reader == "pillow":
        script = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                  "assert im.size == (int(sys.argv[3]), int(sys.argv[4])), im.size\n"
                  "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n")
        command = pillow_command(script, tga, raw, WIDTH, HEIGHT)
        if not command:
            return None
        subprocess.run(command, check=True)
    elif reader == "imagemagick":
        # Debian's own, not whatever else may be called convert on the PATH.
        if not os.path.exists("/usr/bin/convert-im6.q16"):
            return None
        info = subprocess.run(["/usr/bin/identify-im6.q16", "-format", "%w %h %[orientation]", tga],
                              check=True, capture_output=True, text=True).stdout.split()
        assert info == [str(WIDTH), str(HEIGHT), "TopLeft"], info
        subprocess.run(["/usr/bin/convert-im6.q16", tga, "-auto-orient", "-depth", "8",
                        "rgb:" + raw], check=True)
    elif reader == "netpbm":
        if not shutil.which("tgatoppm"):
            return None
        ppm = subprocess.run(["tgatoppm", tga], check=True, capture_output=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        assert header and header.groups() == (str(WIDTH).encode(), str(HEIGHT).encode(),
                                              b"255"), ppm[:20]
        return ppm[header.end():]
    elif reader == "ffmpeg":
        if not shutil.which("ffmpeg"):
            return None
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", tga],
                               check=True, capture_output=True, text=True).stdout.strip()
        assert probe == f"{WIDTH},{HEIGHT}", probe
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", tga,
                        "-f", "rawvideo", "-pix_fmt", "rgb24", raw], check=True)
    else:
        sys.exit(f"unknown reader {reader}")
    with open(raw, "rb") as f:
        return f.read()


# The Debian package that installs each reader, named when it is missing.
DEBIAN_PACKAGE = {"pillow": "python3-pil", "imagemagick": "imagemagick", "netpbm": "netpbm",
                  "ffmpeg": "ffmpeg"}


def not_installed(reader):
    return f"{reader}: not installed (Debian's package {DEBIAN_PACKAGE[reader]}), skipped"


def installed(reader):
    if reader == "pillow":
        return pillow_command("") is not None
    if reader == "imagemagick":
        return os.path.exists("/usr/bin/convert-im6.q16")
    return shutil.which({"netpbm": "tgatoppm", "ffmpeg": "ffmpeg"}[reader]) is not None


def killed_run(tool, reader, library):
    """The file a run killed during its pixel write leaves must be refused."""
    if not installed(reader):
        print(not_installed(reader))
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "every-value.raw")
        with open(source, "wb") as f:
            f.write(bytes(16) + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little"))
            f.write(b"".join(w.to_bytes(2, "little") for w in source_words()))
        environment = dict(os.environ, LD_PRELOAD=library, RAW15TGA_KILL_WRITE_FROM="4096")
        # A complete output of the same size first, which the killed run writes over.
        run = subprocess.run([tool, source], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             timeout=60, start_new_session=True)
        if run.returncode != 0:
            print(f"the tool failed with status {run.returncode}")
            return 1
        killed = subprocess.run([tool, source], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, env=environment, timeout=60,
                                start_new_session=True)
        if killed.returncode == 0:
            print("LD_PRELOAD does not take effect on this tool (linked statically?), skipped")
            return SKIP
        if killed.returncode != -9:
            print(f"the run ended with status {killed.returncode}, not by SIGKILL")
            return 1
        left = source + ".tga"
        print(f"the killed run left {os.path.getsize(left)} bytes")
        try:
            decoded = decode(reader, left, work)
        except (subprocess.CalledProcessError, AssertionError) as refused:
            print(f"{reader}: refused it ({refused.__class__.__name__})")
            return 0
        print(f"{reader}: took it for a {WIDTH} x {HEIGHT} image of {len(decoded)} bytes")
        return 1


def main():
    tool, reader = sys.argv[1], sys.argv[2]
    if len(sys.argv) == 5 and sys.argv[3] == "--killed":
        return killed_run(tool, reader, sys.argv[4])
    words = source_words()
    assert len(words) == WIDTH * HEIGHT
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "every-value.raw")
        with open(source, "wb") as f:
            f.write(bytes(16) + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little"))
            f.write(b"".join(w.to_bytes(2, "little") for w in words))
        subprocess.run([tool, source], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       check=True, timeout=60, start_new_session=True)
        decoded = decode(reader, source + ".tga", work)
        if decoded is None:
            print(not_installed(reader))
            return SKIP
        expected = expected_rgb(words)
        row = 3 * WIDTH
        upside_down = b"".join(expected[y * row:(y + 1) * row] for y in reversed(range(HEIGHT)))
        if decoded == upside_down:
            print(f"{reader}: decoded the picture upside down (origin taken as bottom-left)")
            return 1
        if decoded != expected:
            first = next(i for i in range(min(len(decoded), len(expected)))
                         if decoded[i] != expected[i]) if len(decoded) == len(expected) else -1
            print(f"{reader}: decoded {len(decoded)} bytes, expected {len(expected)}; "
                  f"first difference at byte {first} (pixel {first // 3})")
            return 1
        print(f"{reader}: {WIDTH} x {HEIGHT} decoded exactly")
        return 0


if __name__ == "__main__":
    sys.exit(main())
