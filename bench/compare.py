#!/usr/bin/env python3
"""Times tvx against the tools a user would pick instead and against the
limits of the same work, on a shared machine whose neighbours are noisy.

bench/run builds tvx and makes the data directory, then calls this with
both. Every case first checks the results against sed -i; then the tools
take turns, round by round (tvx, sed -i, ..., then tvx, sed -i, ... again),
with the data restored and synced before each run, outside the time, so
that a burst of load from elsewhere falls on every tool alike. A case's
figure for a tool is the median of its rounds, with their spread; the
results of every editing tool are checked after every timed run. The
summary is Markdown, ready for the README.
"""

import argparse
import collections
import math
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import sysconfig
import time

MIB = 1 << 20
TOOLS = ['tvx', 'sed -i', 'perl -pi', 'sd', 'cp', 'cp + sync', 'cp + sync + mv', 'rg -F -c']
# The tools that change the files: their results are checked.
EDITORS = ['tvx', 'sed -i', 'perl -pi', 'sd']
# Other builds of tvx timed in the same rounds (--other LABEL=PATH), each
# right after tvx: "tvx LABEL".
OTHERS = []


def say(text=''):
    print(text, flush=True)


def fail(text):
    print(f'bench/run: {text}', file=sys.stderr, flush=True)
    sys.exit(1)


# --- Data ----------------------------------------------------------------

def make_text_block():
    """4 MiB of words from a fixed vocabulary by a fixed generator, in lines
    of at most 72 characters: "data" is about one word in ten, "needle"
    (the rare target) is put in once every MiB, and "quokka" never occurs."""
    vocabulary = '''time person year way day thing man world life hand part child eye
        woman place work week case point government company number group problem fact be have
        do say get make go know take see come think look want give use find tell ask seem feel
        try leave call good new first last long great little own other old right big high
        different small large next early young important few public bad same able to of in for
        on with at by from up about into over after the and a that I it not he as you this but
        his they her she or an will my one all would there their'''.split()
    seed = 12345

    def draw():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) % 2147483648
        return seed >> 8

    lines, length, line = [], 0, ''
    while length < 4 * MIB:
        word = 'data' if draw() % 10 == 0 else vocabulary[draw() % len(vocabulary)]
        if len(line) + len(word) + 1 > 72:
            lines.append(line + '\n')
            length += len(line) + 1
            line = ''
        line += (' ' if line else '') + word
    block = bytearray(''.join(lines)[:4 * MIB], 'ascii')
    for k in range(4):
        at = block.index(b' ', k * MIB + MIB // 2)
        block[at + 1:at + 8] = b'needle '
    return bytes(block)


def put(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def python_files():
    """The .py files of the standard library directory of this python3, as
    paths below it, in byte order. Third-party packages installed inside it
    are not the standard library and stay out."""
    top = sysconfig.get_paths()['stdlib']
    found = []
    for here, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d not in ('site-packages', 'dist-packages'))
        for name in files:
            path = os.path.join(here, name)
            # A name with a wildcard in it would be a pattern to tvx, not the
            # one file that the other tools get.
            if (name.endswith('.py') and not set(name) & set('*?') and os.path.isfile(path)
                    and not os.path.islink(path)):
                found.append(os.path.relpath(path, top))
    return top, sorted(found)


def pick_word(contents, share):
    """The word found in the share of files nearest `share`. Only words whose
    first letter occurs nowhere else in them, as the words of every earlier
    run were: the figures stay comparable from run to run."""
    token = re.compile(rb'[A-Za-z][A-Za-z0-9_]{3,}')
    in_files = collections.Counter()
    for data in contents:
        in_files.update(set(token.findall(data)))
    goal = share * len(contents)
    shortlist = sorted((w for w in in_files if w[1:].find(w[:1]) < 0),
                       key=lambda w: (abs(in_files[w] - goal), w))[:40]
    # The tools match bytes, not words: count where the bytes occur.
    counted = [(sum(1 for data in contents if w in data), w) for w in shortlist]
    files, word = min(counted, key=lambda c: (abs(c[0] - goal), c[1]))
    return word.decode(), files


def generate(data):
    say('== generating data')
    block = make_text_block()
    put(f'{data}/text-1m.pristine', block[:MIB])
    with open(f'{data}/text-256m.pristine', 'wb') as f:
        for _ in range(64):
            f.write(block)
    # 64 MiB of "a" with one "aab" per 64 KiB: a long run of a partial
    # match before each occurrence.
    put(f'{data}/worst.pristine', ((b'a' * 65534) + b'b\n') * 1024)
    # 10,000 files of 8 KiB, cut from the text; one in a hundred has
    # "needle" (where a cut has one already, it becomes "nettle").
    os.mkdir(f'{data}/small.pristine')
    for i in range(10000):
        at = (i * 8192) % (len(block) - 8192)
        piece = bytearray(block[at:at + 8192].replace(b'needle', b'nettle'))
        if i % 100 == 0:
            at = piece.index(b' ', 4000)
            piece[at + 1:at + 8] = b'needle '
        put(f'{data}/small.pristine/f{i:05d}.txt', piece)

    top, files = python_files()
    if not files:
        fail(f'no .py files in the standard library directory {top}')
    contents = []
    for rel in files:
        with open(os.path.join(top, rel), 'rb') as f:
            contents.append(f.read())
    copies = math.ceil(5000 / len(files))
    for copy in range(1, copies + 1):
        for rel, body in zip(files, contents):
            path = f'{data}/tree.pristine/copy{copy}/{rel}'
            os.makedirs(os.path.dirname(path), exist_ok=True)
            put(path, body)
    tree = {
        'python': platform.python_version(), 'top': top, 'files': len(files), 'copies': copies,
        'bytes': copies * sum(len(c) for c in contents),
        'common': pick_word(contents, 0.30), 'rare': pick_word(contents, 0.01),
    }
    say(f'   Python tree: {len(files)} .py files of {top}, {copies} copies side by side:'
        f' {copies * len(files)} files, {tree["bytes"] / MIB:.0f} MiB')
    for key in ('common', 'rare'):
        word, hits = tree[key]
        say(f'   "{word}" occurs in {hits} of {len(files)} files ({100 * hits / len(files):.1f}%)')
    os.sync()
    return tree


# --- Running one command ---------------------------------------------------

class Run:
    def __init__(self, status, seconds, stderr):
        self.status, self.seconds, self.stderr = status, seconds, stderr


def spawn(argv, data, stdout=os.devnull):
    """Runs argv and returns its status and wall time. The descriptors are
    opened before the clock starts."""
    err_path = f'{data}/stderr.txt'
    out = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    err = os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    actions = [(os.POSIX_SPAWN_DUP2, out, 1), (os.POSIX_SPAWN_DUP2, err, 2)]
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, wait_status = os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
    finally:
        os.close(out)
        os.close(err)
    with open(err_path, 'rb') as f:
        stderr = f.read().decode(errors='replace')
    return Run(os.waitstatus_to_exitcode(wait_status), seconds, stderr)


def shell(command, data, stdout=os.devnull):
    return spawn(['/bin/sh', '-c', command], data, stdout)


def quietly(*argv):
    subprocess.run(argv, check=True)


# --- Cases -------------------------------------------------------------------

class Tool:
    def __init__(self, name, command, statuses=(0,)):
        self.name, self.command, self.statuses = name, command, statuses


class Case:
    """One set of data and one target. `work` is what the tools run on,
    restored from `pristine` before each run; `copy` is where the limits put
    their copy. For a directory, `files` are the paths below it."""

    def __init__(self, key, title, pristine, work, target, replacement, tools, files=None):
        self.key, self.title, self.pristine, self.work = key, title, pristine, work
        self.target, self.replacement, self.tools, self.files = target, replacement, tools, files
        self.copy = work + '.copy'
        self.reference = pristine + '.' + key + '.sed'
        # Where the limits copy files into a directory of their own.
        self.copy_is_directory = False

    def paths(self, top=None):
        top = top or self.work
        return [top] if self.files is None else [os.path.join(top, rel) for rel in self.files]

    def paths_without_occurrence(self):
        """Known once the reference is made: the files that sed -i leaves
        as they were."""
        if self.files is None:
            return [self.work] if self.unchanged else []
        return [os.path.join(self.work, rel) for rel in self.unchanged]

    def restore(self):
        quietly('rm', '-rf', self.work, self.copy)
        quietly('cp', '-r', '--reflink=never', self.pristine, self.work)
        if self.copy_is_directory:
            os.mkdir(self.copy)
        os.sync()


def substitution(case):
    return f's/{case.target}/{case.replacement}/g'


def file_case(key, title, pristine, target, replacement, tvx, data, changes):
    q = shlex.quote
    w, c = q(f'{data}/work'), q(f'{data}/work.copy')
    copy = f'cp --reflink=never {w} {c}'
    case = Case(key, title, f'{data}/{pristine}', f'{data}/work', target, replacement, [])
    s, t, r = q(substitution(case)), q(target), q(replacement)
    case.tools = [
        Tool('tvx', f'{q(tvx)} {t} {r} {w}'),
        Tool('sed -i', f'sed -i {s} {w}'),
        Tool('perl -pi', f'perl -pi -e {s} {w}'),
        Tool('sd', f'sd -s {t} {r} {w}'),
        Tool('cp', copy),
        Tool('cp + sync', f'{copy} && sync -d {c}'),
    ] + ([Tool('cp + sync + mv', f'{copy} && sync -d {c} && mv {c} {w}')] if changes else []) + [
        Tool('rg -F -c', f'rg -F -c {t} {w}', (0, 1)),
    ]
    return case


def small_case(tvx, data):
    """10,000 files given to every tool as one shell glob."""
    q = shlex.quote
    w, c = q(f'{data}/work'), q(f'{data}/work.copy')
    files = f'{w}/*.txt'
    case = Case('small', '10,000 files of 8 KiB, 1% changed', f'{data}/small.pristine',
                f'{data}/work', 'needle', 'thread', [],
                sorted(os.listdir(f'{data}/small.pristine')))
    case.copy_is_directory = True
    s = q(substitution(case))
    copy = f'cp --reflink=never -t {c} {files}'
    case.tools = [
        Tool('tvx', f'{q(tvx)} needle thread {files}'),
        Tool('sed -i', f'sed -i {s} {files}'),
        Tool('perl -pi', f'perl -pi -e {s} {files}'),
        Tool('sd', f'sd -s needle thread {files}'),
        Tool('cp', copy),
        Tool('cp + sync', f'{copy} && sync -d {c}/*.txt'),
        Tool('cp + sync + mv', f'{copy} && sync -d {c}/*.txt && mv -f -t {w} {c}/*.txt'),
        Tool('rg -F -c', f'rg -F -c needle {files}', (0, 1)),
    ]
    return case


def tree_case(key, title, target, tvx, data, files):
    """The Python tree: every tool gets the same files from one find, tvx
    each one as a literal filespec."""
    q = shlex.quote
    w, c = q(f'{data}/work'), q(f'{data}/work.copy')
    case = Case(key, title, f'{data}/tree.pristine', f'{data}/work', target, 'REPLACED', [], files)
    s, t = q(substitution(case)), q(target)

    def each(tool):
        return f"find {w} -type f -name '*.py' -exec {tool} {{}} +"

    copy = f'cp -r --reflink=never {w} {c}'
    sync = f'find {c} -type f -exec sync -d {{}} +'
    # One process renames every copy over its file, as mv -t does in the
    # flat case: a process per file would time the forks instead.
    rename = ("perl -e '$top = shift; for (@ARGV) { rename $_, \"$top/$_\" or die \"$_: $!\\n\" }'")
    case.tools = [
        Tool('tvx', each(f'{q(tvx)} {t} REPLACED')),
        Tool('sed -i', each(f'sed -i {s}')),
        Tool('perl -pi', each(f'perl -pi -e {s}')),
        Tool('sd', each(f'sd -s {t} REPLACED')),
        Tool('cp', copy),
        Tool('cp + sync', f'{copy} && {sync}'),
        Tool('cp + sync + mv', f'{copy} && {sync} && cd {c} && find . -type f -exec {rename} {w} {{}} +'),
        Tool('rg -F -c', each(f'rg -F -c {t}'), (0, 1)),
    ]
    return case


# --- Checks ------------------------------------------------------------------

def same_bytes(a, b):
    with open(a, 'rb') as fa, open(b, 'rb') as fb:
        while True:
            x, y = fa.read(MIB), fb.read(MIB)
            if x != y:
                return False
            if not x:
                return True


def stamps(paths):
    """What a file without an occurrence must keep: its inode, size and
    modification and change times."""
    out = {}
    for p in paths:
        st = os.stat(p)
        out[p] = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
    return out


def differing(case):
    """The files of the work data whose bytes are not the reference's."""
    return [p for p, ref in zip(case.paths(), case.paths(case.reference)) if not same_bytes(p, ref)]


def prepare_checks(case, tvx, data):
    """Makes the reference with sed -i, then checks tvx against it once, with
    its output read: the count of occurrences and of changed files."""
    case.restore()
    sed = next(t for t in case.tools if t.name == 'sed -i')
    run = shell(sed.command, data)
    if run.status != 0:
        fail(f'{case.title}: sed -i failed: {run.stderr}')
    quietly('rm', '-rf', case.reference)
    os.rename(case.work, case.reference)
    case.unchanged = [rel for rel, p, ref in zip(case.files or [None], case.paths(case.pristine),
                                                 case.paths(case.reference)) if same_bytes(p, ref)]
    changed = len(case.paths()) - len(case.unchanged)

    case.restore()
    keep = stamps(case.paths_without_occurrence())
    tvx_tool = next(t for t in case.tools if t.name == 'tvx')
    out = f'{data}/tvx-output.txt'
    run = shell(tvx_tool.command, data, stdout=out)
    if run.status != 0:
        fail(f'{case.title}: tvx exited with {run.status}: {run.stderr}')
    with open(out, 'rb') as f:
        counts = [int(m) for m in re.findall(rb' (\d+) TIMES?$', f.read(), re.M)]
    if differing(case):
        fail(f'{case.title}: tvx and sed -i DIFFER')
    moved = [p for p, st in stamps(keep).items() if st != keep[p]]
    if moved:
        fail(f'{case.title}: {len(moved)} files without an occurrence lost their inode or time stamps,'
             f' e.g. {moved[0]}')
    if len(counts) != changed:
        fail(f'{case.title}: tvx reported {len(counts)} changed files, sed -i changed {changed}')
    total = len(case.paths())
    if case.files is None:
        kept = '; the file kept its inode, size, mtime and ctime' if keep else ''
        say(f'   {case.title}: same bytes as sed -i; {sum(counts)} occurrences{kept}')
    else:
        say(f'   {case.title}: same bytes as sed -i; {sum(counts)} occurrences in {changed} of {total}'
            f' files ({100 * changed / total:.1f}%); the {len(keep)} others kept their inode, size,'
            ' mtime and ctime')


# --- Timing ------------------------------------------------------------------

def time_case(case, rounds, warmup, data):
    """Every tool once a round, in the same order, with the data restored and
    synced before each run; the results of the editing tools are checked
    after their runs, outside the time."""
    say(f'== {case.title}: {warmup} warm-up and {rounds - warmup} timed rounds of {len(case.tools)} tools')
    started = time.monotonic()
    case.times = {t.name: [] for t in case.tools}
    for number in range(rounds):
        line = []
        for tool in case.tools:
            case.restore()
            keep = stamps(case.paths_without_occurrence()) if tool.name == 'tvx' else None
            run = shell(tool.command, data)
            if run.status not in tool.statuses:
                fail(f'{case.title}: {tool.name} exited with {run.status}: {run.stderr}\n  {tool.command}')
            if tool.name in EDITORS:
                wrong = differing(case)
                if wrong:
                    fail(f'{case.title}: {tool.name} and sed -i DIFFER in {len(wrong)} files, e.g. {wrong[0]}')
            if keep is not None and any(st != keep[p] for p, st in stamps(keep).items()):
                fail(f'{case.title}: tvx changed the inode or time stamps of a file without an occurrence')
            if number >= warmup:
                case.times[tool.name].append(run.seconds)
            line.append(f'{tool.name} {run.seconds * 1000:.0f}')
        say(f'   round {number + 1}{" (warm-up)" if number < warmup else ""}: ' + ', '.join(line))
    quietly('rm', '-rf', case.work, case.copy)
    say(f'   ({time.monotonic() - started:.0f} s)')


# --- Peak memory ---------------------------------------------------------------

def peak_memory(cases, tvx, data):
    """The peak resident set of each editing tool, run without a shell on the
    1 MiB file, the 256 MiB file and the 30% tree (tvx gets the tree's files
    as one list of literal filespecs, so the list counts in its memory).
    /usr/bin/time measures it: a child that this process started would
    inherit the high-water mark of this process's own memory."""
    say('== peak memory')
    one = Case('1m', '1 MiB file', f'{data}/text-1m.pristine', f'{data}/work', 'needle', 'thread', [])
    big = next(c for c in cases if c.key == 'rare')
    tree = next(c for c in cases if c.key == 'tree30')
    peaks = {}
    for case in (one, big, tree):
        t, r, s = case.target, case.replacement, substitution(case)
        files = case.paths()
        for name, argv in (('tvx', [tvx, t, r]), ('sed -i', ['sed', '-i', s]),
                           ('perl -pi', ['perl', '-pi', '-e', s]), ('sd', ['sd', '-s', t, r])):
            case.restore()
            run = spawn(['/usr/bin/time', '-f', '%M', '-o', f'{data}/peak.txt'] + argv + files, data)
            if run.status != 0:
                fail(f'peak memory, {case.title}: {name} exited with {run.status}: {run.stderr}')
            with open(f'{data}/peak.txt') as f:
                peaks[name, case.key] = int(f.read().split()[-1])
    quietly('rm', '-rf', f'{data}/work')
    return peaks


# --- The summary -------------------------------------------------------------------

TARGETS = [  # case, ratio, numerator, denominator, comparison, limit
    ('rare', 'tvx / (cp + sync + mv)', 'tvx', 'cp + sync + mv', '≤', 1.10),
    ('rare', 'sd / tvx', 'sd', 'tvx', '≥', 4),
    ('dense', 'tvx / (cp + sync + mv)', 'tvx', 'cp + sync + mv', '≤', 1.4),
    ('none', 'tvx / rg -F -c', 'tvx', 'rg -F -c', '≤', 1.3),
    ('small', 'tvx / rg -F -c', 'tvx', 'rg -F -c', '≤', 2.5),
    ('tree30', 'sd / tvx', 'sd', 'tvx', '≥', 1.3),
    ('tree30', 'sed -i / tvx', 'sed -i', 'tvx', '≥', 3),
    ('tree1', 'tvx / rg -F -c', 'tvx', 'rg -F -c', '≤', 2),
    ('tree1', 'sd / tvx', 'sd', 'tvx', '≥', 8),
    ('worst', 'tvx / (cp + sync + mv)', 'tvx', 'cp + sync + mv', '≤', 1.1),
]


def machine(data):
    fstype = subprocess.run(['df', '--output=fstype', data], capture_output=True, text=True).stdout.split()[-1]
    # Of the mount options, discard is the one that shows in the figures: it
    # makes freeing a file's blocks cost more.
    options = ''
    if shutil.which('findmnt'):
        found = subprocess.run(['findmnt', '-n', '-o', 'OPTIONS', '--target', data],
                               capture_output=True, text=True).stdout.strip().split(',')
        options = ' (mounted with discard)' if 'discard' in found else ''
    cpu = ''
    with open('/proc/cpuinfo') as f:
        for line in f:
            if line.startswith('model name'):
                cpu = ', ' + line.split(':', 1)[1].strip()
                break
    with open('/proc/meminfo') as f:
        memory = int(f.readline().split()[1]) / (1 << 20)
    return (f'Linux {platform.release()}, {len(os.sched_getaffinity(0))} CPUs{cpu}, {memory:.0f} GiB'
            f' of memory; the data on {fstype}{options}')


def summary(cases, peaks, tree, rounds, warmup, data, loads):
    runs = rounds - warmup
    by_key = {c.key: c for c in cases}
    tools = [t for t in TOOLS if any(t in c.times for c in cases)]

    def median(case, tool):
        return statistics.median(case.times[tool]) * 1000

    say()
    say('== results, in Markdown')
    say()
    say(f'Measured with `bench/run` on {machine(data)}; load average {loads[0]:.1f} at the start and'
        f' {loads[1]:.1f} at the end. Warm page cache; the tools take turns round by round, the data'
        f' restored and synced before each run, outside the time; {warmup} warm-up round'
        f'{"s" if warmup != 1 else ""}, then the median of {runs} round{"s" if runs != 1 else ""} in ms:')
    say()
    say('| case | ' + ' | '.join(tools) + ' |')
    say('|---|' + '---:|' * len(tools))
    for case in cases:
        say(f'| {case.title} | ' + ' | '.join(f'{median(case, t):.0f}' if t in case.times else '-'
                                            for t in tools) + ' |')
    say()
    say('The spread of the same runs, fastest–slowest in ms:')
    say()
    say('| case | ' + ' | '.join(tools) + ' |')
    say('|---|' + '---:|' * len(tools))
    for case in cases:
        say(f'| {case.title} | ' + ' | '.join(
            f'{min(case.times[t]) * 1000:.0f}–{max(case.times[t]) * 1000:.0f}' if t in case.times else '-'
            for t in tools) + ' |')
    say()
    files, copies = tree['files'], tree['copies']
    (common, common_files), (rare, rare_files) = tree['common'], tree['rare']
    say(f'The Python tree: the {files:,} `.py` files of the standard library of Python {tree["python"]}'
        f' (without its site-packages), {copies} copies side by side: {files * copies:,} files,'
        f' {tree["bytes"] / MIB:.0f} MiB. `{common}` occurs in {100 * common_files / files:.1f}% of'
        f' them, `{rare}` in {100 * rare_files / files:.1f}%. Every tool gets the same files through'
        ' `find -exec ... {} +`, `tvx` each file as a literal filespec. The 10,000 small files are'
        ' one shell glob for every tool. The limits copy every file of a case, and sync and rename'
        ' every copy.')
    say()
    say('The targets, from the same run: the ratio of the medians, and its range over the rounds'
        ' (each round\'s own ratio):')
    say()
    say('| case | ratio | measured | per round | target | met |')
    say('|---|---|---:|---:|---|---|')
    for key, label, a, b, op, limit in TARGETS:
        if key not in by_key:
            continue
        case = by_key[key]
        ratio = median(case, a) / median(case, b)
        own = [x / y for x, y in zip(case.times[a], case.times[b])]
        met = ratio <= limit if op == '≤' else ratio >= limit
        say(f'| {case.title} | {label} | {ratio:.3f} | {min(own):.2f}–{max(own):.2f} | {op} {limit} |'
            f' {"yes" if met else "no"} |')
    if OTHERS:
        say()
        say('The other builds against tvx, from the same rounds: the ratio of the medians, and its range'
            ' over the rounds:')
        say()
        say('| case | ' + ' | '.join(f'tvx {label} / tvx' for label, _ in OTHERS) + ' |')
        say('|---|' + '---:|' * len(OTHERS))
        for case in cases:
            cells = []
            for label, _ in OTHERS:
                name = f'tvx {label}'
                own = [x / y for x, y in zip(case.times[name], case.times['tvx'])]
                cells.append(f'{median(case, name) / median(case, "tvx"):.3f} ({min(own):.2f}–{max(own):.2f})')
            say(f'| {case.title} | ' + ' | '.join(cells) + ' |')
    if peaks is None:
        return
    mine = [peaks['tvx', k] for k in ('1m', 'rare', 'tree30')]
    # Flat as the file grows: the 256 MiB file within 1 MiB of the 1 MiB
    # one. The tree holds more (the files read ahead, and a thread's share
    # of memory for each), bounded whatever the tree: it counts against the
    # 8 MiB alone.
    flat = abs(mine[1] - mine[0]) <= 1024
    met = max(mine) <= 8 * 1024 and flat
    say(f'| peak RSS, 1 MiB and 256 MiB file, and the 30% tree | tvx | '
        + ', '.join(f'{k / 1024:.1f}' for k in mine) + f' MiB | | ≤ 8 MiB, flat | {"yes" if met else "no"} |')
    say()
    say('Peak resident memory in MiB (each tool run once, without a shell; on the tree, with all its'
        ' files as arguments):')
    say()
    say('| tool | 1 MiB file | 256 MiB file | Python tree, 30% |')
    say('|---|---:|---:|---:|')
    for name in ('tvx', 'sed -i', 'perl -pi', 'sd'):
        say(f'| {name} | ' + ' | '.join(f'{peaks[name, k] / 1024:.1f}' for k in ('1m', 'rare', 'tree30')) + ' |')
    say()
    say(f'`tvx` peaks at {mine[0] / 1024:.1f} MiB for a 1 MiB file, {mine[1] / 1024:.1f} MiB for a'
        f' 256 MiB file and {mine[2] / 1024:.1f} MiB for the 30% tree'
        f' (target ≤ 8 MiB, and flat as the file grows, the two files within 1 MiB of each other:'
        f' {"met" if met else "not met"}).')


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tvx', required=True)
    parser.add_argument('--data', required=True)
    parser.add_argument('--runs', type=int, required=True)
    parser.add_argument('--warmup', type=int, required=True)
    parser.add_argument('--other', action='append', default=[], metavar='LABEL=PATH',
                        help='another build of tvx, timed in the same rounds right after tvx')
    parser.add_argument('--cases', default='', help='only these cases, by key, separated by commas')
    args = parser.parse_args()
    for other in args.other:
        label, _, path = other.partition('=')
        if not label or not path:
            fail(f'--other takes LABEL=PATH, not {other!r}')
        OTHERS.append((label, os.path.abspath(path)))
        TOOLS.insert(TOOLS.index('tvx') + len(OTHERS), f'tvx {label}')
        EDITORS.append(f'tvx {label}')
    if args.runs < 1 or args.warmup < 0:
        fail('--runs must be 1 or more')
    tvx, data = os.path.abspath(args.tvx), os.path.abspath(args.data)
    load_start = os.getloadavg()[0]
    started = time.monotonic()

    tree = generate(data)
    tree_files = sorted(os.path.relpath(os.path.join(here, name), f'{data}/tree.pristine')
                        for here, _, names in os.walk(f'{data}/tree.pristine') for name in names)
    cases = [
        file_case('rare', '256 MiB, rare target', 'text-256m.pristine', 'needle', 'thread', tvx, data, True),
        file_case('dense', '256 MiB, target in 10% of words', 'text-256m.pristine', 'data', 'info', tvx,
                  data, True),
        file_case('none', '256 MiB, no occurrence', 'text-256m.pristine', 'quokka', 'thread', tvx, data,
                  False),
        small_case(tvx, data),
        tree_case('tree30', 'Python tree, 30% of files changed', tree['common'][0], tvx, data, tree_files),
        tree_case('tree1', 'Python tree, 1% changed', tree['rare'][0], tvx, data, tree_files),
        file_case('worst', '64 MiB, `aab` over runs of `a`', 'worst.pristine', 'aab', 'X', tvx, data, True),
    ]
    if args.cases:
        wanted = args.cases.split(',')
        unknown = [k for k in wanted if k not in {c.key for c in cases}]
        if unknown:
            fail(f'--cases: no case {", ".join(unknown)} (the cases: {", ".join(c.key for c in cases)})')
        cases = [c for c in cases if c.key in wanted]
    for label, path in OTHERS:
        for case in cases:
            main_tool = next(t for t in case.tools if t.name == 'tvx')
            at = case.tools.index(main_tool)
            command = main_tool.command.replace(shlex.quote(tvx), shlex.quote(path), 1)
            case.tools.insert(at + 1, Tool(f'tvx {label}', command, main_tool.statuses))
    say('== checking results against sed -i')
    for case in cases:
        prepare_checks(case, tvx, data)
    rounds = args.warmup + args.runs
    for case in cases:
        time_case(case, rounds, args.warmup, data)
    keys = {c.key for c in cases}
    peaks = peak_memory(cases, tvx, data) if {'rare', 'tree30'} <= keys else None
    summary(cases, peaks, tree, rounds, args.warmup, data, (load_start, os.getloadavg()[0]))
    say()
    say(f'(the comparison took {(time.monotonic() - started) / 60:.1f} minutes)')


if __name__ == '__main__':
    main()
