#!/usr/bin/env python3
"""Draws the eight status-bar icons (four modes, on and off) as PNG files:
resources/tray/<name>.png at 64 px, and the freedesktop sizes under
resources/tray/hicolor/<n>x<n>/status/ for panels that ask for a size.
Standard library only; run again after changing a drawing."""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "tray"
SIZES = (16, 22, 24, 32, 48, 64, 128)
ON = (46, 160, 255)
OFF = (150, 150, 150)
WHITE = (255, 255, 255)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


# Glyphs in a unit square centred on (0, 0), radius about 0.5: a list of
# segments drawn with the given half-width, plus optional rings.
GLYPHS = {
    # smart: a four-pointed sparkle
    "smart": {"segs": [(-0.42, 0, 0.42, 0), (0, -0.42, 0, 0.42), (-0.2, -0.2, 0.2, 0.2), (-0.2, 0.2, 0.2, -0.2)],
              "rings": []},
    # split: one path forking into two
    "split": {"segs": [(0, 0.42, 0, 0.02), (0, 0.02, -0.3, -0.36), (0, 0.02, 0.3, -0.36)], "rings": []},
    # direct: a straight arrow
    "direct": {"segs": [(-0.4, 0, 0.38, 0), (0.38, 0, 0.12, -0.26), (0.38, 0, 0.12, 0.26)], "rings": []},
    # global: a globe with a meridian and the equator
    "global": {"segs": [(-0.4, 0, 0.4, 0), (0, -0.4, 0, 0.4)], "rings": [(0.4, 0.0, 0.0)]},
}


def coverage(mode, on, x, y):
    """RGBA of one sample at (x, y) in [-1, 1]^2."""
    r = math.hypot(x, y)
    colour = ON if on else OFF
    glyph = GLYPHS[mode]
    w = 0.085
    in_glyph = any(seg_dist(x, y, *[c * 1.0 for c in s]) <= w for s in glyph["segs"])
    in_glyph = in_glyph or any(abs(math.hypot(x - cx, y - cy) - rr) <= w for rr, cx, cy in glyph["rings"])
    if on:
        if r <= 0.94:
            return WHITE + (255,) if in_glyph else colour + (255,)
        return (0, 0, 0, 0)
    # off: a ring and the glyph in grey, transparent inside
    if 0.8 <= r <= 0.94 or in_glyph:
        return colour + (255,)
    return (0, 0, 0, 0)


def render(mode, on, size, ss=4):
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(ss):
                for si in range(ss):
                    x = ((i + (si + 0.5) / ss) / size) * 2 - 1
                    y = ((j + (sj + 0.5) / ss) / size) * 2 - 1
                    c = coverage(mode, on, x, y)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if acc[3]:
                row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    ROOT.mkdir(parents=True, exist_ok=True)
    theme = ROOT / "hicolor"
    theme.mkdir(exist_ok=True)
    dirs = ",".join(f"{n}x{n}/status" for n in SIZES)
    index = ["[Icon Theme]", "Name=hicolor", "Comment=Status-bar icons", f"Directories={dirs}", ""]
    for n in SIZES:
        index += [f"[{n}x{n}/status]", f"Size={n}", "Context=Status", "Type=Fixed", ""]
    (theme / "index.theme").write_text("\n".join(index))
    for mode in GLYPHS:
        for on in (True, False):
            name = f"mode.{mode}.{'on' if on else 'off'}.png"
            for n in SIZES:
                out = theme / f"{n}x{n}" / "status" / name
                out.parent.mkdir(parents=True, exist_ok=True)
                out.write_bytes(png(render(mode, on, n), n))
            (ROOT / name).write_bytes((theme / "64x64" / "status" / name).read_bytes())


if __name__ == "__main__":
    main()
