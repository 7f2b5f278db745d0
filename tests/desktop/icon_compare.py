#!/usr/bin/env python3
"""Compares what Windows draws of the program's icon with the SVG it was made
from: for each size, the PPM written by icon_probe.exe against rsvg-convert's
rendering of assets/icon.svg. Fails when the colours differ on average by more
than a few levels, and names a red/blue swap when that is what it is.

Usage: icon_compare.py icon.svg size drawn.ppm
"""
import os
import runpy
import subprocess
import sys
import tempfile
import types

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_make_icon():
    # The script has no .py name, so it is run as a file; its functions and
    # tables come back as attributes.
    return types.SimpleNamespace(**runpy.run_path(os.path.join(ROOT, "scripts", "make-icon")))


def main():
    svg, size, drawn = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with tempfile.TemporaryDirectory() as tmp:
        rendered = os.path.join(tmp, "svg.png")
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", rendered, svg],
                       check=True)
        with open(rendered, "rb") as f:
            _, _, rows = load_make_icon().decode_rgba(f.read())
    want = [tuple(r[4 * x:4 * x + 3]) for r in rows for x in range(size)]
    alpha = [r[4 * x + 3] for r in rows for x in range(size)]
    with open(drawn, "rb") as f:
        data = f.read().split(b"\n", 3)[3]
    got = [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def mean(pairs):
        return sum(abs(a - b) for w, g in pairs for a, b in zip(w, g)) / (3 * len(want))

    straight = mean(zip(want, got))
    swapped = mean(zip(want, [(b, g, r) for r, g, b in got]))
    if min(alpha) != 255:
        sys.exit(f"{size}px: the SVG is not opaque everywhere")
    if straight > 4:
        hint = " (red and blue swapped)" if swapped < straight / 4 else ""
        sys.exit(f"{size}px: drawn icon differs from the SVG by {straight:.1f} levels{hint}")
    print(f"{size}px: {straight:.2f} levels from the SVG")


if __name__ == "__main__":
    main()
