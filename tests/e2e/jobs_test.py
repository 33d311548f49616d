#!/usr/bin/env python3
"""Files in process on several threads change nothing that a run shows:
for each way of naming files (a shell's glob of single names across
directories, a wildcard in one directory, a `**` tree), a run with
`--jobs=N` gives the same standard output byte for byte, the same exit
status and the same files as `--jobs=1`, and every file without an
occurrence keeps its inode and time stamps. The files are cut so that the
reads ahead of their turn meet every edge: empty, one byte, around the
largest file read ahead whole, around one buffer and beyond it, the target
at the start, at the end and across each edge, a name given twice, two
links to one file, a name typed in another case, and more bytes to read
ahead than a run holds at once.

Usage: jobs_test.py --tvx PATH --buffer-size BYTES
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The largest file read ahead whole, as the run has it.
READ_AHEAD_WHOLE = 64 << 10
TARGET = b"needle"


def sized(size, at):
    """`size` bytes of filler with the target at each offset of `at`."""
    data = bytearray((b"hay stack " * (size // 10 + 1))[:size])
    for offset in at:
        offset = max(0, min(offset, size - len(TARGET)))
        data[offset:offset + len(TARGET)] = TARGET
    return bytes(data)


def make_tree(top, buffer_size):
    files = {}
    edges = sorted({0, 1, 100, 4096, READ_AHEAD_WHOLE - 1, READ_AHEAD_WHOLE, READ_AHEAD_WHOLE + 1,
                    buffer_size - 1, buffer_size, buffer_size + 1, 3 * buffer_size + 17})
    for i, size in enumerate(edges):
        big_enough = size >= len(TARGET)
        files[f"a/plain{i:02}.txt"] = sized(size, [])
        if big_enough:
            files[f"a/start{i:02}.txt"] = sized(size, [0])
            files[f"b/end{i:02}.txt"] = sized(size, [size])
        for edge in (READ_AHEAD_WHOLE, buffer_size):
            if size > edge + len(TARGET):
                files[f"b/across{i:02}-{edge}.txt"] = sized(size, [edge - 3])
    files["a/many.txt"] = sized(50_000, range(0, 50_000, 997))
    # More bytes ahead than the run holds at once: some of these are only
    # opened ahead and read in their turn.
    for i in range(48):
        files[f"d/near{i:02}.txt"] = sized(READ_AHEAD_WHOLE - 100, [READ_AHEAD_WHOLE // 2])
    files["c/Mixed.TXT"] = b"a needle in a file named in its own case\n"
    files["c/linked.txt"] = b"two names, one needle\n"
    for name, data in files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.link(os.path.join(top, "c/linked.txt"), os.path.join(top, "c/other-link.txt"))
    return sorted(files) + ["c/other-link.txt"]


def state(top):
    """Every file's bytes, mode, inode and time stamps."""
    seen = {}
    for here, _, names in os.walk(top):
        for name in names:
            path = os.path.join(here, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                seen[os.path.relpath(path, top)] = (f.read(), st.st_mode, st.st_ino, st.st_mtime_ns)
    return seen


def run(tvx, jobs, args, cwd):
    done = subprocess.run([tvx, f"--jobs={jobs}", *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True)
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tvx", required=True)
    parser.add_argument("--buffer-size", type=int, required=True)
    args = parser.parse_args()
    tvx = os.path.abspath(args.tvx)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="tvx-jobs-") as scratch:
        pristine = os.path.join(scratch, "pristine")
        os.mkdir(pristine)
        names = make_tree(pristine, args.buffer_size)
        # A shell's glob hands over names across directories, in its own
        # order; one of them twice, one in another case than on disk.
        globbed = [n for n in names if n.startswith("b/")] + [n for n in names if not n.startswith("b/")]
        globbed += ["a/start02.txt", "c/MIXED.txt"]
        cases = [
            ("single names", ["needle", "pin", *globbed]),
            ("single names, longer", ["needle", "a longer replacement", *globbed]),
            ("single names, deleting", ["needle", "\x04", *globbed]),
            ("a wildcard", ["needle", "pin", "a/*.txt"]),
            ("a wildcard and single names", ["needle", "pin", "b/*", "a/start02.txt", "a/plain03.txt"]),
            ("a tree", ["needle", "pin", "**/*"]),
            ("nothing to find", ["quokka", "pin", "**/*", *globbed[:5]]),
        ]
        before = state(pristine)
        for title, argv in cases:
            reference = None
            for jobs in (1, 2, 3, 8, 16):
                work = os.path.join(scratch, f"jobs{jobs}")
                shutil.rmtree(work, ignore_errors=True)
                shutil.copytree(pristine, work, copy_function=shutil.copy2)
                # copytree makes two files of the two links: make them one.
                os.unlink(os.path.join(work, "c/other-link.txt"))
                os.link(os.path.join(work, "c/linked.txt"), os.path.join(work, "c/other-link.txt"))
                copied = state(work)
                status, out, err = run(tvx, jobs, argv, work)
                after = state(work)
                files = {name: (data, mode) for name, (data, mode, _, _) in after.items()}
                if reference is None:
                    reference = (status, out, err, files)
                    if status != 0:
                        print(f"FAIL {title}: --jobs=1 ended with {status}: {err.decode(errors='replace')}{out[-600:].decode(errors='replace')}")
                        failures += 1
                    continue
                for what, got, want in (("exit status", status, reference[0]), ("standard output", out, reference[1]),
                                        ("standard error", err, reference[2]), ("files", files, reference[3])):
                    if got != want:
                        print(f"FAIL {title}, --jobs={jobs}: the {what} differs from --jobs=1")
                        if what == "files":
                            for name in sorted(set(got) | set(want)):
                                if got.get(name) != want.get(name):
                                    print(f"  {name}")
                        failures += 1
                # A file the run did not change was only read.
                for name, (data, mode, inode, mtime) in copied.items():
                    if after.get(name, (None,))[0] == data and after[name][2:] != (inode, mtime):
                        print(f"FAIL {title}, --jobs={jobs}: {name} kept its bytes but not its inode or time")
                        failures += 1
        if state(pristine) != before:
            print("FAIL the pristine tree changed")
            failures += 1
    if failures:
        return 1
    print(f"{len(cases)} ways of naming files, each with --jobs=2, 3, 8 and 16 as with --jobs=1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
