#!/usr/bin/env python3
"""Prints the 256 bytes of the built-in 16 x 16 test pattern of the extraction driver.

The drawing uses only the byte values 0x63 (background), 0x62 (a ring of radius 5.5 around
the centre) and 0x01 (a diagonal stroke from the top-left to the bottom-right corner inside
the ring); the first byte is 0x63. The drawing is fixed: the built-in test template belongs
to it, so its CRC-32 is frozen in the tests. No random draws.

Usage: generate_test_pattern.py  (prints the C initialiser rows)
"""
import math


def pattern():
    cells = []
    for y in range(16):
        for x in range(16):
            r = math.hypot(x - 7.5, y - 7.5)
            if abs(x - y) <= 0 and 3 <= x <= 12:
                v = 0x01
            elif abs(r - 5.5) < 0.75:
                v = 0x62
            else:
                v = 0x63
            cells.append(v)
    return cells


def main():
    cells = pattern()
    assert cells[0] == 0x63 and set(cells) <= {0x63, 0x62, 0x01}
    for y in range(16):
        print("    " + ", ".join("0x%02X" % v for v in cells[16 * y:16 * y + 16]) + ",")


if __name__ == "__main__":
    main()
