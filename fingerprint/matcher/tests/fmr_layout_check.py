#!/usr/bin/env python3
"""Independent reader of the four FMR record layouts (Python struct only), cross-checking the
records that fmr_records_dump writes from seeded random minutiae sets against its listing.

Usage: fmr_layout_check.py [EMULATOR WORDS...] DUMP_PROGRAM (the words that run the program,
an emulator's first where the program is built for another processor)
"""
import os
import struct
import subprocess
import sys
import tempfile

SETS = 40


def minutiae(data, offset, count, ansi):
    out = []
    for i in range(count):
        b0, b1, b2, b3, angle, quality = struct.unpack_from(">6B", data, offset + 6 * i)
        if b2 & 0xC0:
            raise ValueError("y field top bits set")
        x = ((b0 & 0x3F) << 8) | b1
        y = (b2 << 8) | b3
        out.append((x, y, b0 >> 6, angle, quality))
    return out


class LayoutMismatch(Exception):
    """A record that does not hold what the listing says."""


def expect(condition, *context):
    """Raises LayoutMismatch naming the context when the condition is false: unlike assert,
    which python3 -O (or PYTHONOPTIMIZE in the environment) leaves out, so nothing is checked."""
    if not condition:
        raise LayoutMismatch(" ".join(str(item) for item in context))


def expected_angle(angle, ansi):
    return ((angle * 180 + 128) >> 8) % 180 if ansi else angle


def check(name, data, header, listed):
    height, width, product, position, impression, quality = header
    n = len(listed)
    if name == "iso2005":
        magic, version, length, equipment, w, h, xr, yr, views, reserved, pos, imp, q, count = \
            struct.unpack_from(">4s4sIHHHHHBBBBBB", data, 0)
        expect(version == b" 20\0" and length == 30 + 6 * n == len(data), name)
        expect((w, h, xr, yr, views, pos, imp & 15, q, count) ==
            (width, height, 197, 197, 1, position, impression, quality, n), name)
        start, ansi = 28, False
    elif name == "iso2011":
        magic, version, length, reps, cert, rep_length = struct.unpack_from(">4s4sIHBI", data, 0)
        expect(version == b"030\0" and length == 54 + 6 * n == len(data), name)
        expect((reps, cert, rep_length) == (1, 0, 6 * n + 39), name)
        expect(data[19:28] == b"\xff" * 9 and data[28] == 0, name)
        dev, qblocks, score = struct.unpack_from(">IBB", data, 29)
        expect((dev, qblocks, score) == (product, 1, quality), name)
        pos, rep, xr, yr, imp, w, h, field, count = struct.unpack_from(">BBHHBHHBB", data, 39)
        expect((pos, rep, xr, yr, imp, w, h, field, count) ==
            (position, 0, 197, 197, impression, width, height, 0x60, n), name)
        start, ansi = 52, False
    elif name == "ansi2004":
        magic, version, length, cbeff, equipment, w, h, xr, yr, views, reserved, pos, imp, q, count = \
            struct.unpack_from(">4s4sHIHHHHHBBBBBB", data, 0)
        expect(version == b" 20\0" and length == 32 + 6 * n == len(data), name)
        expect((cbeff, w, h, xr, yr, views, pos, imp, q, count) ==
            (product, width, height, 197, 197, 1, position, impression, quality, n), name)
        start, ansi = 30, True
    else:
        magic, version, length, pid = struct.unpack_from(">4s4sII", data, 0)
        expect(version == b"030\0" and length == 40 + 6 * n == len(data) and pid == product, name)
        views, pos, view, imp, q = struct.unpack_from(">BxBBBB", data, 19)
        expect((views, pos, view, imp, q) == (1, position, 0, impression, quality), name)
        w, h, xr, yr, count = struct.unpack_from(">HHHHB", data, 29)
        expect((w, h, xr, yr, count) == (width, height, 197, 197, n), name)
        start, ansi = 38, True
    expect(magic == b"FMR\0", name)
    got = minutiae(data, start, n, ansi)
    for (x, y, t, a, q), (lx, ly, lt, la, lq) in zip(got, listed):
        expect((x, y, t, q) == (lx, ly, lt, lq), (name, x, y, t, q, lx, ly, lt, lq))
        expect(a == expected_angle(la, ansi), (name, a, la))
    expect(struct.unpack_from(">H", data, start + 6 * n)[0] == 0, name)


def main():
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run(sys.argv[1:] + [directory, "34", str(SETS)], check=True)
        checked = 0
        for s in range(SETS):
            base = os.path.join(directory, "set%d" % s)
            with open(base + ".txt") as f:
                lines = [tuple(int(v) for v in line.split()) for line in f]
            for name in ("iso2005", "iso2011", "ansi2004", "ansi030"):
                with open(base + "." + name, "rb") as f:
                    check(name, f.read(), lines[0], lines[1:])
                checked += 1
        print("%d records checked" % checked)


if __name__ == "__main__":
    main()
