#!/usr/bin/env python3
"""The preview over a real tree, against the real run: `tvx --diff` of a
`**` filespec writes nothing (every file keeps its bytes, inode and time
stamps, every directory its entries and time stamps), ends with the status
diff has, and its diff, applied with `git apply` to a copy of the tree,
gives exactly the bytes that the real run gives to another copy.

Usage: preview_tree_test.py --tvx PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def make_tree(top):
    files = {
        "a.txt": b"one\ntwo old\nthree\n",
        "no-final-line-feed.txt": b"first\nold last",
        "crlf.txt": b"line 1\r\nold line 2\r\nline 3\r\n",
        "nothing.txt": b"nothing to see\n",
        "sub/b.md": b"".join(b"line %d\n" % i for i in range(40)).replace(b"line 3\n", b"old 3\n")
        .replace(b"line 30\n", b"old 30\n"),
        "sub/deeper/c.txt": b"old old old\n" * 3,
        "sub/deeper/joined.txt": b"x\nold\nold\ny\n",
        "sub/with blank.txt": b"an old name\n",
        "sub/.hidden/h.txt": b"old but hidden\n",
        "bin/data.bin": b"\x00\x01old\x02",
        "long.txt": b"a" * 100_000 + b"old" + b"b" * 100_000 + b"\n",
    }
    for name, data in files.items():
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


def snapshot(top):
    """What a run that writes nothing keeps: every entry's kind, bytes,
    inode and time stamps, every directory's too."""
    seen = {}
    for here, dirs, names in os.walk(top):
        for name in sorted(dirs + names):
            path = os.path.join(here, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    data = f.read()
            seen[os.path.relpath(path, top)] = (st.st_mode, st.st_ino, st.st_mtime_ns, st.st_ctime_ns, data)
        st = os.lstat(here)
        seen[os.path.relpath(here, top) + "/"] = (st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return seen


def contents(top):
    out = {}
    for here, _, names in os.walk(top):
        for name in names:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, top)] = f.read()
    return out


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tvx", required=True)
    args = parser.parse_args()
    tvx = os.path.abspath(args.tvx)
    if shutil.which("git") is None:
        print("SKIPPED: git is not installed (Debian package git)")
        return 77
    problems = []
    with tempfile.TemporaryDirectory(prefix="tvx-preview-") as scratch:
        previewed = os.path.join(scratch, "previewed")
        changed = os.path.join(scratch, "changed")
        make_tree(previewed)
        shutil.copytree(previewed, changed, symlinks=True)
        filespec = "**/*.*"
        before = snapshot(previewed)

        preview = run([tvx, "--diff", "old", "new", filespec], previewed)
        if preview.returncode != 1:
            problems.append(f"the preview ended with {preview.returncode}, not 1 (files would change): "
                            f"{preview.stderr.decode(errors='replace')}")
        if preview.stderr:
            problems.append(f"the preview wrote to standard error: {preview.stderr!r}")
        if snapshot(previewed) != before:
            problems.append("the preview changed the tree (bytes, an inode, a time stamp or an entry)")
        diff = preview.stdout
        if b"Binary files a/bin/data.bin and b/bin/data.bin differ\n" not in diff:
            problems.append("the binary file has no Binary line")
        for header in (b"--- a/a.txt\n+++ b/a.txt\n", b"--- a/sub/with blank.txt\n+++ b/sub/with blank.txt\n"):
            if header not in diff:
                problems.append(f"no header {header!r}")
        if b".hidden" in diff:
            problems.append("the preview looked into a hidden directory")

        real = run([tvx, "old", "new", filespec], changed)
        if real.returncode != 0:
            problems.append(f"the real run ended with {real.returncode}: {real.stdout.decode(errors='replace')}")

        # git cannot apply a line that only says a binary file differs: it
        # is taken out, and the binary file compared apart.
        text_only = b"".join(line for line in diff.splitlines(keepends=True) if not line.startswith(b"Binary files "))
        applied = subprocess.run(["git", "apply", "--unsafe-paths", "-"], cwd=previewed, input=text_only,
                                 capture_output=True)
        if applied.returncode != 0:
            problems.append(f"git apply refused the diff: {applied.stderr.decode(errors='replace')}")
        got, wanted = contents(previewed), contents(changed)
        got.pop("bin/data.bin", None)
        wanted.pop("bin/data.bin", None)
        for name in sorted(set(got) | set(wanted)):
            if got.get(name) != wanted.get(name):
                problems.append(f"{name}: the applied diff gives {got.get(name)!r:.80}, the run {wanted.get(name)!r:.80}")

        # The status of a preview that finds nothing to change, and after a
        # failure (a file named in full that is not there; the failure's
        # line on standard error).
        none = run([tvx, "--diff", "absent string", "x", filespec], changed)
        if none.returncode != 0 or none.stdout or none.stderr:
            problems.append(f"a preview without a change: status {none.returncode}, output {none.stdout!r}, "
                            f"{none.stderr!r}")
        failed = run([tvx, "--diff", "new", "old", "a.txt", "missing.txt"], changed)
        if failed.returncode != 2:
            problems.append(f"a preview after a failure ended with {failed.returncode}, not 2")
        if failed.stderr != b"\nNo matching file(s) found for file pattern < MISSING.TXT >.\n\n":
            problems.append(f"the failure's line on standard error is {failed.stderr!r}")
        if not failed.stdout.startswith(b"--- a/a.txt\n+++ b/a.txt\n"):
            problems.append(f"the preview after a failure lost its diff: {failed.stdout!r:.120}")
        # Going on past a failure: a file that grants write to nobody is
        # refused at its first occurrence, as the real run would refuse it;
        # its lines go to standard error, the other files are previewed,
        # and the status is 2.
        os.chmod(os.path.join(changed, "a.txt"), 0o444)
        going_on = run([tvx, "--diff", "--keep-going", "new", "old", "a.txt", "sub/*.md"], changed)
        if going_on.returncode != 2:
            problems.append(f"a preview that went on past a failure ended with {going_on.returncode}, not 2")
        if going_on.stderr != (b"\n\nERROR: << Permission denied >> while getting file handle for a.txt.\n\n"
                               b"\nFILE: a.txt was in process but un-modified.\n\n"):
            problems.append(f"the lines of the failure that was gone past: {going_on.stderr!r}")
        if not going_on.stdout.startswith(b"--- a/sub/b.md\n+++ b/sub/b.md\n"):
            problems.append(f"the preview did not go on past the failure: {going_on.stdout!r:.120}")
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("the preview of the tree, applied, equals the real run; nothing was written")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
