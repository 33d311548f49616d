#!/usr/bin/env python3
"""Interrupt and fault soaks of tvx: many runs over a directory of files,
each ended by a signal at a chosen moment or hit by one failing system
call, and after every run the promise is checked: each file holds exactly
its old or its new contents under its own name, and a temporary name stays
only where the stop says one stays, with the contents it must hold.
Nothing may ever be lost.

The runs are driven through the tests' fault shim (tests/shim), preloaded
into tvx, in four forms of the commit: the work file made without a name
and swapped with the file (the usual one), the work file made under its
name (where the system refuses a file without one), and each of them
renamed over the file's name (where the system refuses the swap).
- interrupt runs gate every file call of tvx (reads and writes are "slow":
  a signal cuts their wait short and they fail with EINTR, as on a slow
  device); the driver lets the calls through one by one, reading each
  announcement, and sends SIGINT, SIGTERM, SIGHUP or (in the forms with
  a work file without a name) SIGKILL while tvx waits at the chosen call,
  so every moment between two calls can be hit, the commit's own
  included. After a SIGKILL the file's name holds exactly its old or its
  new contents, and no other entry is in the directory except from the
  link of the work file to the removal of the old contents (or to the
  rename over the file's name): then one, with the complete new contents
  before the swap and the old ones after it. Nothing waits for time.
  A break must leave the files and print the lines of a run that commits
  each file before it opens the next and meets the break at the same call
  of the same file.
- fault runs first record, in a clean run, every call tvx makes on the
  files, their work files and their directory; one of them is then failed
  with an errno that such a call can give, and the whole output must be
  one of those that the stop for that call allows. A full disk stays
  full: where the program frees the space it holds and tries once more,
  the fault stays for the later calls of that function too.

A changed file may wait for its sync and commit while the next files are
read, so the calls of several files interleave. Each call is put down to
its file by what it is about, which the shim reports with each
announcement (the inode of its descriptor or of the entry it names), not
by its place in the run; the calls of one file keep their order, and so
tell their roles.

The files are laid out so that the program's stream buffer fills exactly
at chosen bytes; its size is measured from the program (or given with
--buffer, and then checked).

Usage: soak.py --tvx PATH --shim PATH [--interrupts N] [--faults N]
               [--seed N] [--work DIR] [--keep] [--buffer BYTES]
Prints the counts; exits 1 on the first broken promise, naming the seed,
the run and what was seen.
"""

import argparse
import collections
import errno
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading

TARGET = b"needle"
REPLACEMENT = b"pin-cushion"
FILESPEC = "*.txt"
SHOWN_FILESPEC = "*.TXT"

TEMP_NAME = re.compile(r"TVX[A-Z0-9]{5}\.TMP")
SHOWN_TEMP = "TVX#####.TMP"  # how the shim calls a work file without a name


class Broken(Exception):
    """A promise of tvx that a run did not keep."""


# ---- the files under test ----------------------------------------------------

class Fixture:
    """The files under test: old contents, permission bits and extended
    attributes, by name. The sizes put occurrences and partial matches on
    both sides of a refill of the input and make the engine write its
    output buffer out more than once."""

    def __init__(self, buffer):
        self.buffer = buffer
        rng = random.Random(1)
        filler = bytes(rng.choice(b"abcdefghij klm\n") for _ in range(max(200_000, 4 * buffer)))
        pieces = 3 * buffer // 9_000 + 1
        files = {
            "alpha.txt": b"a needle, two needles and a third needle\n",
            "bravo.txt": b"no occurrence here: neddle, needl\n",
            "charlie.txt": b"needle".join(filler[i * 9_000:(i + 1) * 9_000] for i in range(pieces)) + b"needl",
            "delta.txt": b"",
            "echo.txt": filler[:2 * buffer + 123] + b"needle",
            "foxtrot.txt": b"needleneedle\0nneedle\xff",
            "golf.txt": filler[100_000:140_000],
        }
        # The work stream writes its buffer out when a byte comes for a
        # full buffer. These three fill it exactly before a byte of the
        # replacement, before the byte that broke off a partial match, and
        # before the held bytes at the end of the input, so that a failing
        # write meets each of those steps of the engine.
        plain = filler[:2 * buffer].replace(b"n", b"")
        first = len(REPLACEMENT)  # the output's first bytes: one occurrence
        files["hotel.txt"] = TARGET + plain[:buffer - first - 5] + TARGET + plain[:100]
        files["india.txt"] = TARGET + plain[:buffer - first - 1] + b"nx" + plain[:100]
        files["juliet.txt"] = TARGET + plain[:buffer - first] + b"needl"
        self.old = files
        self.new = {name: data.replace(TARGET, REPLACEMENT) for name, data in files.items()}
        self.count = {name: data.count(TARGET) for name, data in files.items()}
        self.order = sorted(files)  # the directory search yields names in byte order
        self.changed = [name for name in self.order if self.count[name] > 0]
        # What the commit must carry over to the changed file.
        self.modes = {name: 0o644 for name in files}
        self.modes.update({"charlie.txt": 0o600, "echo.txt": 0o640, "foxtrot.txt": 0o604})
        self.xattrs = {name: {} for name in files}
        self.xattrs["alpha.txt"] = {"user.tvx.note": b"kept"}
        self.xattrs["charlie.txt"] = {"user.a": b"1", "user.b": b"\0\xff"}


FX = None  # the Fixture of this run, set once the buffer is known


def text_of(name):
    return os.strerror(getattr(errno, name))


# ---- the lines tvx prints, spelled out --------------------------------------

def processing_line():
    return f"\nProcessing file pattern < {SHOWN_FILESPEC} >."


def announcement(name):
    return f"\nReplacing << needle >> with << pin-cushion >> in << {name} >>"


def count_line(name):
    n = FX.count[name]
    return f" {n} {'TIME' if n == 1 else 'TIMES'}"


def committed(names):
    return "".join(announcement(n) + count_line(n) for n in names)


def summary(files_changed):
    return (f"\n\n<< needle >> replaced with << pin-cushion >> in << {files_changed} >> files\n"
            f"     for file pattern < {SHOWN_FILESPEC} >.\n")


def unchanged(name):
    return f"\nFILE: {name} was in process but un-modified.\n\n"


DISK = "\n(Probably out of disk space.)\n"


def clean_output():
    return processing_line() + committed(FX.changed) + summary(len(FX.changed))


def shown(text):
    return TEMP_NAME.sub(SHOWN_TEMP, text)


# ---- the forms of the commit --------------------------------------------------

class Form:
    """One form of the transaction: the shim's rules that make the system
    refuse a file without a name, or the swap, for every file."""

    def __init__(self, name, named, renamed):
        self.name, self.named, self.renamed = name, named, renamed
        rules = []
        if named:
            rules.append(f"create:1+:EOPNOTSUPP:{SHOWN_TEMP}")
        if renamed:
            rules.append("exchange:1+:EINVAL")
        self.rules = rules

    @property
    def unnamed(self):
        """The work file has no name until it is complete: a SIGKILL leaves
        no partial entry."""
        return not self.named

    def __repr__(self):
        return self.name


FORMS = [Form("swap", False, False), Form("named work file", True, False),
         Form("rename over the file", False, True), Form("named work file renamed over the file", True, True)]

# Every call of tvx on a file that the shim knows.
SLOW_CALLS = ["read", "write", "pread", "copy_file_range"]
GATED_CALLS = ["open", "fdatasync", "close", "rename", "exchange", "link", "unlink", "fchmod", "fchown",
               "fsetxattr", "fsync", "stat", "opendir"]
ANNOUNCED_CALLS = SLOW_CALLS + GATED_CALLS + ["create"]


# ---- running tvx under the shim ---------------------------------------------

def acl_xattr(entries):
    """A POSIX ACL as the kernel stores it: (tag, permissions, id) each."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", t, p, i) for t, p, i in entries)


NOBODY = 65534
ANY = 0xFFFFFFFF
# A default ACL that names another user: every new file of the directory
# gets an access ACL from it, which no changed file may keep.
DEFAULT_ACL = acl_xattr([(0x01, 7, ANY), (0x02, 7, NOBODY), (0x04, 5, ANY), (0x10, 7, ANY), (0x20, 5, ANY)])


class Runner:
    def __init__(self, tvx, shim, root):
        self.tvx = tvx
        self.shim = shim
        self.root = root
        self.dir = os.path.join(root, "files")
        self.default_acl = None  # whether the directory takes a default ACL
        self.inodes = {}  # the files' inode numbers as laid out, by name
        self.dir_inode = None

    def lay_out(self, files=None):
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        if files is not None:
            for name, data in files.items():
                with open(os.path.join(self.dir, name), "wb") as f:
                    f.write(data)
            self.note_inodes()
            return
        for name, data in FX.old.items():
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, FX.modes[name])
            for key, value in list(FX.xattrs[name].items()):
                try:
                    os.setxattr(path, key, value)
                except OSError:
                    # A filesystem without user attributes: nothing to carry.
                    del FX.xattrs[name][key]
        # Once the files are there: only the work files inherit it.
        if self.default_acl is not False:
            try:
                os.setxattr(self.dir, "system.posix_acl_default", DEFAULT_ACL)
                self.default_acl = True
            except OSError:
                self.default_acl = False
        self.note_inodes()

    def note_inodes(self):
        self.inodes = {name: os.lstat(os.path.join(self.dir, name)).st_ino for name in os.listdir(self.dir)}
        self.dir_inode = os.stat(self.dir).st_ino

    def env(self, rules, notify_w, gate_r):
        env = dict(os.environ)
        preload = env.get("LD_PRELOAD", "")
        # A sanitizer runtime, when the environment preloads one, stays first.
        env["LD_PRELOAD"] = f"{preload}:{self.shim}" if preload else self.shim
        env["TVX_SHIM_RULES"] = rules
        env["TVX_SHIM_NOTIFY_FD"] = str(notify_w)
        env["TVX_SHIM_GATE_FD"] = str(gate_r)
        # Each announcement tells the call's descriptor and the inode it is
        # about, so that every call can be put down to its file.
        env["TVX_SHIM_NOTIFY_IDS"] = "1"
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        return env

    def run(self, rules, on_announcement=None, args=None):
        """Runs tvx over the directory with `rules`. on_announcement(line,
        index, gate, child) is called for each announcement; it must let
        the call through (gate.release()) unless it ends the run. Returns
        (status, stdout text, announcements)."""
        notify_r, notify_w = os.pipe()
        gate_r, gate_w = os.pipe()
        args = args or [TARGET.decode(), REPLACEMENT.decode(), FILESPEC]
        # The shim counts every thread's calls; the soak names a call by
        # its place among them, so every call is made on one thread.
        child = subprocess.Popen(
            [self.tvx, "--jobs=1"] + args, cwd=self.dir, env=self.env(rules, notify_w, gate_r),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, pass_fds=(notify_w, gate_r))
        os.close(notify_w)
        os.close(gate_r)
        output = []
        reader = threading.Thread(target=lambda: output.append(child.stdout.read()))
        reader.start()
        gate = Gate(gate_w)
        lines = []
        with os.fdopen(notify_r, "rb") as notes:
            for raw in notes:
                line = raw.decode(errors="replace").rstrip("\n")
                lines.append(line)
                if on_announcement is None:
                    gate.release()
                else:
                    on_announcement(line, len(lines), gate, child)
        gate.open_for_good()
        reader.join()
        status = child.wait()
        return status, output[0].decode("latin-1"), lines


class Gate:
    """The driver's end of the shim's gate: one byte lets one waiting call
    through; closing it lets every later call through at once."""

    def __init__(self, fd):
        self.fd = fd

    def release(self):
        if self.fd is not None:
            try:
                os.write(self.fd, b"g")
            except BrokenPipeError:
                pass

    def open_for_good(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


class Announcement:
    """One line of the shim: 'PID FUNC N FD INODE NAME', and for a call on
    two paths a tab and the second one."""

    def __init__(self, line):
        parts = line.split(" ", 5)
        self.func, self.n, self.fd, self.inode = parts[1], int(parts[2]), int(parts[3]), int(parts[4])
        rest = parts[5] if len(parts) > 5 else ""
        self.raw, _, self.raw2 = rest.partition("\t")
        self.name = os.path.basename(self.raw)


def parse_announcement(line):
    return Announcement(line)


def measure_buffer(runner):
    """The size of the program's output buffer: a file whose only
    occurrence comes first is written in whole buffers, so the work file
    holds exactly one buffer when its second write begins."""
    runner.lay_out({"m.txt": TARGET + b"z" * (4 << 20)})
    seen = {}

    def step(line, index, gate, child):
        for fd in os.listdir(f"/proc/{child.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{child.pid}/fd/{fd}")
            except OSError:
                continue
            if os.path.dirname(target) == runner.dir and os.path.basename(target) != "m.txt":
                seen["size"] = os.stat(f"/proc/{child.pid}/fd/{fd}").st_size
        gate.release()

    status, _, lines = runner.run("write:2:gate:TVX*.TMP", step, ["needle", "x", "m.txt"])
    if status != 0 or len(lines) != 1 or "size" not in seen:
        raise Broken(f"the buffer could not be measured: status {status}, {lines}")
    return seen["size"]


# ---- what is on disk after a run --------------------------------------------

def read_directory(path):
    contents = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            contents[name] = f.read()
    return contents


def describe(name, data):
    if name in FX.old and data == FX.old[name]:
        return "its old contents"
    if name in FX.new and data == FX.new[name]:
        return "its new contents"
    return f"{len(data)} other bytes"


def check_names(found):
    strangers = [n for n in found if n not in FX.old and not TEMP_NAME.fullmatch(n)]
    if strangers:
        raise Broken(f"unexpected entries {strangers}")


def check_whole_files(found, allow_missing=()):
    """Each file holds its old or new contents under its own name. Returns
    the set of names that hold the new contents."""
    new = set()
    for name in FX.order:
        if name not in found:
            if name in allow_missing:
                continue
            raise Broken(f"{name} is missing")
        data = found[name]
        if data == FX.new[name] and FX.count[name] > 0:
            new.add(name)
        elif data != FX.old[name]:
            raise Broken(f"{name} holds {describe(name, data)}")
    return new


def check_attributes(directory, names):
    """The changed files carry their permission bits and exactly their
    extended attributes: none that the directory's default ACL gave the
    work file."""
    for name in names:
        path = os.path.join(directory, name)
        mode = os.stat(path).st_mode & 0o7777
        if mode != FX.modes[name]:
            raise Broken(f"{name} has mode {mode:o}, not {FX.modes[name]:o}")
        attrs = {key: os.getxattr(path, key) for key in os.listxattr(path)}
        if attrs != FX.xattrs[name]:
            raise Broken(f"{name} has the extended attributes {sorted(attrs)}, not {sorted(FX.xattrs[name])}")


# ---- what each call of a clean run is for -----------------------------------

class Call:
    """One call of a clean run: what it was, the file it belongs to, and
    its part in that file's rewrite."""

    def __init__(self, index, seen, file, role):
        self.index, self.func, self.n, self.raw = index, seen.func, seen.n, seen.raw
        self.fd, self.inode = seen.fd, seen.inode
        self.name = seen.name
        self.file, self.role = file, role
        self.after_create = False  # the file's work file was made before this call
        self.work_named = False    # the work file has a name when this call comes
        self.counts_before = collections.Counter()  # calls of each function before this one

    def __repr__(self):
        return f"{self.func} #{self.n} ({self.role} of {self.file or 'the directory'})"


def is_work(name):
    return name == SHOWN_TEMP or TEMP_NAME.fullmatch(name) is not None


class ModelError(Broken):
    """A clean run made a call that the soak cannot put down to a file."""


def roles_of(lines, form, inodes, dir_inode, creates_announced=True):
    """Tells each call of a clean run its file and its role; calls of the
    search and of the directory get no file.

    A changed file may wait for its sync and commit while the next files
    are read, so the calls of several files interleave and their order
    tells little. Each call is put down to its file by what it is about,
    as the shim reports it: the inode of its descriptor or of the entry
    it names. A file's own inode stands for it from the start to the
    close of its old contents once their name is gone (the descriptors are
    closed after the commit, the old contents under a temporary name or
    under none by then); a work
    file's inode stands for the file whose work file was made last when
    it is first seen (it is made, without a name or under a fresh one,
    only at that file's first occurrence, while the search is at it).
    Only the looks at names that do not exist yet (the drawing of the
    temporary names), the making of the work file and the look for
    /proc/self/fd belong to the file the search is at. The calls of one
    file keep their order, so its roles follow from its own calls
    before. Where the creates are not announced on their own, the open
    of the work file is its create."""
    calls = []
    counts = collections.Counter()
    owner = {inode: name for name, inode in inodes.items()}
    states = {}
    reading = None   # the file the search is at
    maker = None     # the file whose work file was made last, not seen since
    yielded = False
    syncing = False
    drawn = collections.defaultdict(set)  # the temporary names drawn for each file
    # The old contents whose name is gone, by inode: a file committed at
    # once keeps a descriptor on them, whose close is their release.
    released = {}

    def fresh():
        return {"opened": False, "fd_stats": 0, "update_open": False, "created": False, "named": False,
                "swapped": False, "gone": False}

    for index, line in enumerate(lines, 1):
        seen = parse_announcement(line)
        func, name, raw = seen.func, seen.name, seen.raw
        relative = "/" not in raw
        file = None
        releases = False
        if seen.inode and seen.inode in owner:
            file = owner[seen.inode]
        elif func == "close" and seen.inode and seen.inode in released:
            file = released.pop(seen.inode)
            releases = True
        elif seen.inode and seen.inode == dir_inode:
            # The directory's own calls: the search's, its sync after the
            # commits, and the look at its identity when it takes its
            # first commit, which belongs to the file just committed.
            if func == "stat" and calls and calls[-1].file is not None and not syncing:
                file = calls[-1].file
        elif is_work(name) and seen.inode:
            if maker is None:
                raise ModelError(f"call {index} ({line}) is on a work file that no file made")
            owner[seen.inode] = file = maker
            released.pop(seen.inode, None)
            maker = None
        elif is_work(name) or raw == "/proc/self/fd":
            if reading is None:
                raise ModelError(f"call {index} ({line}) comes before the search found a file")
            file = reading
        state = states.setdefault(file, fresh()) if file is not None else {}
        role = None
        if releases:
            role = "release"
        elif file is None:
            if func == "open" and raw == "." and yielded:
                role = "sync open"
                syncing = True
            elif func == "fsync" and syncing:
                role = "directory sync"
            elif func == "close" and syncing:
                role = "sync close"
                syncing = False
        elif func == "stat" and name == file and relative:
            if not state["opened"]:
                role = "yield"
                reading = file
                yielded = True
            else:
                role = "commit check"
        elif func == "stat" and name == file:
            state["fd_stats"] += 1
            role = {1: "open stat", 2: "update stat", 3: "carry stat"}.get(state["fd_stats"])
        elif func == "stat" and raw == "/proc/self/fd":
            role = "proc check"
        elif func == "stat" and is_work(name):
            if not seen.inode:
                role = "draw name"
            elif state["swapped"]:
                role = "swap check"
        elif func == "open" and name == file and not state["opened"]:
            role = "open"
            state["opened"] = True
        elif func == "open" and name == file:
            role = "update check"
            state["update_open"] = True
        elif func in ("open", "create") and is_work(name):
            maker = file
            if (func == "create" or not creates_announced) and not (form.named and name == SHOWN_TEMP):
                role = "create"
        elif func == "close" and name == file and state["update_open"]:
            role = "update close"
            state["update_open"] = False
        elif func == "close":
            role = "close"
        elif func == "read":
            role = "read"
        elif func == "copy_file_range":
            role = "copy prefix"
        elif func == "write" and is_work(name):
            role = "write"
        elif func == "fchown":
            role = "owner"
        elif func in ("fchmod", "fsetxattr"):
            role = "attributes"
        elif func == "fsync" and is_work(name):
            role = "sync"
        elif func == "link" and is_work(name):
            role = "link"
        elif func == "exchange" and not form.renamed:
            role = "exchange"
        elif func == "rename" and is_work(name):
            role = "rename over the file"
        elif func == "unlink" and is_work(name):
            role = "delete old contents"
        # The names a call gives tell its file too: each of them must be
        # one of those drawn for the file it was put down to.
        second = os.path.basename(seen.raw2)
        if role == "draw name":
            drawn[file].add(name)
        elif role in ("exchange", "rename over the file") and (second != file or name not in drawn[file]) or \
                role == "link" and second not in drawn[file] or \
                role in ("delete old contents", "swap check") and name not in drawn[file] or \
                role == "create" and form.named and name not in drawn[file]:
            raise ModelError(f"call {index} ({line}), put down to {file} as its {role}, names another file")
        call = Call(index, seen, file, role)
        if state:
            call.after_create = state["created"]
            call.work_named = state["named"]
        call.counts_before = collections.Counter(counts)
        counts[func] += 1
        calls.append(call)
        # What the call has done once it returns.
        if role == "create":
            state["created"] = True
            state["named"] = form.named
        elif role == "link":
            state["named"] = True
        elif role == "exchange":
            state["swapped"] = True
        elif role in ("delete old contents", "rename over the file"):
            state["named"] = False
            state["gone"] = True
            # The old contents lose their name: once their last descriptor
            # is closed (the input was closed before the commit; a file
            # committed at once keeps a second one, let go of afterwards),
            # their inode may be reused by a file made from now on.
            gone = inodes.get(file)
            if owner.pop(gone, None) is not None:
                released[gone] = file
    return calls


def index_of(calls, file, role):
    return next((c.index for c in calls if c.file == file and c.role == role), None)


def committed_by(calls, at):
    """The files that a run committing each file before the next is
    opened has committed, for good, when a break comes at call `at` and
    is acted on at once, as the user break is: every changed file before
    the one the call belongs to, and that one once its commit has begun
    (the commit, from the link of its work file, or its first look where
    the work file has its name already, is never cut short). A call of the
    directory alone: the files whose commit had begun."""
    call = calls[at - 1]
    if call.file is None:
        return {c.file for c in calls[:at] if c.role == "commit check"}
    done = {name for name in FX.changed if name < call.file}
    begun = index_of(calls, call.file, "link") or index_of(calls, call.file, "commit check")
    if begun is not None and begun <= at:
        done.add(call.file)
    return done


def later_calls_ahead(calls, call, func):
    """Calls of `func` that a stop at `call` makes before its own steps:
    the files ahead of its file that still wait for their commit are
    committed first, with the calls of their clean commits."""
    if call.file is None:
        return 0
    return sum(1 for c in calls[call.index:] if c.func == func and c.file is not None and c.file < call.file)


# ---- the interrupt soak -----------------------------------------------------

BREAK_TAIL = re.compile(
    r"(?P<delete>\n\nERROR: << No such file or directory >> deleting work file: (TVX#####\.TMP)?\.\n\n)?"
    r"\nProgram terminated by user\.\n"
    r"\nFILE: (?P<file>[a-z.]*) was in process but un-modified\.\n\n"
    r"\n\n<< needle >> replaced with << pin-cushion >> in << (?P<count>\d+) >> files\n"
    r"     for file pattern < \*\.TXT >\.\n\Z")

# The calls from the sync of the work file to the close of its descriptors
# after the commit (a file that waits for its commit makes them all in its
# turn), and the directory's sync after the commits.
COMMIT_ROLES = {"sync", "link", "close", "commit check", "exchange", "swap check", "delete old contents",
                "rename over the file", "release", "sync open", "directory sync", "sync close"}


def interrupt_rules(form):
    rules = form.rules + [f"{call}:1+:slow" for call in SLOW_CALLS] + [f"{call}:1+:gate" for call in GATED_CALLS]
    return ";".join(rules)


class InterruptSoak:
    def __init__(self, runner, rng):
        self.runner = runner
        self.rng = rng
        self.counts = collections.Counter()
        self.calls = {}

    def calls_in_a_clean_run(self, form):
        self.runner.lay_out()
        status, out, lines = self.runner.run(interrupt_rules(form))
        if status != 0 or out != clean_output():
            raise Broken(f"the gated run without a signal ({form}) ended {status} with {out!r}")
        check_attributes(self.runner.dir, FX.changed)
        calls = roles_of(lines, form, self.runner.inodes, self.runner.dir_inode, creates_announced=False)
        commit = [c.index for c in calls if c.role in COMMIT_ROLES]
        self.calls[form.name] = (calls, commit)
        return len(calls), len(commit)

    def one_run(self):
        # Half the runs in the usual form, half of those with a work file
        # without a name killed: a kill leaves a partial entry where the
        # system refuses the unnamed work file, so those forms get the
        # break signals only.
        form = FORMS[0] if self.rng.random() < 0.5 else self.rng.choice(FORMS[1:])
        calls, commit = self.calls[form.name]
        breaks = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
        sig = signal.SIGKILL if form.unnamed and self.rng.random() < 0.5 else self.rng.choice(breaks)
        # Half the moments are drawn among all calls, half among the
        # commit's, where a signal matters most.
        if self.rng.random() < 0.5:
            at = self.rng.randint(1, len(calls))
            drawn = "all calls"
        else:
            at = self.rng.choice(commit)
            drawn = "the commit's calls"
        where = {}

        def step(line, index, gate, child):
            if index == at:
                where["call"] = line
                child.send_signal(sig)
                # The signal cuts the wait short, or waits for the end of a
                # critical section: from here on nothing is held back.
                gate.open_for_good()
            else:
                gate.release()

        self.runner.lay_out()
        status, out, _ = self.runner.run(interrupt_rules(form), step)
        found = read_directory(self.runner.dir)
        call = calls[at - 1]
        context = f"{signal.Signals(sig).name} at call {at}, {call} ({form})"
        try:
            check_names(found)
            if "call" not in where:
                raise Broken("the moment never came: the run made fewer calls than a clean one")
            if sig == signal.SIGKILL:
                self.check_killed(calls, at, status, found)
            else:
                self.check_broken_off(calls, at, sig, status, out, found)
        except Broken as broken:
            raise Broken(f"{context}: {broken}\n--- output:\n{out}") from None
        self.counts[f"{signal.Signals(sig).name} ({form})"] += 1
        self.counts[f"moments drawn among {drawn}"] += 1

    def check_killed(self, calls, at, status, found):
        """Killed while call `at` waits: every call before it is done,
        that one and those after it are not."""
        if status != -signal.SIGKILL:
            raise Broken(f"ended with status {status}, not by SIGKILL")
        expected_extra = None
        for name in FX.order:
            swapped = index_of(calls, name, "exchange") or index_of(calls, name, "rename over the file")
            held = FX.new[name] if swapped is not None and swapped < at else FX.old[name]
            if found.get(name) != held:
                what = describe(name, found[name]) if name in found else "nothing"
                raise Broken(f"{name} holds {what}, not its {'new' if held is FX.new[name] else 'old'} contents")
            linked = index_of(calls, name, "link")
            removed = index_of(calls, name, "delete old contents") or index_of(calls, name, "rename over the file")
            if linked is not None and linked < at <= removed:
                expected_extra = FX.old[name] if swapped < at else FX.new[name]
                kind = "old" if swapped < at else "new"
        extra = {n: d for n, d in found.items() if n not in FX.old}
        if expected_extra is None and extra:
            raise Broken(f"entries left outside the commit: {sorted(extra)}")
        if expected_extra is not None and list(extra.values()) != [expected_extra]:
            raise Broken(f"inside the commit the directory holds {sorted(extra)}, "
                         f"not one entry with the {kind} contents")
        check_attributes(self.runner.dir, [n for n in FX.changed if found[n] == FX.new[n]])
        left = f"one entry with the {kind} contents" if expected_extra is not None else "no other entry"
        self.counts[f"SIGKILL before {calls[at - 1].role or 'a call of the search'}: {left}"] += 1

    def check_broken_off(self, calls, at, sig, status, out, found):
        if status != -sig:
            raise Broken(f"ended with status {status}, not by the signal")
        # The break sequence deletes the work file, and the commit is never
        # cut in two: no temporary name is left.
        temps = [n for n in found if TEMP_NAME.fullmatch(n)]
        if temps:
            raise Broken(f"temporary files left: {temps}")
        new = check_whole_files(found)
        check_attributes(self.runner.dir, new)
        # The files on disk are those of a run that commits each file
        # before it opens the next and meets the break at the same call of
        # the same file: the waiting files ahead are committed first, and
        # a file behind it is never touched.
        expected = committed_by(calls, at)
        if new != expected:
            raise Broken(f"files changed {sorted(new)}, not {sorted(expected)}")
        text = shown(out)
        # Once the summary is out (after the directory's sync, which is
        # looked after), a break has nothing left to interrupt: nothing
        # more is printed, and the run ends by the signal.
        if any(c.role == "sync close" for c in calls[:at - 1]):
            if text != clean_output():
                raise Broken("a break after the last summary printed more than the clean run")
            self.counts["breaks after the last summary"] += 1
            return
        tail = BREAK_TAIL.search(text)
        if not tail:
            raise Broken("the output does not end with the break sequence")
        head = text[:tail.start()]
        if not clean_output().startswith(head):
            raise Broken("the output before the break is not that of a clean run")
        # The sequence speaks of the file the break came to: the file of
        # the call, or for a call of the directory alone the file the
        # search found last; none while the search looks at its first file,
        # and none once the summary has let the names go.
        call = calls[at - 1]
        before = calls[:at - 1]
        yielded = [c.file for c in before if c.role == "yield"]
        if call.file is not None and yielded:
            in_process = call.file
        elif call.file is None and yielded and not any(c.role == "sync close" for c in before):
            in_process = yielded[-1]
        else:
            in_process = ""
        if tail.group("file") != in_process:
            raise Broken(f"the break sequence speaks of {tail.group('file')!r}, not {in_process!r}")
        counted = {name for name in FX.changed if announcement(name) + count_line(name) in head}
        if counted != new:
            raise Broken(f"files counted {sorted(counted)} but changed {sorted(new)}")
        if int(tail.group("count")) != len(new):
            raise Broken(f"the summary counts {tail.group('count')} files, not {len(new)}")
        self.counts["files changed before the break"] += len(new)
        if tail.group("delete"):
            self.counts["breaks between two files"] += 1


# ---- the fault soak ---------------------------------------------------------

def announce_rules(form):
    return ";".join(form.rules + [f"{call}:1+:announce" for call in ANNOUNCED_CALLS])


# The errnos that each call may fail with; those that the program works
# around are in WORKED_AROUND.
FITTING = {
    "yield": ["EIO", "EACCES"],
    "open": ["EACCES", "EBUSY", "EIO", "ENFILE"],
    "open stat": ["EIO"],
    "read": ["EIO"],
    "update stat": ["EIO"],
    "proc check": ["ENOENT", "EACCES"],
    "update check": ["EACCES", "EROFS", "ETXTBSY", "EIO"],
    "update close": ["EIO"],
    "draw name": ["EIO", "EACCES"],
    "create": ["ENOSPC", "EIO", "EACCES", "EEXIST", "EDQUOT", "EOPNOTSUPP", "EISDIR", "EINVAL"],
    "copy prefix": ["ENOSPC", "EIO", "EFBIG", "EXDEV", "EOPNOTSUPP"],
    "write": ["ENOSPC", "EIO", "EFBIG", "EDQUOT"],
    "carry stat": ["EIO"],
    "owner": ["EPERM", "EIO", "ENOSPC"],
    "attributes": ["EPERM", "EIO", "ENOSPC", "EDQUOT"],
    "sync": ["EIO", "ENOSPC", "EDQUOT"],
    "link": ["EEXIST", "ENOSPC", "EMLINK", "EIO", "ENOENT"],
    "close": ["EIO", "ENOSPC"],
    "commit check": ["EIO", "EACCES"],
    "exchange": ["EBUSY", "EACCES", "EIO", "EROFS", "EINVAL", "ENOSYS", "EOPNOTSUPP", "ENOSPC", "EDQUOT"],
    "swap check": ["EIO"],
    "delete old contents": ["EBUSY", "EACCES", "EIO"],
    "release": ["EIO"],
    "rename over the file": ["EACCES", "EBUSY", "EIO", "EROFS", "ENOSPC", "EDQUOT"],
    "sync open": ["EACCES", "EIO", "EMFILE"],
    "directory sync": ["EIO", "ENOSPC"],
    "sync close": ["EIO"],
}

FULL_DISK = {"ENOSPC", "EDQUOT"}
# The calls that a full disk makes the program free what it holds and try
# once more.
TRIED_AGAIN_ON_A_FULL_DISK = {"create", "copy prefix", "write", "attributes", "link", "exchange",
                              "rename over the file"}

# Failures that change nothing the user sees: a look that is done
# without, a close of a descriptor that wrote nothing (the release of old
# contents whose name is gone among them), and what the
# system refuses as unsupported where the program has another way. A
# failure to carry an attribute is not one of them: a changed file
# without it would grant someone more, or less, than the file did; but a
# refused change of owner is, where the work file has the file's owner
# and group already, as it has here (the files are the caller's).
WITHOUT_EFFECT = {"proc check", "update close", "draw name", "owner", "release", "sync close"}
WORKED_AROUND = {
    "create": {"EOPNOTSUPP", "EISDIR", "EINVAL"},  # made under its name instead
    "copy prefix": {"EXDEV", "EOPNOTSUPP"},        # copied by reading and writing
    "exchange": {"EINVAL", "ENOSYS", "EOPNOTSUPP"},  # renamed over the file's name instead
}


class Stop:
    """What a fault may lead to: the outputs the stop allows, each split
    around the stop's message, so that the line of a failed work file
    deletion can go right after it; the exit status; the files that must
    hold their new contents; what stays under a temporary name; and, for a
    stop that deletes a named work file, what it holds when that deletion
    fails and it stays too. A leftover is (kind, bytes, "whole" or
    "prefix")."""

    def __init__(self, outputs, status, new, stays=None, work_if_undeleted=None, missing=()):
        self.outputs = outputs            # [(before and message, after)]
        self.status = status
        self.new = new
        self.stays = stays
        self.work_if_undeleted = work_if_undeleted
        self.missing = set(missing)

    @property
    def deletes_work_file(self):
        return self.work_if_undeleted is not None

    def texts(self, delete_error=None):
        if delete_error is None:
            return [a + b for a, b in self.outputs]
        line = f"\n\nERROR: << {text_of(delete_error)} >> deleting work file: {SHOWN_TEMP}.\n\n"
        return [a + line + b for a, b in self.outputs]

    def leftovers(self, delete_error=None):
        left = [self.stays] if self.stays else []
        if delete_error is not None:
            left.append(self.work_if_undeleted)
        return left


def expected_stop(call, error, form, second_error=None):
    """The stop for `call` failing with `error`; `second_error` fails the
    step that puts the names back after it, where there is one."""
    role = call.role
    if role in WITHOUT_EFFECT or error in WORKED_AROUND.get(role, ()) and not (role == "create" and form.named):
        return Stop([(clean_output(), "")], 0, set(FX.changed))
    text = text_of(error)
    if role in ("sync open", "directory sync"):
        # The run goes on to its end, which reports the failure.
        # The current directory is shown as ".", followed by the line's own
        # full stop.
        line = f"\n\nERROR: << {text} >> while syncing directory ..\n"
        return Stop([(processing_line() + committed(FX.changed) + line, summary(len(FX.changed)))], 1,
                    set(FX.changed))
    x = call.file
    before = [n for n in FX.changed if n < x]
    later = [n for n in FX.changed if n > x]
    done = len(before)
    head = processing_line() + committed(before)
    ann = announcement(x) if FX.count[x] > 0 else ""
    work = SHOWN_TEMP
    new = set(before)
    stale = text_of("ESTALE")
    # A stop's deletion of the work file: partial or complete contents.
    partial = ("work file", FX.new[x], "prefix") if call.work_named else None
    complete = ("work file", FX.new[x], "whole")
    not_taken = f"\n\nERROR: << {stale} >> renaming the original file to the backup temp name: {work}.\n\n"

    if role == "yield":
        # The name no longer shows an ordinary file: it is not found.
        rest = [n for n in FX.changed if n != x]
        return Stop([(processing_line() + committed(rest) + summary(len(rest)), "")], 0, set(rest))
    if role in ("open", "open stat", "update stat", "update check"):
        return Stop([(head + f"\n\nERROR: << {text} >> while getting file handle for {x}.\n\n", summary(done))], 1,
                    new)
    if role == "create":
        return Stop([(head + f"\n\nERROR: << {text} >> while getting file handle for work file {work}."
                      "\nAborting!\n", summary(done))], 1, new)
    if role == "read":
        message = f"\n\nERROR: << {text} >> while reading file {x}.\n"
        shown_ann = ann if call.after_create else ""
        return Stop([(head + shown_ann + message, unchanged(x) + summary(done))], 1, new, work_if_undeleted=partial)
    if role == "copy prefix":
        return Stop([(head + f"\n\nERROR: << {text} >> on regular 'putc' function in main\n",
                      unchanged(x) + DISK + summary(done))], 1, new, work_if_undeleted=partial)
    if role == "write":
        stops = [
            (f"\n\nERROR: << {text} >> on regular 'putc' function in main\n", unchanged(x) + DISK),
            (f"\n\nERROR: << {text} >> on 'putc' function after 'hold string' output in main\n\n", DISK),
            (f"\n\nERROR: << {text} >> on 'putc' function \"ungotten\" character\n\n", DISK),
            (f"\n\nERROR: << {text} >> in 'put_a_string' routine.\n", DISK + unchanged(x)),
            (f"\n\nERROR: << {text} >> while writing out work file {work}.\n", unchanged(x) + DISK),
        ]
        return Stop([(head + ann + m, after + summary(done)) for m, after in stops], 1, new,
                    work_if_undeleted=partial)
    if role in ("carry stat", "attributes"):
        # An attribute that could not be read or carried: the file is not
        # committed without it; the disk notice only for a full disk.
        disk = DISK if error in FULL_DISK else ""
        return Stop([(head + ann + f"\n\nERROR: << {text} >> while writing out work file {work}.\n",
                      unchanged(x) + disk + summary(done))], 1, new,
                    work_if_undeleted=complete if call.work_named else None)
    if role == "sync":
        return Stop([(head + ann + f"\n\nERROR: << {text} >> while writing out work file {work}.\n",
                      unchanged(x) + DISK + summary(done))], 1, new,
                    work_if_undeleted=complete if call.work_named else None)
    if role == "link":
        # The work file had no name yet: it goes with its descriptor.
        return Stop([(head + ann + f"\n\nERROR: << {text} >> while getting file handle for work file {work}."
                      "\nAborting!\n", summary(done))], 1, new)
    if role == "close":
        # A changed file's descriptors are closed after its commit and its
        # count line; the clean-up then stops at once, with nothing left.
        closing = f"\n\nERROR: << {text} >> closing all open streams in 'close_files()'.\n\nAborting\n"
        if FX.count[x] > 0:
            return Stop([(head + committed([x]) + closing, "")], 1, new | {x})
        return Stop([(head + closing, "")], 1, new)
    if role == "commit check":
        # The name does not show the file as it was read.
        return Stop([(head + ann + not_taken, unchanged(x) + summary(done))], 1, new, work_if_undeleted=complete)
    if role in ("exchange", "rename over the file"):
        # The file never left its name, and its work file goes; the run goes
        # on. A full disk stays full: the later files fail alike.
        def refused(name):
            return (announcement(name) + f"\n\nERROR: << {text} >> while re-naming work file: {work} to "
                    f"original file name: {name}.\n\n")
        if error in FULL_DISK:
            rest = "".join(refused(n) + unchanged(n) + DISK for n in later)
            return Stop([(head + refused(x), unchanged(x) + DISK + rest + summary(done))], 1, new,
                        work_if_undeleted=complete)
        return Stop([(head + refused(x), unchanged(x) + committed(later) + summary(done + len(later)))], 1,
                    new | set(later), work_if_undeleted=complete)
    if role == "swap check":
        if second_error is None:
            # Taken for an entry that took the name: swapped back.
            return Stop([(head + ann + not_taken, unchanged(x) + summary(done))], 1, new,
                         work_if_undeleted=complete)
        kept = (f"\n\nERROR: << {text_of(second_error)} >> restoring saved original file: {x}.\n\n"
                f"\nThe newer file that took the name {x} is kept as {work}.\n")
        return Stop([(head + ann + kept, summary(done))], 1, new | {x}, ("old contents", FX.old[x], "whole"))
    if role == "delete old contents":
        return Stop([(head + ann + f"\n\nERROR: << {text} >> deleting original backup file: {work}.\n\n",
                      summary(done))], 1, new | {x}, ("old contents", FX.old[x], "whole"))
    raise AssertionError(role)


# The faults that come after the first, on the step that puts the names
# back: which call it is, counted from the faulted call.
SECOND_FAULTS = {
    "swap check": ("exchange", ["EBUSY", "EIO"]),
}


class FaultSoak:
    def __init__(self, runner, rng):
        self.runner = runner
        self.rng = rng
        self.counts = collections.Counter()
        self.stops = collections.Counter()
        self.calls = {}

    def calls_in_a_clean_run(self, form):
        self.runner.lay_out()
        status, out, lines = self.runner.run(announce_rules(form))
        if status != 0 or out != clean_output():
            raise Broken(f"the announced run without a fault ({form}) ended {status} with {out!r}")
        check_attributes(self.runner.dir, FX.changed)
        every = roles_of(lines, form, self.runner.inodes, self.runner.dir_inode)
        calls = [c for c in every if c.role is not None]
        by_role = collections.defaultdict(list)
        for call in calls:
            by_role[call.role].append(call)
        self.calls[form.name] = (every, by_role)
        return len(calls)

    def one_run(self):
        form = self.rng.choice(FORMS)
        every, by_role = self.calls[form.name]
        role = self.rng.choice(sorted(by_role))
        call = self.rng.choice(by_role[role])
        error = self.rng.choice(FITTING[role])
        func = call.func
        # A full disk stays full: where the program frees the space it holds
        # and tries once more, the call fails again (a fault that went away
        # at once would be worked around there, as it is meant to be).
        lasting = "+" if error in FULL_DISK and role in TRIED_AGAIN_ON_A_FULL_DISK else ""
        rules = form.rules + [f"{func}:{call.n}:announce", f"{func}:{call.n}{lasting}:{error}"]
        second_error = delete_error = None
        stop = expected_stop(call, error, form)
        # Now and then more faults: the step that puts the names back
        # after the fault, and the deletion of the work file within the stop.
        if role in SECOND_FAULTS and stop.status != 0 and self.rng.random() < 0.5:
            second_func, errors = SECOND_FAULTS[role]
            second_error = self.rng.choice(errors)
            rules.append(f"{second_func}:{self.calls_up_to(every, call, second_func) + 1}:{second_error}")
            stop = expected_stop(call, error, form, second_error)
        if stop.deletes_work_file and self.rng.random() < 0.3:
            delete_error = self.rng.choice(["EBUSY", "EACCES", "EIO"])
            rules.append(f"unlink:{self.calls_up_to(every, call, 'unlink') + 1}:{delete_error}")
        self.runner.lay_out()
        status, out, lines = self.runner.run(";".join(rules))
        found = read_directory(self.runner.dir)
        context = f"{call} failing with {error} ({form})"
        if second_error:
            context += f", putting the names back with {second_error}"
        if delete_error:
            context += f", the deletion of the work file with {delete_error}"
        try:
            self.check(call, stop, delete_error, status, out, lines, found)
        except Broken as broken:
            raise Broken(f"{context}: {broken}\n--- output:\n{out}") from None
        self.counts[f"{role} failed"] += 1
        if second_error:
            self.counts["runs where putting the names back failed too"] += 1
        if delete_error:
            self.counts["runs where the stop could not delete the work file"] += 1

    @staticmethod
    def calls_up_to(every, call, func):
        """The calls of `func` up to the stop's own steps after a fault at
        `call`: those before it, itself, and those of the commits ahead."""
        return call.counts_before[func] + (call.func == func) + later_calls_ahead(every, call, func)

    def check(self, call, stop, delete_error, status, out, lines, found):
        if len(lines) != 1:
            raise Broken(f"the fault hit {len(lines)} calls")
        name = parse_announcement(lines[0]).name
        if (name in FX.old) != (call.name in FX.old) or is_work(name) != is_work(call.name):
            raise Broken(f"the fault hit {name}, not a call like {call.name}")
        outputs = stop.texts(delete_error)
        text = shown(out)
        if text not in outputs:
            raise Broken("the output is none that this stop allows; allowed:\n" + "\n--- or:\n".join(outputs))
        if status != stop.status:
            raise Broken(f"exit status {status}, not {stop.status}")
        check_names(found)
        new = check_whole_files(found, allow_missing=stop.missing)
        if new != stop.new:
            raise Broken(f"new contents in {sorted(new)}, not {sorted(stop.new)}")
        missing = {name for name in FX.order if name not in found}
        if missing != stop.missing:
            raise Broken(f"missing under their own names: {sorted(missing)}")
        temps = {n: d for n, d in found.items() if TEMP_NAME.fullmatch(n)}
        expected = stop.leftovers(delete_error)
        if len(temps) != len(expected):
            raise Broken(f"temporary files left: {sorted(temps)}, expected {[k for k, _, _ in expected]}")
        named = set(TEMP_NAME.findall(out))
        unmatched = list(expected)
        for temp, held in sorted(temps.items()):
            match = next((e for e in unmatched if (held == e[1] if e[2] == "whole" else e[1].startswith(held))),
                         None)
            if match is None:
                raise Broken(f"{temp} holds {len(held)} bytes, none of {[k for k, _, _ in unmatched]}")
            unmatched.remove(match)
            # The user learns the name of what stays, except after a failed
            # close, whose stop names no file.
            if call.role != "close" and temp not in named:
                raise Broken(f"{temp} is left, but the output names only {sorted(named)}")
            self.counts[f"runs leaving {match[0]} that the stop keeps"] += 1
        # Every file that holds its new contents holds its attributes too,
        # whatever failed.
        check_attributes(self.runner.dir, new)
        self.stops[self.stop_seen(text)] += 1
        if stop.status == 1:
            self.counts["faults reported"] += 1
        else:
            self.counts["faults without effect or worked around"] += 1

    @staticmethod
    def stop_seen(text):
        m = re.search(r"ERROR: << [^>]* >> ([^\n]*)", text)
        if not m:
            return "no error line"
        words = re.sub(r"TVX#####\.TMP|[a-z]+\.txt", "", m.group(1))
        return words.strip(" .:")


# ---- main -------------------------------------------------------------------

def print_counts(title, counts):
    print(title)
    for key in sorted(counts):
        print(f"  {counts[key]:6d}  {key}")


def main():
    global FX
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tvx", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--interrupts", type=int, default=50)
    parser.add_argument("--faults", type=int, default=50)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--buffer", type=int, default=None,
                        help="the program's stream buffer in bytes (default: measured; when given, checked)")
    parser.add_argument("--work", default=None, help="where the runs' directory is made (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the directory of the failing run")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"soak seed {seed}: {args.interrupts} interrupted runs, {args.faults} faulted runs", flush=True)
    rng = random.Random(seed)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    root = os.path.abspath(tempfile.mkdtemp(prefix="tvx-soak-", dir=args.work))
    runner = Runner(os.path.abspath(args.tvx), os.path.abspath(args.shim), root)
    failed = False
    interrupts = InterruptSoak(runner, rng)
    faults = FaultSoak(runner, rng)
    try:
        buffer = measure_buffer(runner)
        if args.buffer is not None and args.buffer != buffer:
            raise Broken(f"the program's buffer holds {buffer} bytes, not the {args.buffer} given")
        FX = Fixture(buffer)
        print(f"the program's buffer holds {buffer} bytes", flush=True)
        for form in FORMS:
            gated, in_commits = interrupts.calls_in_a_clean_run(form)
            print(f"{form}: a clean run passes {gated} gated calls, {in_commits} of them in commits", flush=True)
        if runner.default_acl is False:
            print("the directory takes no default ACL here: the work files inherit none", flush=True)
        for i in range(args.interrupts):
            try:
                interrupts.one_run()
            except Broken as broken:
                raise Broken(f"interrupted run {i + 1}: {broken}") from None
        for form in FORMS:
            print(f"{form}: a clean run makes {faults.calls_in_a_clean_run(form)} calls that can fail", flush=True)
        for i in range(args.faults):
            try:
                faults.one_run()
            except Broken as broken:
                raise Broken(f"faulted run {i + 1}: {broken}") from None
    except Broken as broken:
        failed = True
        print(f"FAILED (seed {seed}): {broken}", flush=True)
        if args.keep:
            print(f"the directory is kept in {runner.dir}")
    print_counts("interrupted runs, by signal and form, and what they left:", interrupts.counts)
    print_counts("faulted runs, by failing call, and what they left:", faults.counts)
    print_counts("stops seen in faulted runs:", faults.stops)
    print(f"files lost or corrupted: {'see above' if failed else 0}")
    if not (failed and args.keep):
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
