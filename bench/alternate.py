#!/usr/bin/env python3
"""Times several builds of tvx on one large-file case of bench/run, many
times over, taking turns, and records beside each run what the kernel did
for it: a tool for telling a build's own speed from a mode that comes and
goes with the machine's state.

    bench/alternate.py --data DIR [--case rare] [--runs 30] [--limit]
                       [--pause SECONDS] [--fill MIB] [--sample]
                       [--perf EVENTS] LABEL=TVX [LABEL=TVX ...]

Each round runs every build once, the order turned by one each round so
that no build always follows the same one; with --limit, `cp + sync + mv`
of the same file takes a turn too. Before each run the file is restored
from its pristine copy and synced, outside the time; --pause then waits
before the run.

For each run it prints the wall time; the child's user and system time,
page faults and context switches (voluntary ones are waits: for the disk,
for writeback, for a lock); the changes of chosen /proc/vmstat counters;
the dirty and writeback memory and the free blocks of 512 KiB to 4 MiB at
its start (a write of N bytes puts its bytes into page-cache folios of up
to N bytes, cut from those blocks); and the machine's load while it
lasted: its busy CPUs, the time the host took from them (steal) and the
time tasks stalled for a CPU and for the disk. --sample also records the
highest Dirty and Writeback of /proc/meminfo during the run, every 5 ms.
--perf runs each build under `perf stat -e EVENTS` (tracepoints such as
writeback:balance_dirty_pages, counted for the child and its threads) and
adds their counts; perf's own start then counts in the wall time.

On a virtual machine that hands free memory back to its host (free page
reporting, in blocks of 2 MiB and more), memory taken from such blocks
faults on every page when the kernel clears it for the page cache, and a
build whose writes make large folios can slow down several times over
while the others do not. --fill MIB writes a file of that many MiB in
pieces of 1 MiB before the rounds and keeps it in the page cache until the
end: it takes the free 1 MiB blocks, as other programs' memory does at
times, so that such a mode can be brought about at will.

At the end, per build: the median and spread, the median and range of its
ratio to the first build and to `cp + sync + mv` in the same rounds, and
the runs slower than 1.5 times the fastest build's median, with each
counter's median over those slow runs beside its median over the others.

DIR must be on the filesystem the figures are meant for (not tmpfs); the
data (256 MiB; 1 GiB for `big`, 64 MiB for `worst`) are made there once
and kept.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the data of bench/run)

CASES = {  # key: pristine file, target, replacement
    'rare': ('text-256m.pristine', 'needle', 'thread'),
    'dense': ('text-256m.pristine', 'data', 'info'),
    'none': ('text-256m.pristine', 'quokka', 'thread'),
    'worst': ('worst.pristine', 'aab', 'X'),
    'big': ('text-1g.pristine', 'data', 'info'),
}
VMSTAT = ['pgfault', 'nr_dirtied', 'nr_written', 'pgalloc_normal', 'pgfree', 'allocstall_normal',
          'pgscan_direct', 'pgscan_kswapd', 'compact_stall', 'thp_fault_alloc', 'workingset_refault_file']
MEMINFO = ['Dirty', 'Writeback']


def make_data(data, key):
    pristine = os.path.join(data, CASES[key][0])
    if os.path.exists(pristine):
        return pristine
    block = compare.make_text_block()
    if key == 'worst':
        compare.put(pristine, ((b'a' * 65534) + b'b\n') * 1024)
    else:
        with open(pristine, 'wb') as f:
            for _ in range(256 if key == 'big' else 64):
                f.write(block)
    os.sync()
    return pristine


def vmstat():
    out = {}
    with open('/proc/vmstat') as f:
        for line in f:
            name, value = line.split()
            out[name] = int(value)
    return out


def machine():
    """The machine's CPU time so far in ms (busy: neither idle nor waiting
    for the disk; steal: taken by the host from this virtual machine) and
    the time some task stalled for a CPU and for the disk (pressure
    stall information), in ms."""
    with open('/proc/stat') as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    tick = 1000 / os.sysconf('SC_CLK_TCK')
    out = {'busy': (sum(fields[:8]) - fields[3] - fields[4]) * tick, 'steal': fields[7] * tick}
    for kind in ('cpu', 'io'):
        try:
            with open(f'/proc/pressure/{kind}') as f:
                out[f'{kind}_stall'] = int(f.readline().rsplit('total=', 1)[1]) / 1000
        except OSError:
            pass
    return out


def free_blocks():
    """The free blocks of 512 KiB, 1 MiB, 2 MiB and 4 MiB of the machine's
    memory (/proc/buddyinfo, all zones): what a large page-cache folio is
    cut from."""
    counts = [0] * 11
    with open('/proc/buddyinfo') as f:
        for line in f:
            for order, n in enumerate(line.split()[4:]):
                counts[order] += int(n)
    return {f'free{1 << (order + 2)}k': counts[order] for order in (7, 8, 9, 10)}


def meminfo():
    out = {}
    with open('/proc/meminfo') as f:
        for line in f:
            name, rest = line.split(':', 1)
            if name in MEMINFO:
                out[name] = int(rest.split()[0])
    return out


class Sampler(threading.Thread):
    """The highest Dirty and Writeback while a run lasts."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stop = threading.Event()
        self.peak = {k: 0 for k in MEMINFO}

    def run(self):
        while not self.stop.is_set():
            for k, v in meminfo().items():
                self.peak[k] = max(self.peak[k], v)
            time.sleep(0.005)


def run_once(argv, record, sample):
    """Runs argv with its output thrown away; fills `record` with the wall
    time, the child's resource use and the counters' changes."""
    before, mem, cpu, blocks = vmstat(), meminfo(), machine(), free_blocks()
    sampler = Sampler() if sample else None
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        if sampler:
            sampler.start()
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        record['ms'] = (time.perf_counter() - start) * 1000
    finally:
        os.close(null)
        if sampler:
            sampler.stop.set()
            sampler.join()
    after, cpu_after = vmstat(), machine()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f'bench/alternate.py: {shlex.join(argv)} exited with {os.waitstatus_to_exitcode(status)}')
    record.update(user=usage.ru_utime * 1000, sys=usage.ru_stime * 1000, minflt=usage.ru_minflt,
                  vcsw=usage.ru_nvcsw, ivcsw=usage.ru_nivcsw)
    for k in VMSTAT:
        record[k] = after.get(k, 0) - before.get(k, 0)
    for k in cpu:
        record[k] = cpu_after[k] - cpu[k]
    # The CPUs busy on average while the run lasted, this run's own included.
    record['busy'] /= record['ms']
    record.update(blocks)
    for k in MEMINFO:
        record[f'{k}0'] = mem[k]
        if sampler:
            record[f'{k}max'] = sampler.peak[k]


def perf_counts(path):
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.strip().split(',')
            if len(fields) > 2 and not line.startswith('#'):
                try:
                    counts[fields[2]] = float(fields[0])
                except ValueError:
                    counts[fields[2]] = 0.0
    return counts


def paired(records, label, other):
    """The ratio of `label`'s time to `other`'s in each round."""
    theirs = {r['round']: r['ms'] for r in records[other]}
    return [r['ms'] / theirs[r['round']] for r in records[label] if r['round'] in theirs]


def summary(records):
    labels = list(records)
    refs = [labels[0]] + (['cp+sync+mv'] if 'cp+sync+mv' in records else [])
    fastest = min(statistics.median(r['ms'] for r in recs) for label, recs in records.items()
                  if label != 'cp+sync+mv')
    print(f'\n== summary (load average {os.getloadavg()[0]:.1f} at the end)')
    print('| build | median ms | min–max | ' + ' | '.join(f'÷ {ref} (per round)' for ref in refs)
          + ' | slow runs |')
    print('|---|---:|---:|' + '---:|' * len(refs) + '---:|')
    for label, recs in records.items():
        ms = [r['ms'] for r in recs]
        cells = []
        for ref in refs:
            own = paired(records, label, ref)
            cells.append(f'{statistics.median(own):.3f} ({min(own):.2f}–{max(own):.2f})')
        slow = sum(1 for x in ms if x > 1.5 * fastest)
        print(f'| {label} | {statistics.median(ms):.0f} | {min(ms):.0f}–{max(ms):.0f} | ' + ' | '.join(cells)
              + f' | {slow} of {len(ms)} |')
    print(f'(slow: over 1.5 × {fastest:.0f} ms, the median of the fastest build)')
    for label, recs in records.items():
        slow = [r for r in recs if r['ms'] > 1.5 * fastest]
        rest = [r for r in recs if r['ms'] <= 1.5 * fastest]
        if not slow or not rest:
            continue
        print(f'\n{label}: medians of its slow runs against its other runs')
        for key in recs[0]:
            if key in ('round', 'at'):
                continue
            print(f'  {key:>28}: {statistics.median(r[key] for r in slow):12.1f}'
                  f' {statistics.median(r[key] for r in rest):12.1f}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--data', required=True)
    parser.add_argument('--case', default='rare', choices=sorted(CASES))
    parser.add_argument('--runs', type=int, default=30, help='rounds')
    parser.add_argument('--limit', action='store_true', help='cp + sync + mv takes a turn too')
    parser.add_argument('--perf', default='', help='perf stat events, separated by commas')
    parser.add_argument('--sample', action='store_true', help='peak Dirty and Writeback during each run')
    parser.add_argument('--pause', type=float, default=0, metavar='SECONDS',
                        help='wait this long after each restore, before the run')
    parser.add_argument('--fill', type=int, default=0, metavar='MIB',
                        help='a file of MIB MiB, written in pieces of 1 MiB, kept in the page cache meanwhile')
    parser.add_argument('builds', nargs='+', metavar='LABEL=TVX')
    args = parser.parse_args()

    data = os.path.abspath(args.data)
    os.makedirs(data, exist_ok=True)
    pristine = make_data(data, args.case)
    _, target, replacement = CASES[args.case]
    work, copy = os.path.join(data, 'work'), os.path.join(data, 'work.copy')
    perf_out = os.path.join(data, 'perf.csv')
    commands = []
    for build in args.builds:
        label, _, path = build.partition('=')
        if not label or not path:
            sys.exit(f'bench/alternate.py: a build is LABEL=TVX, not {build!r}')
        argv = [os.path.abspath(path), target, replacement, work]
        if args.perf:
            argv = ['perf', 'stat', '-x,', '-e', args.perf, '-o', perf_out, '--'] + argv
        commands.append((label, argv))
    if args.limit:
        q = shlex.quote
        commands.append(('cp+sync+mv', ['/bin/sh', '-c', f'cp --reflink=never {q(work)} {q(copy)} &&'
                                                         f' sync -d {q(copy)} && mv {q(copy)} {q(work)}']))

    fill = os.path.join(data, 'fill')
    if args.fill:
        with open(fill, 'wb') as f:
            piece = bytes(1 << 20)
            for _ in range(args.fill):
                f.write(piece)
        os.sync()
    records = {label: [] for label, _ in commands}
    print(f'== {args.case}: {args.runs} rounds of {", ".join(records)}; load average {os.getloadavg()[0]:.1f}',
          flush=True)
    for number in range(args.runs):
        turn = number % len(commands)
        for label, argv in commands[turn:] + commands[:turn]:
            subprocess.run(['rm', '-f', work, copy], check=True)
            subprocess.run(['cp', '--reflink=never', pristine, work], check=True)
            os.sync()
            time.sleep(args.pause)
            record = {'round': number + 1, 'at': time.strftime('%H:%M:%S')}
            run_once(argv, record, args.sample)
            if args.perf and label != 'cp+sync+mv':
                record.update(perf_counts(perf_out))
            records[label].append(record)
            shown = ' '.join(f'{k}={v:.1f}' if k == 'busy' else f'{k}={v:.0f}' if isinstance(v, float)
                             else f'{k}={v}' for k, v in record.items() if k != 'round')
            print(f'{label:>10} r{number + 1:<3} {shown}', flush=True)

    if args.fill:
        os.remove(fill)
    summary(records)


if __name__ == '__main__':
    main()
