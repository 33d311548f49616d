#!/usr/bin/env python3
"""Differential soak of tvx: the same random trees, the same faults and the
same break moments in two runs that must be indistinguishable. Each round
draws one of three comparisons:
- groups: tvx, committing in groups, against the reference build, which
  commits every changed file before it opens the next (both with
  --jobs=1, every call on one thread in one order);
- default jobs: tvx at its default --jobs against tvx --jobs=1;
- 7 jobs: tvx --jobs=7 against tvx --jobs=1.
The last two compare the files in process on several threads with the run
that keeps every call on one thread. Where a build has no threads of its
own for some work, they compare like runs, and pass as such.

What is compared, after each pair of runs:
- standard output, byte for byte (the random part of temporary names
  normalised, nothing else);
- the exit status, or the signal the run died by;
- the tree: every entry's normalised name, its bytes and its permission
  bits, directory by directory;
- whether the faulted call was reached (the fault must hit the same call
  in both runs, or in neither).
Each run also keeps the soak's promise on its own: every file holds its
old or its new contents under its own name, or its old contents stay
under a temporary name beside it.

Why these moments are comparable. The grouped run makes the calls of a
file in the same order as the reference, but it reads the next files
before it syncs and commits a waiting one; a run on several threads makes
some of a file's calls on another thread (the reading ahead of the next
files, the syncs of a group, the writeback starts of a large file, the
release of old contents), at moments that timing decides, but still in
the file's own order. So a moment is named by what it is in the file's
own life, never by its place in the run:
- a fault is aimed by the shim at the Nth call of a function on one file
  (`func:N:errno:name`), on the Nth work file the run made
  (`func:1:errno:%N`: the syncs, closes and writeback starts of work
  files, which may be made on another thread), or on the work files
  together, whose calls of one function come in the order of the files
  (write, create, link, exchange, rename, unlink, ...): such a category
  counts only calls that stay on the main thread when the runs compared
  differ in threads (never fsync, close or sync_file_range there). A
  category is used only where both clean runs make the same number of
  such calls; the looks at temporary names are left out, since the
  drawing of the names and the look after the swap interleave
  differently. Where the old contents keep the file's name until their
  release (the rename over the file), the closes on a file's name are
  left out between threaded runs: that release may come on another
  thread after a later filespec opened the file again. A full disk stays
  full: where the program frees the space it holds and tries once more,
  the fault stays for that function's later calls (a fault gone at once
  would be worked around there, in the reference too, whenever a release
  of old contents is still on its way).
- a break (SIGINT, SIGTERM, SIGHUP) is sent either while the shim holds
  the Nth call of such a category (only where the announcement shows the
  main thread making it: a helper thread's call is let go, and the round
  compares nothing), or when the announcement line of a changed file
  appears on standard output. For the second, every call of the program
  is held by the shim in turn (the gates open in the order they were
  announced), and the signal goes while the program's main thread waits
  at its first call after the line has appeared: the line is all the user
  could have seen. The grouped run shows a file's lines only once every
  file ahead of it has committed, so at that moment both runs have
  committed the same files; the break is then acted on at that file in
  both. SIGKILL is sent only at such a line: a kill never waits for the
  files ahead, so at a call of a file behind waiting ones the two runs
  differ on purpose (and soak.py checks what each leaves).
A moment between two files (a count line, a "Processing file pattern"
line) is no trigger: the reference is then between the two files, while
the grouped run, whose next file's lines come out with that file's own
commit, is already at that file.

Usage: differential.py --tvx PATH --reference PATH --shim PATH [--runs N]
                       [--seed N] [--compare NAME,...] [--work DIR] [--keep]
                       --buffer BYTES
Prints the counts; exits 1 at the first difference, naming the seed, the
run, the comparison, the tree and what differed.
"""

import argparse
import collections
import ctypes
import fnmatch
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TARGET = b"needle"
BIG = 4 << 20    # a work file larger than this is committed at once

TEMP_NAME = re.compile(rb"TVX[A-Z0-9]{5}\.TMP")
SHOWN_TEMP = b"TVX?????.TMP"

FULL_DISK = {"ENOSPC", "EDQUOT"}
# The calls that a full disk makes the program free what it holds and try
# once more.
TRIED_AGAIN_ON_A_FULL_DISK = {"create", "write", "copy_file_range", "link", "exchange", "rename"}

# The calls on a file's own name, in that file's order in both runs.
ON_A_FILE = {
    "open": ["EACCES", "EIO", "ENFILE"],
    "read": ["EIO"],
    "pread": ["EIO"],
    "stat": ["EIO", "EACCES"],
    "close": ["EIO"],
}
# The calls on the work files (any of them), in the order of the files.
# Between runs that differ in threads, only those made on the main thread.
ON_WORK_FILES = {
    "create": ["ENOSPC", "EDQUOT", "EIO", "EACCES", "EOPNOTSUPP", "EEXIST"],
    "write": ["EIO", "ENOSPC", "EDQUOT", "EFBIG"],
    "copy_file_range": ["EIO", "ENOSPC", "EXDEV", "EOPNOTSUPP"],
    "fchmod": ["EPERM", "EIO"],
    "fchown": ["EPERM", "EIO"],
    "fsetxattr": ["EPERM", "EIO"],
    "fsync": ["EIO", "ENOSPC"],
    "link": ["ENOSPC", "EEXIST", "EIO"],
    "exchange": ["EBUSY", "EIO", "EINVAL", "ENOSPC"],
    "rename": ["EBUSY", "EIO", "EACCES", "ENOSPC"],
    "unlink": ["EBUSY", "EIO"],
    "close": ["EIO"],
}
# The calls on one work file, by its number, that may be made on another
# thread: each is aimed at the first such call on the file.
ON_A_WORK_FILE = {
    "fsync": ["EIO", "ENOSPC"],
    "close": ["EIO"],
    "sync_file_range": ["EIO"],
}
# A file read ahead of its turn that holds the target gets its work file
# made on the reading thread, so the making opens of work files move too.
MAY_MOVE_TO_A_THREAD = set(ON_A_WORK_FILE) | {"create"}
# The calls on a directory of the tree, by its name.
ON_A_DIRECTORY = {
    "fsync": ["EIO", "ENOSPC"],
    "opendir": ["EACCES", "EIO"],
}
EVERY_CALL = sorted(set(ON_A_FILE) | set(ON_WORK_FILES) | set(ON_A_WORK_FILE) | set(ON_A_DIRECTORY))
# The calls held in turn while the output is watched: every call on a file
# that the shim knows (an open that creates is held as an open).
HELD_CALLS = sorted(set(EVERY_CALL) - {"create"} | {"fdatasync"})
WORK_PATTERN = "TVX*.TMP"

# The forms of the commit: the shim's rules that make the system refuse a
# file without a name, or the swap, for every file.
FORMS = {
    "swap": [],
    "named work file": ["create:1+:EOPNOTSUPP:TVX#####.TMP"],
    "rename over the file": ["exchange:1+:EINVAL"],
}

BREAKS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


class Side:
    """One run of a comparison: the build and the options before the
    arguments."""

    def __init__(self, label, build, options):
        self.label, self.build, self.options = label, build, options


class Comparison:
    """Two sides that must be indistinguishable. `threaded`: they may
    differ in the threads that make some calls."""

    def __init__(self, name, other, base, threaded):
        self.name, self.other, self.base, self.threaded = name, other, base, threaded


COMPARISONS = {
    "groups": Comparison("groups", Side("grouped", "tvx", ["--jobs=1"]),
                         Side("one at a time", "reference", ["--jobs=1"]), threaded=False),
    "default-jobs": Comparison("default-jobs", Side("default jobs", "tvx", []),
                               Side("--jobs=1", "tvx", ["--jobs=1"]), threaded=True),
    "7-jobs": Comparison("7-jobs", Side("--jobs=7", "tvx", ["--jobs=7"]),
                         Side("--jobs=1", "tvx", ["--jobs=1"]), threaded=True),
}


class Different(Exception):
    """The two runs could be told apart, or one broke a promise."""


# ---- small disks ----------------------------------------------------------------

PAGE = 4096
CLONE_NEWNS = 0x00020000
MS_NOSUID, MS_NODEV, MS_PRIVATE, MS_REC = 0x2, 0x4, 0x40000, 0x4000
MNT_DETACH = 2


class Disks:
    """Small disks that really run full: a tmpfs of a chosen size for each
    run, mounted in a mount namespace of the soak's own, which the runs of
    tvx inherit."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.refusal = None
        if self.libc.unshare(CLONE_NEWNS) != 0:
            self.refusal = f"no private mount namespace here (unshare: {os.strerror(ctypes.get_errno())})"
        elif self.libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            self.refusal = f"no private mounts here (mount: {os.strerror(ctypes.get_errno())})"

    def mount(self, path, pages):
        options = f"size={pages * PAGE},mode=0755".encode()
        if self.libc.mount(b"tvx-diff-disk", path.encode(), b"tmpfs", MS_NOSUID | MS_NODEV, options) != 0:
            raise Different(f"a tmpfs could not be mounted ({os.strerror(ctypes.get_errno())})")

    def unmount(self, path):
        self.libc.umount2(path.encode(), MNT_DETACH)


def pages_of(size):
    return (size + PAGE - 1) // PAGE


# ---- the trees ----------------------------------------------------------------

class Tree:
    """Files in a few directories, their old contents and modes, and the
    command line that goes over them."""

    def __init__(self, rng, filler, buffer):
        self.rng = rng
        self.buffer = buffer  # the program's stream buffer: sizes are drawn around it
        self.files = {}   # relative path -> bytes
        self.modes = {}
        self.dirs = ["."]
        self.lay_out_tree(filler)
        self.choose_command_line()

    def size(self):
        rng = self.rng
        pick = rng.random()
        if pick < 0.15:
            return rng.randint(0, 40)
        if pick < 0.45:
            return rng.randint(40, 30_000)
        if pick < 0.97:
            return rng.choice([1, 2, 3]) * self.buffer + rng.randint(-2 * len(TARGET), 2 * len(TARGET))
        # Rarely a file near the largest one that may wait, or above it.
        return BIG + rng.choice([-200, -40, -6, 0, 6, 40, self.buffer + 3])

    def contents(self, filler, size):
        rng = self.rng
        start = rng.randrange(len(filler) - size) if size < len(filler) else 0
        data = bytearray(filler[start:start + size])
        # Occurrences at random and at the edges of the buffer, so that a
        # refill or a write-out falls inside or right around one.
        kinds = rng.choice([0, 0, 1, 1, 2, 3, 5])
        for _ in range(kinds):
            if size < len(TARGET):
                break
            if rng.random() < 0.5 and size > self.buffer:
                edge = self.buffer * rng.randint(1, size // self.buffer) - rng.randint(0, len(TARGET))
                at = max(0, min(size - len(TARGET), edge))
            else:
                at = rng.randint(0, size - len(TARGET))
            data[at:at + len(TARGET)] = TARGET
        if size >= 5 and rng.random() < 0.2:
            data[-5:] = TARGET[:5]  # a partial match held at the end
        return bytes(data)

    def lay_out_tree(self, filler):
        rng = self.rng
        for name in ["d1", "d1/d2", "e3"]:
            parent = os.path.dirname(name) or "."
            if parent in self.dirs and rng.random() < 0.5:
                self.dirs.append(name)
        many = rng.random() < 0.08
        count = rng.randint(30, 40) if many else rng.randint(1, 9)
        used = set()
        for _ in range(count):
            directory = rng.choice(self.dirs)
            # Unique over the tree: a rule of the shim names one file by it.
            while True:
                stem = "".join(rng.choice("abcdefghkmpqrstuvwxyz") for _ in range(rng.randint(1, 6)))
                if stem not in used:
                    used.add(stem)
                    break
            extension = ".txt" if rng.random() < 0.9 else ".log"
            path = os.path.normpath(os.path.join(directory, stem + extension))
            size = rng.randint(0, 3_000) if many else self.size()
            self.files[path] = self.contents(filler, size)
            self.modes[path] = rng.choice([0o644, 0o644, 0o600, 0o640, 0o755])

    def choose_command_line(self):
        rng = self.rng
        self.replacement = rng.choice([b"pin-cushion", b"pin", b"needles", b"\x04"])
        self.delete_mode = self.replacement == b"\x04"
        subdirs = [d for d in self.dirs if d != "."]
        shape = rng.random()
        if shape < 0.35:
            filespecs = ["**/*.txt"]
        elif shape < 0.7:
            filespecs = [("" if d == "." else d + "/") + rng.choice(["*.txt", "*.TXT", "*.t?t"]) for d in self.dirs]
            rng.shuffle(filespecs)
        elif shape < 0.85:
            # A file found again by a later filespec while it may wait.
            named = [p for p in self.files if p.endswith(".txt")] or list(self.files)
            filespecs = ["**/*.txt", rng.choice(named)]
        else:
            filespecs = ["*.txt"] + [d + "/*.txt" for d in subdirs] + ["missing.txt"]
        self.filespecs = filespecs
        self.args = [TARGET, self.replacement] + [s.encode() for s in filespecs]

    def describe(self):
        files = ", ".join(f"{p} ({len(d)} bytes, {d.count(TARGET)} occurrences)" for p, d in sorted(self.files.items()))
        args = " ".join(repr(a.decode("latin-1")) for a in self.args)
        return f"tvx {args} over {files}"

    def contents_allowed(self, path):
        """The old contents, and those after each pass over it: a later
        filespec may find a changed file again and change it once more."""
        allowed = [self.files[path]]
        for _ in self.filespecs:
            allowed.append(allowed[-1].replace(TARGET, b"" if self.delete_mode else self.replacement))
        return allowed

    def write(self, root):
        if os.path.isdir(root):
            shutil.rmtree(root)
        os.mkdir(root)
        for d in self.dirs:
            os.makedirs(os.path.join(root, d), exist_ok=True)
        for path, data in self.files.items():
            full = os.path.join(root, path)
            with open(full, "wb") as f:
                f.write(data)
            os.chmod(full, self.modes[path])


def listing(root):
    """Every entry below `root`: by directory, the sorted (normalised name,
    bytes, mode) of its files, and its subdirectories."""
    seen = {}
    for here, subdirs, names in os.walk(root):
        rel = os.path.relpath(here, root)
        entries = []
        for name in names:
            full = os.path.join(here, name)
            with open(full, "rb") as f:
                data = f.read()
            entries.append((TEMP_NAME.sub(SHOWN_TEMP, name.encode()), data, os.lstat(full).st_mode & 0o7777))
        seen[rel] = (sorted(entries), sorted(subdirs))
    return seen


def check_promise(tree, seen):
    """Each file holds its old or new contents under its own name (new
    after each pass, for a file found again), or its old contents stay
    under a temporary name beside it."""
    for path in tree.files:
        directory = os.path.dirname(path) or "."
        entries, _ = seen[directory]
        here = {name: data for name, data, _ in entries}
        name = os.path.basename(path).encode()
        allowed = tree.contents_allowed(path)
        if name in here:
            if here[name] not in allowed:
                raise Different(f"{path} holds {len(here[name])} bytes that are neither its old nor its new ones")
        elif not any(n == SHOWN_TEMP and d in allowed for n, d, _ in entries):
            raise Different(f"{path} is gone, and no temporary name holds its old contents")


# ---- running tvx ----------------------------------------------------------------

class Outcome:
    def __init__(self, status, out, notes, signalled, helper_moment, moment=None):
        self.status, self.out, self.notes, self.signalled = status, out, notes, signalled
        # The call chosen for the signal was a helper thread's: let go.
        self.helper_moment = helper_moment
        # The call the main thread waited at when the signal went: its
        # function and its file's name (a work file's drawn name as shown).
        self.moment = moment

    @property
    def shown(self):
        return TEMP_NAME.sub(SHOWN_TEMP, self.out)


def run_tvx(binary, shim, cwd, args, rules, trigger=None):
    """Runs `binary` with the shim's `rules` in `cwd`. `trigger` is None,
    ("call", sig): send `sig` at the first announcement, where the main
    thread makes the call (a helper thread's call is let go, and nothing
    is sent), or ("output", text, sig): every call is held in turn and
    `sig` is sent while the main thread waits at its first call after
    `text` appeared on standard output. From the signal on, no call is
    held any more."""
    notify_r, notify_w = os.pipe()
    gate_r, gate_w = os.pipe()
    env = dict(os.environ)
    preload = env.get("LD_PRELOAD", "")
    # A sanitizer runtime, when the environment preloads one, stays first.
    env["LD_PRELOAD"] = f"{preload}:{shim}" if preload else shim
    env["TVX_SHIM_RULES"] = ";".join(rules)
    env["TVX_SHIM_NOTIFY_FD"] = str(notify_w)
    env["TVX_SHIM_GATE_FD"] = str(gate_r)
    env["TVX_SHIM_NOTIFY_THREADS"] = "1"
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    child = subprocess.Popen([binary] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, pass_fds=(notify_w, gate_r))
    os.close(notify_w)
    os.close(gate_r)
    out_fd = child.stdout.fileno()
    os.set_blocking(out_fd, False)
    out = bytearray()
    notes = []
    pending = b""
    gate_open = True if trigger is None else False
    signalled = False
    helper_moment = False
    moment = None
    deadline = time.monotonic() + 120

    def drain():
        while True:
            try:
                chunk = os.read(out_fd, 1 << 16)
            except BlockingIOError:
                return True
            if not chunk:
                return False
            out.extend(chunk)

    def release():
        try:
            os.write(gate_w, b"g")
        except BrokenPipeError:
            pass

    open_fds = {notify_r, out_fd}
    try:
        while open_fds:
            if time.monotonic() > deadline:
                child.kill()
                raise Different(f"{os.path.basename(binary)} did not end within its time")
            ready, _, _ = select.select(list(open_fds), [], [], 5)
            if out_fd in ready and not drain():
                open_fds.discard(out_fd)
            if notify_r in ready:
                chunk = os.read(notify_r, 1 << 16)
                if not chunk:
                    open_fds.discard(notify_r)
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for raw in lines:
                    note = raw.decode(errors="replace")
                    notes.append(note)
                    if gate_open:
                        continue
                    if not parse(note)[2]:
                        release()
                        if trigger[0] == "call":
                            helper_moment = gate_open = True
                            os.close(gate_w)
                            gate_w = None
                        continue
                    # The main thread waits at this call: everything the
                    # program printed before is in the pipe.
                    if trigger[0] == "output":
                        if out_fd in open_fds and not drain():
                            open_fds.discard(out_fd)
                        if trigger[1] not in out:
                            release()
                            continue
                    child.send_signal(trigger[-1])
                    signalled = True
                    func, name, _ = parse(note)
                    moment = (func, TEMP_NAME.sub(SHOWN_TEMP, os.path.basename(name).encode()))
                    gate_open = True
                    os.close(gate_w)
                    gate_w = None
    finally:
        if gate_w is not None:
            os.close(gate_w)
        os.close(notify_r)
    status = child.wait()
    child.stdout.close()
    return Outcome(status, bytes(out), notes, signalled, helper_moment, moment)


def every_call_held():
    return [f"{func}:1+:gate" for func in HELD_CALLS]


# ---- the moments ------------------------------------------------------------------

def parse(note):
    """'PID/TID FUNC N NAME' -> (func, name, made on the main thread)."""
    parts = note.split(" ", 3)
    pid, _, tid = parts[0].partition("/")
    return parts[1], parts[3] if len(parts) > 3 else "", tid in ("", pid)


def count_calls(notes, func, pattern):
    return sum(1 for note in notes
               if parse(note)[0] == func and fnmatch.fnmatchcase(os.path.basename(parse(note)[1]), pattern))


BY_NUMBER = "a work file by its number"


def work_files_made(notes, form):
    """The work files a clean run made: every making open succeeds, but
    for the tries without a name that the form makes the system refuse."""
    refused = "create:1+:EOPNOTSUPP:TVX#####.TMP" in FORMS[form]
    return sum(1 for note in notes if parse(note)[0] == "create" and fnmatch.fnmatchcase(
        os.path.basename(parse(note)[1]), WORK_PATTERN) and not (refused and parse(note)[1].endswith("TVX#####.TMP")))


def categories(tree, form, comparison, other_notes, base_notes):
    """The (kind, function, pattern, errnos, calls) whose calls both clean
    runs make equally often, and which name their calls alike whatever
    thread makes them."""
    found = []
    on_work_files = {f: e for f, e in ON_WORK_FILES.items()
                     if not (comparison.threaded and f in MAY_MOVE_TO_A_THREAD)}
    # Where the rename frees the old contents, their last close (on the
    # program's own thread with one job) is a close of the file's name
    # that a file committed at once makes and a waiting file does not.
    on_a_file = {f: e for f, e in ON_A_FILE.items() if not (f == "close" and form == "rename over the file")}
    menus = [("work files", on_work_files, [WORK_PATTERN]),
             ("a file", on_a_file, [os.path.basename(p) for p in tree.files]),
             ("a directory", ON_A_DIRECTORY, [os.path.basename(d) for d in tree.dirs if d != "."])]
    for kind, menu, patterns in menus:
        for func, errnos in menu.items():
            for pattern in patterns:
                n = count_calls(base_notes, func, pattern)
                if n > 0 and n == count_calls(other_notes, func, pattern):
                    found.append((kind, func, pattern, errnos, n))
    # One work file by its number ("%", any of the `made`), at the first
    # call of the function on it.
    # Both runs must make the function's calls equally often: a file that
    # waits in a group starts its writeback when it begins to wait, a file
    # committed at once only every few MiB, so the writeback starts of the
    # one-at-a-time build may fall on fewer work files.
    made = work_files_made(base_notes, form)
    if made > 0 and made == work_files_made(other_notes, form):
        for func, errnos in ON_A_WORK_FILE.items():
            n = count_calls(base_notes, func, "*")
            if n > 0 and n == count_calls(other_notes, func, "*"):
                found.append((BY_NUMBER, func, "%", errnos, made))
    return found


def announcement_of(tree, path):
    if tree.delete_mode:
        return b"\nDeleting << " + TARGET + b" >> in << " + path.encode() + b" >>"
    return (b"\nReplacing << " + TARGET + b" >> with << " + tree.replacement + b" >> in << " + path.encode() +
            b" >>")


# ---- the soak -------------------------------------------------------------------

class Soak:
    def __init__(self, args, rng):
        self.builds = {"tvx": os.path.abspath(args.tvx), "reference": os.path.abspath(args.reference)}
        self.shim = os.path.abspath(args.shim)
        self.rng = rng
        self.comparisons = [COMPARISONS[name] for name in args.compare]
        self.root = os.path.abspath(tempfile.mkdtemp(prefix="tvx-diff-", dir=args.work))
        self.counts = collections.Counter()
        self.disks = None
        self.comparison = None  # that of the round in progress
        self.form = None
        filler_rng = random.Random(7)
        # No 'n', so that only the planted bytes begin an occurrence; long
        # enough for the largest file and a buffer more, repeating at no
        # multiple of the buffer.
        block = bytes(filler_rng.choice(b"abcdefghij klm\n") for _ in range(100_003))
        self.buffer = args.buffer
        self.filler = block * ((BIG + 2 * self.buffer) // len(block) + 2)

    def place(self, which):
        return os.path.join(self.root, which)

    def run_side(self, side, which, tree, rules, trigger, disk_pages):
        """One side's run over a fresh copy of the tree, on a disk of
        `disk_pages` pages of its own if given."""
        place = self.place(which)
        disk = None
        if disk_pages is not None:
            disk = self.place(which + "-disk")
            os.makedirs(disk, exist_ok=True)
            self.disks.mount(disk, disk_pages)
            place = os.path.join(disk, "tree")
        try:
            tree.write(place)
            args = side.options + [a.decode("latin-1") for a in tree.args]
            outcome = run_tvx(self.builds[side.build], self.shim, place, args, rules, trigger)
            outcome.listing = listing(place)
        finally:
            if disk is not None:
                self.disks.unmount(disk)
        return outcome

    def both(self, tree, rules, trigger=None, disk_pages=None):
        """The comparison's other side, then its base. Where the other
        side's moment for a signal was a helper thread's call, the base is
        not run: None in its place."""
        other = self.run_side(self.comparison.other, "other", tree, rules, trigger, disk_pages)
        if other.helper_moment:
            return other, None
        return other, self.run_side(self.comparison.base, "base", tree, rules, trigger, disk_pages)

    def both_alike(self, tree, rules, what, trigger=None, disk_pages=None):
        """Both runs, which must leave the same output, status and files,
        each file holding its old or its new contents; None for a moment
        on a helper thread."""
        other, base = self.both(tree, rules, trigger, disk_pages)
        if base is None:
            return None
        self.compare(other, base, what)
        check_promise(tree, other.listing)
        return other, base

    def compare(self, other, base, what):
        o, b = self.comparison.other.label, self.comparison.base.label
        if other.shown != base.shown:
            raise Different(f"{what}: the outputs differ\n--- {o}:\n{other.shown.decode('latin-1')}"
                            f"\n--- {b}:\n{base.shown.decode('latin-1')}")
        if other.status != base.status:
            raise Different(f"{what}: exit status {other.status} ({o}), {base.status} ({b})")
        if other.signalled != base.signalled:
            raise Different(f"{what}: the signal was sent in the run {o if other.signalled else b} only")
        if other.listing != base.listing:
            lines = []
            for d in sorted(set(other.listing) | set(base.listing)):
                g, r = other.listing.get(d), base.listing.get(d)
                if g != r:
                    describe = lambda e: [(n.decode(), len(b), oct(m)) for n, b, m in e[0]] if e else None
                    lines.append(f"  {d}: {o} {describe(g)}, {b} {describe(r)}")
            raise Different(f"{what}: the trees differ\n" + "\n".join(lines))

    def one_run(self, index):
        rng = self.rng
        self.comparison = rng.choice(self.comparisons)
        tree = Tree(rng, self.filler, self.buffer)
        self.form = form = rng.choice(sorted(FORMS))
        rules = FORMS[form]
        try:
            # The clean runs, every call announced: the moments both make.
            everything = rules + [f"{func}:1+:announce" for func in EVERY_CALL]
            other, base = self.both(tree, everything)
            self.compare(other, base, "clean")
            check_promise(tree, other.listing)
            self.counts[f"clean runs compared: {self.comparison.name}"] += 1
            event = rng.random()
            if event < 0.4:
                what = self.fault(tree, rules, other, base)
            elif event < 0.55:
                what = self.full_disk(tree, rules)
            elif event < 0.8:
                what = self.break_at_a_line(tree, rules, base)
            else:
                what = self.break_at_a_call(tree, rules, other, base)
        except Different as difference:
            raise Different(f"run {index} ({self.comparison.name}, {form}): {difference}\n"
                            f"--- tree: {tree.describe()}") from None
        self.counts[f"form: {form}"] += 1
        return what

    def call_to_aim_at(self, tree, other, base, what_for):
        """A kind of call that both clean runs make equally often, and which
        of them to aim at; None, counted, when there is none."""
        menu = categories(tree, self.form, self.comparison, other.notes, base.notes)
        if not menu:
            self.counts[f"{what_for} without a call to aim at"] += 1
            return None
        kind, func, pattern, errnos, calls = self.rng.choice(menu)
        if kind == BY_NUMBER:
            return kind, func, f"%{self.rng.randint(1, calls)}", errnos, 1
        return kind, func, pattern, errnos, self.rng.randint(1, calls)

    def fault(self, tree, rules, other, base):
        rng = self.rng
        aim = self.call_to_aim_at(tree, other, base, "faults")
        if aim is None:
            return None
        kind, func, pattern, errnos, n = aim
        error = rng.choice(errnos)
        lasting = "+" if error in FULL_DISK and func in TRIED_AGAIN_ON_A_FULL_DISK else ""
        fault = rules + [f"{func}:{n}:announce:{pattern}", f"{func}:{n}{lasting}:{error}:{pattern}"]
        what = f"fault {func}:{n}{lasting}:{error}:{pattern}"
        g, r = self.both_alike(tree, fault, what)
        if len(g.notes) != len(r.notes):
            raise Different(f"{what}: the fault hit {len(g.notes)} calls ({self.comparison.other.label}), "
                            f"{len(r.notes)} ({self.comparison.base.label})")
        self.counts[f"faults on {kind}: {func} {error}" + (" (hit)" if g.notes else " (not reached)")] += 1
        self.counts["exit 1 after a fault" if g.status == 1 else "faults without effect or worked around"] += 1
        return what

    def full_disk(self, tree, rules):
        """A disk that holds the tree and only part of what the changes
        need: it runs full where the base's does, once the other run has
        freed the space its waiting files hold."""
        if self.disks is None:
            self.disks = Disks()
            if self.disks.refusal:
                print(f"full disks are left out: {self.disks.refusal}", flush=True)
        if self.disks.refusal:
            self.counts["full disks left out"] += 1
            return None
        rng = self.rng
        held = sum(pages_of(len(data)) for data in tree.files.values())
        needed = sum(pages_of(len(new)) for p in tree.files for new in tree.contents_allowed(p)[1:2])
        # More often little room than much.
        pages = held + int(needed * rng.random() ** 2) + rng.randint(0, 2)
        what = f"a disk of {pages} pages, the tree {held}"
        g, r = self.both_alike(tree, rules, what, disk_pages=pages)
        full = b"No space left on device" in g.out
        self.counts["full disks that ran full" if full else "full disks with room enough"] += 1
        return what

    def break_at_a_line(self, tree, rules, base):
        rng = self.rng
        changed = [p for p in sorted(tree.files) if announcement_of(tree, p) in base.out]
        if not changed:
            self.counts["breaks without a changed file"] += 1
            return None
        path = rng.choice(changed)
        sig = rng.choice(BREAKS + [signal.SIGKILL])
        trigger = ("output", announcement_of(tree, path), sig)
        what = f"{signal.Signals(sig).name} once {path} is announced"
        g, r = self.both(tree, rules + every_call_held(), trigger)
        if not g.signalled:
            raise Different(f"{what}: the announcement never came")
        # A line shows where a run is only as far as the call it waits at
        # next: a file whose sync ran on a thread while its line was held
        # is at its commit already where one thread syncs it first.
        if self.comparison.threaded and g.moment != r.moment:
            self.counts["breaks at an announcement, left out: the runs wait at different calls"] += 1
            return None
        self.compare(g, r, what)
        check_promise(tree, g.listing)
        self.counts[f"breaks at an announcement: {signal.Signals(sig).name}"] += 1
        return what

    def break_at_a_call(self, tree, rules, other, base):
        aim = self.call_to_aim_at(tree, other, base, "breaks")
        if aim is None:
            return None
        kind, func, pattern, _, n = aim
        sig = self.rng.choice(BREAKS)
        what = f"{signal.Signals(sig).name} at {func}:{n}:{pattern}"
        compared = self.both_alike(tree, rules + [f"{func}:{n}:gate:{pattern}"], what, ("call", sig))
        if compared is None:
            self.counts[f"breaks at a call on a helper thread, left out: {func}"] += 1
            return None
        if not compared[0].signalled:
            raise Different(f"{what}: the call never came")
        self.counts[f"breaks at a call: {func}" + (" (by its number)" if kind == BY_NUMBER else "")] += 1
        return what


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tvx", required=True, help="the program as built")
    parser.add_argument("--reference", required=True, help="the program committing every file at once")
    parser.add_argument("--shim", required=True)
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--buffer", type=int, required=True, help="the program's stream buffer in bytes, as built")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--compare", default=",".join(COMPARISONS),
                        help=f"the comparisons drawn from, separated by commas (default: {','.join(COMPARISONS)})")
    parser.add_argument("--work", default=None, help="where the runs' trees are made (default: a temporary directory)")
    parser.add_argument("--keep", action="store_true", help="keep the trees of the failing run")
    args = parser.parse_args()
    args.compare = [name for name in args.compare.split(",") if name]
    unknown = [name for name in args.compare if name not in COMPARISONS]
    if unknown or not args.compare:
        parser.error(f"--compare takes {', '.join(COMPARISONS)}, not {', '.join(unknown) or 'nothing'}")
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"differential soak seed {seed}: {args.runs} runs, comparing {', '.join(args.compare)}", flush=True)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    soak = Soak(args, random.Random(seed))
    failed = False
    started = time.monotonic()
    try:
        for i in range(args.runs):
            soak.one_run(i + 1)
    except Different as difference:
        failed = True
        print(f"FAILED (seed {seed}): {difference}", flush=True)
        if args.keep:
            print(f"the trees are kept in {soak.root}")
    print(f"{sum(v for k, v in soak.counts.items() if k.startswith('form: '))} runs in "
          f"{time.monotonic() - started:.1f} s")
    for key in sorted(soak.counts):
        print(f"  {soak.counts[key]:6d}  {key}")
    if not (failed and args.keep):
        shutil.rmtree(soak.root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
