#!/usr/bin/env python3
"""Draws the launcher's icons: a white V cradling a small spark on a blue-to-teal
rounded square. Standard library only, so any machine can regenerate them, and the
output is byte-for-byte the same on every run (no timestamps, fixed zlib level).

Usage: make_icons.py [ICON_DIR]   (default: ui/icons next to the repo root)
"""

import math
import os
import struct
import sys
import zlib

ICO_SIZES = (16, 32, 48, 64, 128)

# Shapes live in a unit square (0..1, y down) so every size draws from the same geometry.
BOX_INSET = 0.04
BOX_RADIUS = 0.22
TOP_COLOUR = (0x2F, 0x6F, 0xD6)  # calm blue
BOTTOM_COLOUR = (0x1A, 0xB3, 0xA6)  # teal
MARK_COLOUR = (0xFF, 0xFF, 0xFF)
SPARK_COLOUR = (0xD4, 0xF8, 0xF1)

V_SHAPE = [
    (0.21, 0.27), (0.37, 0.27), (0.50, 0.585), (0.63, 0.27),
    (0.79, 0.27), (0.575, 0.78), (0.425, 0.78),
]


def star(cx, cy, outer, inner, points=4):
    corners = []
    for i in range(points * 2):
        angle = -math.pi / 2 + i * math.pi / points
        r = outer if i % 2 == 0 else inner
        corners.append((cx + r * math.cos(angle), cy + r * math.sin(angle)))
    return corners


SPARK_SHAPE = star(0.50, 0.235, 0.105, 0.032)
# Below this size the spark is a blur that fills the V's notch; the bare V reads better.
SPARK_MIN_SIZE = 40


def rounded_box_distance(x, y):
    half = 0.5 - BOX_INSET
    qx = abs(x - 0.5) - half + BOX_RADIUS
    qy = abs(y - 0.5) - half + BOX_RADIUS
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - BOX_RADIUS


def polygon_distance(poly, x, y):
    """Exact signed distance to a simple (possibly concave) polygon; negative inside."""
    best = float("inf")
    inside = False
    count = len(poly)
    for i in range(count):
        ax, ay = poly[i]
        bx, by = poly[i - 1]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        dx, dy = wx - ex * t, wy - ey * t
        best = min(best, dx * dx + dy * dy)
        if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
            inside = not inside
    distance = math.sqrt(best)
    return -distance if inside else distance


def coverage(distance, size):
    # One pixel wide ramp across the edge: analytic anti-aliasing without supersampling.
    return max(0.0, min(1.0, 0.5 - distance * size))


def mix(a, b, t):
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def render(size):
    """Returns straight-alpha RGBA rows, top to bottom."""
    rows = []
    for py in range(size):
        y = (py + 0.5) / size
        row = bytearray()
        for px in range(size):
            x = (px + 0.5) / size
            alpha = coverage(rounded_box_distance(x, y), size)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            colour = mix(TOP_COLOUR, BOTTOM_COLOUR, min(1.0, max(0.0, (x + 2 * y) / 3)))
            colour = mix(colour, MARK_COLOUR, coverage(polygon_distance(V_SHAPE, x, y), size))
            if size >= SPARK_MIN_SIZE:
                spark = coverage(polygon_distance(SPARK_SHAPE, x, y), size)
                colour = mix(colour, SPARK_COLOUR, spark)
            row += bytes(round(c) for c in colour) + bytes((round(alpha * 255),))
        rows.append(bytes(row))
    return rows


def png_bytes(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib_bytes(rows, size):
    """32-bit BGRA bitmap as stored inside an .ico: bottom-up, height doubled for the mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    # The AND mask is ignored for 32-bit images by current systems, but older ones draw
    # from it, so mark fully transparent pixels there too.
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for px in range(size):
            if row[px * 4 + 3] == 0:
                bits[px // 8] |= 0x80 >> (px % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        data += blob
    return directory + entries + data


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(repo, "ui", "icons")
    os.makedirs(target, exist_ok=True)

    write(os.path.join(target, "thinking-indicator.png"), png_bytes(render(256), 256))
    write(os.path.join(target, "icon.png"), png_bytes(render(300), 300))
    ico = ico_bytes([(size, dib_bytes(render(size), size)) for size in ICO_SIZES])
    write(os.path.join(target, "thinking-indicator.ico"), ico)
    write(os.path.join(target, "icon.ico"), ico)


if __name__ == "__main__":
    main()
