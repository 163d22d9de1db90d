#!/usr/bin/env python3
"""Writes the TGA file that SOURCE should convert to, computed apart from the
tool: the raw 15-bit format read with struct, each channel scaled by
multiplication, the header assembled field by field."""
import struct
import sys


def expected_tga(raw: bytes) -> bytes:
    # Bytes 16..19 hold the width and height; a short file gives the bytes it has.
    dims = (raw[16:20] + bytes(4))[:4]
    width, height = struct.unpack("<HH", dims)
    count = width * height
    pixels = raw[20:20 + 2 * count]
    words = list(struct.unpack("<%dH" % (len(pixels) // 2), pixels[:len(pixels) // 2 * 2]))
    # Pixels the file lacks are black, a word cut short included.
    words += [0] * (count - len(words))
    header = bytes([0, 0, 2]) + bytes(9) + struct.pack("<HHBB", width, height, 24, 0x20)
    body = bytearray()
    for word in words:
        red = word % 32
        green = word // 32 % 32
        blue = word // 1024 % 32
        body += bytes([blue * 8, green * 8, red * 8])
    return header + bytes(body)


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: expected_tga.py SOURCE OUTPUT", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as source:
        data = expected_tga(source.read())
    with open(sys.argv[2], "wb") as output:
        output.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
