#!/usr/bin/env python3
"""Interrupt and fault soaks of tvx: many runs over a directory of files,
each ended by a signal at a chosen moment or hit by one failing system
call, and after every run the promise is checked: each file holds exactly
its old or its new contents under its own name, and a work file or backup
name stays only where the stop says one stays, with the contents it must
hold. Nothing may ever be lost.

The runs are driven through the tests' fault shim (tests/shim), preloaded
into tvx:
- interrupt runs gate every file call of tvx (reads and writes are "slow":
  a signal cuts their wait short and they fail with EINTR, as on a slow
  device); the driver lets the calls through one by one, reading each
  announcement, and sends SIGINT, SIGTERM, SIGHUP or SIGKILL while tvx waits
  at the chosen call, so every moment between two calls can be hit, the
  commit's renames included. Nothing waits for time.
- fault runs first record, in a clean run, every call tvx makes on the
  files and their work files; one of them is then failed with an errno
  that such a call can give, and the whole output must be one of those the
  stop for that call allows.

Usage: soak.py --tvx PATH --shim PATH [--interrupts N] [--faults N]
               [--seed N] [--work DIR] [--keep]
Prints the counts; exits 1 on the first broken promise, naming the seed,
the run and what was seen.
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

TARGET = b"needle"
REPLACEMENT = b"pin-cushion"
FILESPEC = "*.txt"
SHOWN_FILESPEC = "*.TXT"


def fixture():
    """The files under test: old contents, by name. The sizes put
    occurrences and partial matches on both sides of a refill of the input
    and make the engine flush its output buffer more than once."""
    rng = random.Random(1)
    filler = bytes(rng.choice(b"abcdefghij klm\n") for _ in range(200_000))
    files = {
        "alpha.txt": b"a needle, two needles and a third needle\n",
        "bravo.txt": b"no occurrence here: neddle, needl\n",
        "charlie.txt": b"needle".join(filler[i * 9_000:(i + 1) * 9_000] for i in range(14)) + b"needl",
        "delta.txt": b"",
        "echo.txt": filler[:70_000] + b"needle",
        "foxtrot.txt": b"needleneedle\0nneedle\xff",
        "golf.txt": filler[100_000:140_000],
    }
    # The work stream writes its 32,000-byte buffer out when a byte comes
    # for a full buffer. These three fill it exactly before a byte of the
    # replacement, before the byte that broke off a partial match, and
    # before the held bytes at the end of the input, so that a failing
    # write meets each of those steps of the engine.
    plain = filler[:40_000].replace(b"n", b"")
    buffer = 32_000
    first = len(REPLACEMENT)  # the output's first bytes: one occurrence
    files["hotel.txt"] = TARGET + plain[:buffer - first - 5] + TARGET + plain[:100]
    files["india.txt"] = TARGET + plain[:buffer - first - 1] + b"nx" + plain[:100]
    files["juliet.txt"] = TARGET + plain[:buffer - first] + b"needl"
    return files


OLD = fixture()
NEW = {name: data.replace(TARGET, REPLACEMENT) for name, data in OLD.items()}
COUNT = {name: data.count(TARGET) for name, data in OLD.items()}
ORDER = sorted(OLD)  # the directory search yields names in byte order
CHANGED = [name for name in ORDER if COUNT[name] > 0]

TEMP_NAME = re.compile(r"TVX[A-Z0-9]{5}\.TMP")
SHOWN_TEMP = "TVX#####.TMP"

# The system error texts, spelled out.
TEXT = {
    "ENOSPC": "No space left on device",
    "EIO": "Input/output error",
    "EACCES": "Permission denied",
    "EBUSY": "Device or resource busy",
    "EEXIST": "File exists",
    "ENOENT": "No such file or directory",
}

# The errnos that each call may fail with.
FITTING = {
    "open": ["EACCES", "EBUSY", "EIO"],
    "create": ["ENOSPC", "EIO", "EACCES", "EEXIST"],
    "read": ["EIO"],
    "write": ["ENOSPC", "EIO"],
    "copy_file_range": ["ENOSPC", "EIO"],
    "fdatasync": ["EIO", "ENOSPC"],
    "close": ["EIO", "ENOSPC"],
    "renameat2": ["EACCES", "EBUSY", "EEXIST", "EIO"],
    "unlink": ["EACCES", "EBUSY", "EIO"],
    "fchmod": ["EACCES", "EIO"],
    "fchown": ["EACCES", "EIO"],
}

SLOW_CALLS = ["read", "write", "copy_file_range"]
GATED_CALLS = ["open", "fdatasync", "close", "renameat2", "unlink", "fchmod", "fchown"]


class Broken(Exception):
    """A promise of tvx that a run did not keep."""


# ---- the lines tvx prints, spelled out --------------------------------------

def processing_line():
    return f"\nProcessing file pattern < {SHOWN_FILESPEC} >."


def announcement(name):
    return f"\nReplacing << needle >> with << pin-cushion >> in << {name} >>"


def count_line(name):
    n = COUNT[name]
    return f" {n} {'TIME' if n == 1 else 'TIMES'}"


def summary(files_changed):
    return (f"\n\n<< needle >> replaced with << pin-cushion >> in << {files_changed} >> files\n"
            f"     for file pattern < {SHOWN_FILESPEC} >.\n")


def unchanged(name):
    return f"\nFILE: {name} was in process but un-modified.\n\n"


DISK = "\n(Probably out of disk space.)\n"


def clean_output():
    out = processing_line()
    for name in CHANGED:
        out += announcement(name) + count_line(name)
    return out + summary(len(CHANGED))


def shown(text):
    return TEMP_NAME.sub(SHOWN_TEMP, text)


# ---- running tvx under the shim ---------------------------------------------

class Runner:
    def __init__(self, tvx, shim, root):
        self.tvx = tvx
        self.shim = shim
        self.root = root
        self.dir = os.path.join(root, "files")

    def lay_out(self):
        if os.path.isdir(self.dir):
            shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        for name, data in OLD.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)

    def run(self, rules, on_announcement=None):
        """Runs tvx over the directory with `rules`. on_announcement(line,
        index, gate, child) is called for each announcement; it must let
        the call through (gate.release()) unless it ends the run. Returns
        (status, stdout text, announcements)."""
        notify_r, notify_w = os.pipe()
        gate_r, gate_w = os.pipe()
        env = dict(os.environ)
        preload = env.get("LD_PRELOAD", "")
        # A sanitizer runtime, when the environment preloads one, stays first.
        env["LD_PRELOAD"] = f"{preload}:{self.shim}" if preload else self.shim
        env["TVX_SHIM_RULES"] = rules
        env["TVX_SHIM_NOTIFY_FD"] = str(notify_w)
        env["TVX_SHIM_GATE_FD"] = str(gate_r)
        child = subprocess.Popen(
            [self.tvx, TARGET.decode(), REPLACEMENT.decode(), FILESPEC], cwd=self.dir, env=env,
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


def parse_announcement(line):
    """'PID FUNC N NAME' -> (func, n, last component of NAME)."""
    parts = line.split(" ", 3)
    name = parts[3] if len(parts) > 3 else ""
    return parts[1], int(parts[2]), os.path.basename(name)


# ---- what is on disk after a run --------------------------------------------

def read_directory(path):
    contents = {}
    for name in os.listdir(path):
        with open(os.path.join(path, name), "rb") as f:
            contents[name] = f.read()
    return contents


def describe(name, data):
    if name in OLD and data == OLD[name]:
        return "old"
    if name in NEW and data == NEW[name]:
        return "new"
    return f"{len(data)} other bytes"


def check_names(found):
    strangers = [n for n in found if n not in OLD and not TEMP_NAME.fullmatch(n)]
    if strangers:
        raise Broken(f"unexpected entries {strangers}")


def check_whole_files(found, allow_missing=()):
    """Each file holds its old or new contents under its own name. Returns
    the set of names that hold the new contents."""
    new = set()
    for name in ORDER:
        if name not in found:
            if name in allow_missing:
                continue
            raise Broken(f"{name} is missing")
        data = found[name]
        if data == NEW[name] and COUNT[name] > 0:
            new.add(name)
        elif data != OLD[name]:
            raise Broken(f"{name} holds {describe(name, data)}")
    return new


# ---- the interrupt soak -----------------------------------------------------

BREAK_TAIL = re.compile(
    r"(?P<delete>\n\nERROR: << No such file or directory >> deleting work file: (TVX#####\.TMP)?\.\n\n)?"
    r"\nProgram terminated by user\.\n"
    r"\nFILE: (?P<file>[a-z.]*) was in process but un-modified\.\n\n"
    r"\n\n<< needle >> replaced with << pin-cushion >> in << (?P<count>\d+) >> files\n"
    r"     for file pattern < \*\.TXT >\.\n\Z")


def interrupt_rules():
    rules = [f"{call}:1+:slow" for call in SLOW_CALLS] + [f"{call}:1+:gate" for call in GATED_CALLS]
    return ";".join(rules)


class InterruptSoak:
    def __init__(self, runner, rng):
        self.runner = runner
        self.rng = rng
        self.counts = collections.Counter()

    def calls_in_a_clean_run(self):
        self.runner.lay_out()
        status, out, lines = self.runner.run(interrupt_rules())
        if status != 0 or out != clean_output():
            raise Broken(f"the gated run without a signal ended {status} with {out!r}")
        # The commit's own calls: the renames and the deletions.
        commit = [i + 1 for i, line in enumerate(lines) if parse_announcement(line)[0] in ("renameat2", "unlink")]
        return len(lines), commit

    def one_run(self, calls):
        count, commit = calls
        sig = self.rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL])
        # Half the moments are drawn among all calls, half among the
        # commit's, where a signal matters most.
        if self.rng.random() < 0.5:
            at = self.rng.randint(1, count)
            self.drawn = "all calls"
        else:
            at = self.rng.choice(commit)
            self.drawn = "the commit's calls"
        self.counts[f"moments drawn among {self.drawn}"] += 1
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
        status, out, _ = self.runner.run(interrupt_rules(), step)
        found = read_directory(self.runner.dir)
        context = f"{signal.Signals(sig).name} at call {at} ({where.get('call', 'not reached')})"
        try:
            check_names(found)
            if "call" not in where:
                self.counts["not reached"] += 1
                self.check_clean(status, out, found)
            elif sig == signal.SIGKILL:
                self.check_killed(status, found)
            else:
                self.check_broken_off(sig, status, out, found)
        except Broken as broken:
            raise Broken(f"{context}: {broken}\n--- output:\n{out}") from None
        self.counts[signal.Signals(sig).name] += 1

    def check_clean(self, status, out, found):
        if status != 0 or out != clean_output():
            raise Broken(f"a run without a signal ended {status}")
        if check_whole_files(found) != set(CHANGED) or len(found) != len(OLD):
            raise Broken("a run without a signal left the wrong files")

    def check_broken_off(self, sig, status, out, found):
        if status != -sig:
            raise Broken(f"ended with status {status}, not by the signal")
        # The break sequence deletes the work file, and the commit is never
        # cut in two: no temporary name is left.
        temps = [n for n in found if TEMP_NAME.fullmatch(n)]
        if temps:
            raise Broken(f"temporary files left: {temps}")
        new = check_whole_files(found)
        text = shown(out)
        tail = BREAK_TAIL.search(text)
        if not tail:
            raise Broken("the output does not end with the break sequence")
        head = text[:tail.start()]
        if not clean_output().startswith(head):
            raise Broken("the output before the break is not that of a clean run")
        counted = {name for name in CHANGED if announcement(name) + count_line(name) in head}
        if counted != new:
            raise Broken(f"files counted {sorted(counted)} but changed {sorted(new)}")
        # A break that comes once the summary is out finds the count reset.
        summed = 0 if head == clean_output() else len(new)
        if int(tail.group("count")) != summed:
            raise Broken(f"the summary counts {tail.group('count')} files, not {summed}")
        self.counts["files changed before the break"] += len(new)
        if tail.group("delete"):
            self.counts["breaks between two files"] += 1

    def check_killed(self, status, found):
        if status != -signal.SIGKILL:
            raise Broken(f"ended with status {status}, not by SIGKILL")
        temps = {n: d for n, d in found.items() if TEMP_NAME.fullmatch(n)}
        missing = [name for name in ORDER if name not in found]
        check_whole_files(found, allow_missing=missing)
        # A file missing under its own name is between the first and the
        # second rename of its commit: its old contents are under the
        # backup name, its new ones under the work name.
        for name in missing:
            if OLD[name] not in temps.values():
                raise Broken(f"{name} is lost: its old contents are under no name")
            if NEW[name] not in temps.values():
                raise Broken(f"{name}'s new contents are under no name")
            self.counts["files found only under temporary names after SIGKILL"] += 1
        # Every other temporary file is a work file written part of the way
        # (its bytes begin the new contents of some file) or a backup not
        # yet deleted (the old contents of a file that now holds its new).
        for temp, data in temps.items():
            work = any(NEW[name].startswith(data) for name in ORDER)
            backup = any(data == OLD[name] and (name in missing or found.get(name) == NEW[name])
                         for name in CHANGED)
            if not (work or backup):
                raise Broken(f"{temp} holds {len(data)} bytes that are no file's")
        self.counts[f"SIGKILL at a moment drawn among {self.drawn}"] += 1
        if missing:
            self.counts[f"SIGKILL between the two renames (moment drawn among {self.drawn})"] += 1
        if temps:
            self.counts["runs killed with a temporary file left"] += 1


# ---- the fault soak ---------------------------------------------------------

def announce_rules():
    return ";".join(f"{call}:1+:announce" for call in FITTING)


class Call:
    """One call of a clean run: what it was, which file was in process,
    and its part in that file's rewrite."""

    def __init__(self, func, n, name, file, role):
        self.func, self.n, self.name, self.file, self.role = func, n, name, file, role

    def __repr__(self):
        return f"{self.func} #{self.n} ({self.role} of {self.file})"


def roles_of(lines):
    """Tells each call of a clean run its file and role."""
    calls = []
    file = None
    work = None
    for line in lines:
        func, n, name = parse_announcement(line)
        if func == "open" and name in OLD:
            file = name
            role = "open"
        elif func == "create" and TEMP_NAME.fullmatch(name):
            work = name
            role = "create"
        elif func == "open":
            continue  # the work file's open: counted as its create
        elif name in OLD and name == file:
            role = {"read": "read", "close": "close"}.get(func)
            if func == "renameat2":
                role = "rename to backup"
        elif name == work and work is not None:
            role = {"write": "write", "copy_file_range": "copy prefix", "fdatasync": "sync",
                    "close": "close", "fchmod": "attributes", "fchown": "attributes",
                    "renameat2": "rename to file", "unlink": "delete work file"}.get(func)
        elif TEMP_NAME.fullmatch(name) and func == "unlink":
            role = "delete backup"
        else:
            role = None
        if role is not None:
            calls.append(Call(func, n, name, file, role))
    return calls


class Stop:
    """What a fault may lead to: the outputs the stop allows, each split
    around the stop's message, so that the line of a failed work file
    deletion can go right after it; the exit status; the files that must
    hold their new contents; what stays under a temporary name; and, for a
    stop that deletes the work file, what the work file holds when that
    deletion fails and it stays too. A leftover is (kind, bytes, "whole"
    or "prefix")."""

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
        line = f"\n\nERROR: << {TEXT[delete_error]} >> deleting work file: {SHOWN_TEMP}.\n\n"
        return [a + line + b for a, b in self.outputs]

    def leftovers(self, delete_error=None):
        left = [self.stays] if self.stays else []
        if delete_error is not None:
            left.append(self.work_if_undeleted)
        return left


def expected_stop(call, error, restore_error=None):
    """The stop for `call` failing with `error` (and, for the rename of the
    work file, the move back failing with `restore_error`)."""
    text = TEXT[error]
    x = call.file
    before = [n for n in CHANGED if n < x]
    head = processing_line() + "".join(announcement(n) + count_line(n) for n in before)
    done = len(before)
    ann = announcement(x)
    work = SHOWN_TEMP
    new = set(before)
    role = call.role
    later = [n for n in CHANGED if n > x]
    rest_of_run = "".join(announcement(n) + count_line(n) for n in later) + summary(done + len(later))

    if role == "open":
        return Stop([(head + f"\n\nERROR: << {text} >> while getting file handle for {x}.\n\n",
                      summary(done))], 1, new)
    if role == "create":
        return Stop([(head + f"\n\nERROR: << {text} >> while getting file handle for work file {work}."
                      "\nAborting!\n", summary(done))], 1, new)
    partial = ("work file", NEW[x], "prefix")
    if role == "read":
        message = f"\n\nERROR: << {text} >> while reading file {x}.\n"
        outputs = [(head + message, unchanged(x) + summary(done))]
        if COUNT[x] > 0 and call.n_in_file > 1:
            outputs.append((head + ann + message, unchanged(x) + summary(done)))
        return Stop(outputs, 1, new, work_if_undeleted=partial)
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
    if role == "sync":
        return Stop([(head + ann + f"\n\nERROR: << {text} >> while writing out work file {work}.\n",
                      unchanged(x) + DISK + summary(done))], 1, new, work_if_undeleted=partial)
    if role == "close":
        # The clean-up stops at once: the work file, complete, stays.
        shown_ann = ann if COUNT[x] > 0 else ""
        return Stop([(head + shown_ann + f"\n\nERROR: << {text} >> closing all open streams in "
                      "'close_files()'.\n\nAborting\n", "")], 1, new,
                    ("work file", NEW[x] if COUNT[x] > 0 else b"", "whole"))
    if role == "attributes":
        # A carried attribute that cannot be set changes nothing.
        return Stop([(clean_output(), "")], 0, set(CHANGED))
    if role == "rename to backup":
        return Stop([(head + ann + f"\n\nERROR: << {text} >> renaming the original file to the backup temp "
                      f"name: {work}.\n\n", unchanged(x) + summary(done))], 1, new,
                    work_if_undeleted=("work file", NEW[x], "whole"))
    if role == "rename to file":
        message = (f"\n\nERROR: << {text} >> while re-naming work file: {work} to original file name: "
                   f"{x}.\n\n")
        if restore_error is None:
            # Moved back: the run goes on, the work file stays.
            return Stop([(head + ann + message, unchanged(x) + rest_of_run)], 1, new | set(later),
                        ("work file", NEW[x], "whole"))
        # The old contents are left only under the backup name, which the
        # output must tell.
        restore = (f"\n\nERROR: << {TEXT[restore_error]} >> restoring saved original file: {x}.\n\n"
                   f"\nThe original contents of {x} are kept as {work}.\n")
        return Stop([(head + ann + message + restore, summary(done))], 1, new,
                    stays=("backup", OLD[x], "whole"), work_if_undeleted=("work file", NEW[x], "whole"),
                    missing={x})
    if role == "delete backup":
        return Stop([(head + ann + f"\n\nERROR: << {text} >> deleting original backup file: {work}.\n\n",
                      summary(done))], 1, new | {x}, ("backup", OLD[x], "whole"))
    if role == "delete work file":
        return Stop([(head + f"\n\nERROR: << {text} >> deleting work file: {work}.\n\n", rest_of_run)], 1,
                    new | set(later), ("work file", b"", "whole"))
    raise AssertionError(role)


class FaultSoak:
    def __init__(self, runner, rng):
        self.runner = runner
        self.rng = rng
        self.counts = collections.Counter()
        self.stops = collections.Counter()

    def calls_in_a_clean_run(self):
        self.runner.lay_out()
        status, out, lines = self.runner.run(announce_rules())
        if status != 0 or out != clean_output():
            raise Broken(f"the announced run without a fault ended {status} with {out!r}")
        calls = roles_of(lines)
        # The number of each read among the reads of its file, and of the
        # deletions before each call (a stop's deletion of the work file is
        # the next one).
        reads = collections.Counter()
        unlinks = 0
        for call in calls:
            if call.role == "read":
                reads[call.file] += 1
            call.n_in_file = reads[call.file]
            call.unlinks_before = unlinks
            if call.func == "unlink":
                unlinks += 1
        by_func = collections.defaultdict(list)
        for call in calls:
            by_func[call.func].append(call)
        return by_func

    def one_run(self, by_func):
        func = self.rng.choice(sorted(by_func))
        call = self.rng.choice(by_func[func])
        error = self.rng.choice(FITTING[func])
        rules = [f"{func}:{call.n}:announce", f"{func}:{call.n}:{error}"]
        stop = expected_stop(call, error)
        restore_error = delete_error = None
        # Now and then more faults: the move back after a failed rename of
        # the work file, and the deletion of the work file within the stop.
        if call.role == "rename to file" and self.rng.random() < 0.5:
            restore_error = self.rng.choice(FITTING["renameat2"])
            rules.append(f"renameat2:{call.n + 1}:{restore_error}")
            stop = expected_stop(call, error, restore_error)
        if stop.deletes_work_file and self.rng.random() < 0.3:
            delete_error = self.rng.choice(FITTING["unlink"])
            rules.append(f"unlink:{call.unlinks_before + 1}:{delete_error}")
        self.runner.lay_out()
        status, out, lines = self.runner.run(";".join(rules))
        found = read_directory(self.runner.dir)
        context = f"{call} failing with {error}"
        if restore_error:
            context += f", the move back with {restore_error}"
        if delete_error:
            context += f", the deletion of the work file with {delete_error}"
        try:
            self.check(call, stop, delete_error, status, out, lines, found)
        except Broken as broken:
            raise Broken(f"{context}: {broken}\n--- output:\n{out}") from None
        self.counts[f"{func} failed"] += 1
        if restore_error:
            self.counts["runs where the move back failed too"] += 1
        if delete_error:
            self.counts["runs where the stop could not delete the work file"] += 1

    def check(self, call, stop, delete_error, status, out, lines, found):
        if len(lines) != 1:
            raise Broken(f"the fault hit {len(lines)} calls")
        func, n, name = parse_announcement(lines[0])
        if (name in OLD) != (call.name in OLD) or bool(TEMP_NAME.fullmatch(name)) != bool(
                TEMP_NAME.fullmatch(call.name)):
            raise Broken(f"the fault hit {name}, not a call like {call.name}")
        outputs = stop.texts(delete_error)
        text = shown(out)
        if text not in outputs:
            raise Broken("the output is none that this stop allows; allowed:\n"
                         + "\n--- or:\n".join(outputs))
        if status != stop.status:
            raise Broken(f"exit status {status}, not {stop.status}")
        check_names(found)
        new = check_whole_files(found, allow_missing=stop.missing)
        if new != stop.new:
            raise Broken(f"new contents in {sorted(new)}, not {sorted(stop.new)}")
        missing = {name for name in ORDER if name not in found}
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
            self.counts[f"runs leaving a {match[0]} that the stop keeps"] += 1
        self.stops[self.stop_seen(text)] += 1
        if stop.status == 1:
            self.counts["faults reported"] += 1
        else:
            self.counts["faults without effect (ignored as they must be)"] += 1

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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tvx", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--interrupts", type=int, default=50)
    parser.add_argument("--faults", type=int, default=50)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None, help="where the runs' directory is made (default: a temporary one)")
    parser.add_argument("--keep", action="store_true", help="keep the directory of the failing run")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    print(f"soak seed {seed}: {args.interrupts} interrupted runs, {args.faults} faulted runs", flush=True)
    rng = random.Random(seed)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    root = tempfile.mkdtemp(prefix="tvx-soak-", dir=args.work)
    runner = Runner(os.path.abspath(args.tvx), os.path.abspath(args.shim), root)
    failed = False
    interrupts = InterruptSoak(runner, rng)
    faults = FaultSoak(runner, rng)
    try:
        calls = interrupts.calls_in_a_clean_run()
        print(f"a clean run passes {calls[0]} gated calls, {len(calls[1])} of them in commits", flush=True)
        for i in range(args.interrupts):
            try:
                interrupts.one_run(calls)
            except Broken as broken:
                raise Broken(f"interrupted run {i + 1}: {broken}") from None
        by_func = faults.calls_in_a_clean_run()
        print(f"a clean run makes {sum(len(v) for v in by_func.values())} calls that can fail", flush=True)
        for i in range(args.faults):
            try:
                faults.one_run(by_func)
            except Broken as broken:
                raise Broken(f"faulted run {i + 1}: {broken}") from None
    except Broken as broken:
        failed = True
        print(f"FAILED (seed {seed}): {broken}", flush=True)
        if args.keep:
            print(f"the directory is kept in {runner.dir}")
    print_counts("interrupted runs, by signal, and what they left:", interrupts.counts)
    print_counts("faulted runs, by failing call, and what they left:", faults.counts)
    print_counts("stops seen in faulted runs:", faults.stops)
    print(f"files lost or corrupted: {'see above' if failed else 0}")
    if not (failed and args.keep):
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
