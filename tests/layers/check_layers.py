#!/usr/bin/env python3
"""The program's folders stand on floors, and an include may only reach the
same folder or one that it is allowed to stand on:

    platform <- decode, console, engine <- search, rewrite, preview <- ahead, stops <- driver <- main

The operating-system floor (platform) knows nothing of the program above
it, and it alone includes the system's own headers (<unistd.h>,
<fcntl.h>, <dirent.h>, <termios.h>, <signal.h>, <poll.h>, <sys/...>): the
code above it sees the program's types. The search and the rewrite stand
side by side and know nothing of each other. The read ahead (files read
before their turn, as their turn would read them) stands on the rewrite's
input stream. The preview (the diff of a
run that writes nothing) stands on the console and the engine.
`generated` holds the build's figures, which any floor may read.

Prints the include graph by folder; exits 1, naming each include that runs
the wrong way, when there is one.

Usage: check_layers.py SRC_DIR
"""

import collections
import pathlib
import re
import sys

ALLOWED = {
    "platform": set(),
    "decode": {"platform"},
    "console": {"platform"},
    "engine": set(),
    "search": {"platform"},
    "rewrite": {"console", "engine", "platform"},
    "preview": {"console", "engine", "platform"},
    "ahead": {"rewrite", "platform"},
    "stops": {"rewrite", "console", "decode", "platform"},
    "driver": {"stops", "search", "ahead", "rewrite", "preview", "console", "decode", "engine", "platform"},
    "main": {"driver"},
    "generated": set(),
}
EVERY_FLOOR_MAY_READ = {"generated"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<((?:unistd|fcntl|dirent|termios|signal|poll)\.h|sys/[^>]+)>', re.M)
OPERATING_SYSTEM_FLOOR = "platform"


def folder_of(src, path):
    rel = path.relative_to(src)
    return rel.parts[0] if len(rel.parts) > 1 else "main"


def main():
    src = pathlib.Path(sys.argv[1])
    graph = collections.defaultdict(collections.Counter)
    wrong = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".in"):
            continue
        here = folder_of(src, path)
        if here not in ALLOWED:
            wrong.append(f"{path.relative_to(src)}: folder {here} has no floor")
            continue
        text = path.read_text()
        for there in INCLUDE.findall(text):
            if there == here:
                continue
            graph[here][there] += 1
            if there not in ALLOWED[here] and there not in EVERY_FLOOR_MAY_READ:
                wrong.append(f"{path.relative_to(src)} includes {there}/: {here} may not reach it")
        if here != OPERATING_SYSTEM_FLOOR:
            for header in SYSTEM_INCLUDE.findall(text):
                wrong.append(f"{path.relative_to(src)} includes <{header}>: only {OPERATING_SYSTEM_FLOOR}/ talks to the system")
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
