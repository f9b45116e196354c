"""Reads `tmux capture-pane -p -e -N` output on standard input and writes, for
each row, one letter per cell naming the cell's foreground colour, so that a
test can check the colour of any run of cells with a string compare.

Letters: r red, g green, o brown, b blue, m magenta, c cyan, w light grey,
y yellow, W white, k black, . the terminal's default; ? any other colour.
"""
import re
import sys

LETTERS = {0: "k", 1: "r", 2: "g", 3: "o", 4: "b", 5: "m", 6: "c", 7: "w", 11: "y", 15: "W"}
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def foreground(parameters, current):
    codes = [int(p) if p else 0 for p in parameters.split(";")] if parameters else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0 or c == 39:
            current = None
        elif 30 <= c <= 37:
            current = c - 30
        elif 90 <= c <= 97:
            current = c - 90 + 8
        elif c == 38 and i + 2 < len(codes) and codes[i + 1] == 5:
            current = codes[i + 2]
            i += 2
        elif c in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
            current = -1
            i += 4
        elif c == 48 and i + 2 < len(codes) and codes[i + 1] == 5:
            i += 2
        i += 1
    return current


def main():
    current = None
    for line in sys.stdin.read().split("\n")[:-1]:
        cells = []
        at = 0
        for m in SGR.finditer(line):
            cells.extend([current] * len(line[at:m.start()]))
            current = foreground(m.group(1), current)
            at = m.end()
        cells.extend([current] * len(line[at:]))
        print("".join("." if c is None else LETTERS.get(c, "?") for c in cells))


main()
