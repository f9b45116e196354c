#!/usr/bin/env python3
"""The folders of the source tree depend on each other without a cycle.

Reads every `#include "..."` line of the C++ sources, turns each into an edge
from the folder of the including file to the folder of the included one, and
fails, naming the lines that close the loop, when a folder can reach itself.
A quoted include that names no file of the tree fails too, so that a file
cannot drop out of the check by being moved.

    folder_cycles.py TOP         checks the tree at TOP
    folder_cycles.py --self-test checks the checker on small made-up trees
"""
import os
import re
import sys
import tempfile

SOURCE_FOLDERS = ("src", "tests", "bench", "fuzz")
# Where a quoted include is looked for after the including file's own folder:
# the include paths the builds give the compiler.
INCLUDE_ROOTS = ("src", ".")
SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_edges(top):
    """Returns ({folder: {folder: (file, line number, text)}}, [unresolved])."""
    edges, unresolved = {}, []
    for folder in SOURCE_FOLDERS:
        for directory, subfolders, names in os.walk(os.path.join(top, folder)):
            subfolders.sort()
            for name in sorted(names):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match:
                            add_edge(top, path, number, match.group(1), edges, unresolved)
    return edges, unresolved


def add_edge(top, path, number, included, edges, unresolved):
    here = os.path.dirname(path)
    for base in (here,) + tuple(os.path.join(top, root) for root in INCLUDE_ROOTS):
        target = os.path.normpath(os.path.join(base, included))
        if os.path.isfile(target):
            break
    else:
        unresolved.append((os.path.relpath(path, top), number, included))
        return
    source_folder = os.path.relpath(here, top)
    target_folder = os.path.relpath(os.path.dirname(target), top)
    if source_folder != target_folder:
        edges.setdefault(source_folder, {}).setdefault(
            target_folder, (os.path.relpath(path, top), number, included))


def find_cycles(edges):
    """Each cycle as a list of folders [a, b, ..., a]; one per strongly
    connected group of folders (Tarjan's algorithm, without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    nodes = sorted(set(edges) | {t for targets in edges.values() for t in targets})
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return [(group, loop_through(group[0], set(group), edges)) for group in groups]


def loop_through(start, group, edges):
    """The shortest path from `start` back to itself within the group."""
    previous, frontier = {}, [start]
    while frontier:
        following = []
        for node in frontier:
            for target in sorted(edges.get(node, {})):
                if target not in group:
                    continue
                if target == start:
                    path = [start, node]
                    while path[-1] != start:
                        path.append(previous[path[-1]])
                    return list(reversed(path))
                if target not in previous:
                    previous[target] = node
                    following.append(target)
        frontier = following
    raise AssertionError("a strongly connected group without a loop")


def check(top, out):
    edges, unresolved = read_edges(top)
    for path, number, included in unresolved:
        print(f'{path}:{number}: #include "{included}" names no file of the tree', file=out)
    cycles = find_cycles(edges)
    for group, cycle in cycles:
        print("folder cycle: " + " -> ".join(cycle), file=out)
        if len(group) > len(cycle) - 1:
            print("  (the folders " + ", ".join(group) + " all reach each other)", file=out)
        for a, b in zip(cycle, cycle[1:]):
            path, number, included = edges[a][b]
            print(f'  {path}:{number}: #include "{included}"', file=out)
    return not unresolved and not cycles


SELF_TEST_CASES = [
    # (what, {file: text}, whether the tree passes, words the report names)
    ("one way only", {
        "src/a/x.h": '#include "b/y.h"\n',
        "src/b/y.h": "",
    }, True, []),
    ("two folders include each other", {
        "src/a/x.h": '#include "b/y.h"\n',
        "src/b/y.h": "",
        "src/b/z.cpp": '#include "a/x.h"\n',
    }, False, ["src/a -> src/b -> src/a", "src/b/z.cpp:1"]),
    ("a loop through three folders, spelled from the top", {
        "tests/p/x.h": '#include "tests/q/y.h"\n',
        "tests/q/y.h": '#include "tests/r/z.h"\n',
        "tests/r/z.h": '#include "tests/p/w.h"\n',
        "tests/p/w.h": "",
    }, False, ["tests/p -> tests/q -> tests/r -> tests/p"]),
    ("includes within a folder are no edge", {
        "src/a/x.h": '#include "a/y.h"\n#include "y.h"\n',
        "src/a/y.h": '#include "a/x.h"\n',
    }, True, []),
    ("a parent folder and its child", {
        "src/top.h": '#include "src/sub/x.h"\n',
        "src/sub/x.h": '#include "src/top.h"\n',
    }, False, ["src -> src/sub -> src"]),
    ("an include that names nothing", {
        "src/a/x.cpp": '#include "gone/y.h"\n',
    }, False, ['#include "gone/y.h" names no file']),
    ("angle-bracket and commented-out includes are not read", {
        "src/a/x.cpp": '#include <b/y.h>\n// #include "b/y.h"\n',
        "src/b/y.h": '#include "a/x.cpp"\n',
    }, True, []),
    ("a test folder that closes a loop counts", {
        "tests/t/rig.h": '#include "src/a/x.h"\n',
        "src/a/x.h": '#include "tests/t/rig.h"\n',
    }, False, ["src/a -> tests/t -> src/a"]),
]


def self_test():
    import io
    failures = 0
    for what, files, passes, words in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as top:
            for name, text in files.items():
                path = os.path.join(top, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            report = io.StringIO()
            result = check(top, report)
            text = report.getvalue()
            missing = [w for w in words if w not in text]
            if result != passes or missing or (passes and text):
                failures += 1
                print(f"FAIL {what}: passed={result}, expected {passes}; "
                      f"missing {missing}; report:\n{text}", file=sys.stderr)
    return failures == 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: folder_cycles.py TOP | --self-test", file=sys.stderr)
        return 2
    return 0 if check(argv[1], sys.stderr) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
