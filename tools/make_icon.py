#!/usr/bin/env python3
"""Draws the program's icon (a seed-blue disc with a white speech bubble) as
tarvo_desktop/assets/icon.png and icon.ico (the ICO wraps the PNG). Run by hand
when the icon changes; the outputs are committed."""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 256
SEED = (0x30, 0x56, 0xD3)


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    r = SIZE / 2 - 4
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    if d2 > r * r:
        return (0, 0, 0, 0)
    # Bubble: a rounded box plus a small tail at its lower left.
    left, top, right, bottom, radius = 64, 72, 192, 160, 24
    inside = left <= x <= right and top <= y <= bottom
    if inside and (x < left + radius or x > right - radius) and (y < top + radius or y > bottom - radius):
        ccx = left + radius if x < left + radius else right - radius
        ccy = top + radius if y < top + radius else bottom - radius
        inside = (x - ccx) ** 2 + (y - ccy) ** 2 <= radius * radius
    tail = 84 <= x <= 120 and bottom <= y <= 196 and (x - 84) <= (196 - y)
    return (255, 255, 255, 255) if inside or tail else (*SEED, 255)


def png():
    rows = b"".join(b"\0" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(png_bytes):
    # One 256x256 entry (width and height 0 mean 256) holding the PNG.
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 22) + png_bytes


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "tarvo_desktop/assets"
    data = png()
    (out / "icon.png").write_bytes(data)
    (out / "icon.ico").write_bytes(ico(data))


if __name__ == "__main__":
    main()
