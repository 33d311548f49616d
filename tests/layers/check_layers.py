#!/usr/bin/env python3
"""The program's folders stand on floors, and an include may only reach the
same folder or one that it is allowed to stand on:

    platform <- decode, engine <- state <- stops <- files <- driver <- main

(stops and files stand on one floor, and only the rewrite calls the
stops; preview, the diff of a run that writes nothing, stands on engine
and platform alone). Prints the include graph by folder; exits 1, naming each include
that runs the wrong way, when there is one.

Usage: check_layers.py SRC_DIR
"""

import collections
import pathlib
import re
import sys

ALLOWED = {
    "platform": set(),
    "decode": {"platform"},
    "engine": set(),
    "state": {"platform"},
    "stops": {"state", "decode", "platform"},
    "files": {"stops", "state", "engine", "platform"},
    "preview": {"engine", "platform"},
    "driver": {"files", "stops", "state", "decode", "engine", "platform"},
    "main": {"driver"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def folder_of(src, path):
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else "main"


def main():
    src = pathlib.Path(sys.argv[1])
    graph = collections.defaultdict(collections.Counter)
    wrong = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        here = folder_of(src, path)
        if here not in ALLOWED:
            wrong.append(f"{path.relative_to(src)}: folder {here} has no floor")
            continue
        for there in INCLUDE.findall(path.read_text()):
            if there == here:
                continue
            graph[here][there] += 1
            if there not in ALLOWED[here]:
                wrong.append(f"{path.relative_to(src)} includes {there}/: {here} may not reach it")
    for here in ALLOWED:
        if here in graph:
            arrows = ", ".join(f"{there} ({n})" for there, n in sorted(graph[here].items()))
            print(f"{here} -> {arrows}")
    if wrong:
        print("\nincludes that run the wrong way:")
        for w in wrong:
            print("  " + w)
        return 1
    print("\nno include runs the wrong way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
