#!/usr/bin/python3
"""Counts the screen cells that really changed in what a program wrote to a
terminal of 80x25 (or COLUMNS x ROWS): the output is played into a terminal
emulator a read at a time (the offsets in SAVED.ends), and after each read
the cells that differ from the screen after the read before are counted.
Prints the count, the bytes played and their ratio.

    cells_changed.py SAVED [COLUMNS ROWS]
"""
import sys

try:
    import pyte
except ImportError:
    sys.stderr.write("cells_changed.py: needs the Debian package python3-pyte\n")
    sys.exit(3)


def main():
    if len(sys.argv) not in (2, 4):
        sys.stderr.write("usage: cells_changed.py SAVED [COLUMNS ROWS]\n")
        return 2
    columns, rows = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (80, 25)
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    with open(sys.argv[1] + ".ends") as f:
        ends = [int(line) for line in f if line.strip()]
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    before = [row for row in screen.display]
    changed = 0
    start = 0
    for end in ends:
        if end <= start:
            continue
        stream.feed(data[start:end])
        start = end
        after = screen.display
        for old, new in zip(before, after):
            if old != new:
                changed += sum(1 for a, b in zip(old, new) if a != b)
        before = list(after)
    played = start
    print("%d %d %.2f" % (changed, played, played / changed if changed else 0.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
