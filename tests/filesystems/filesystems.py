#!/usr/bin/env python3
"""tvx on real filesystems: each filesystem of one table is made afresh
on a loop device (or mounted as tmpfs, overlayfs, FUSE or a read-only
bind mount) for each check of a second table, and tvx runs there: the
basic rewrite, the attributes it must keep, a disk that really runs full,
what the update check must refuse and let through, kills at every call,
a simulated power loss, and the faults of the commit that each
filesystem can show.

Everything runs in a mount and process namespace of its own, so that
every mount is undone and every loop device (mounted with autoclear)
detached however the run ends, a kill of the harness included: the
namespace goes with its last process.

A check listed in KNOWN_FAULTS shows a fault that is not fixed yet: its
failure is printed as "known fault, issue item N" and does not fail the
run; once it passes, the run fails until the entry is removed, so that
the table never hides a fixed fault.

Usage: filesystems.py --tvx PATH --shim PATH [--work DIR] [--only NAME...]
                      [--checks NAME...] [--power-losses N] [--seed N]
                      [--commit-paths | --kill-rate N]
--power-losses sets the moments of the power-loss check (3 in the
registered test; the long form takes more). --commit-paths prints each
filesystem's calls of a one-file run instead, --kill-rate how many of N
SIGKILLs at random times of a tree run leave a copy under a drawn name.
Exits 0 when every check passed, was skipped or failed as a known fault;
1 on any other failure; 77 when the machine refuses the whole harness
(not root, no namespaces), with the reason.
"""

import argparse
import contextlib
import dataclasses
import errno
import fcntl
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
NOBODY = 65534
NOGROUP = 65534

TEMP_NAME = re.compile(r"TVX[A-Z0-9]{5}\.TMP")
SHOWN_TEMP = "TVX#####.TMP"

# Faults that the program still shows, by check, with the issue item
# whose fix removes the entry, and the filesystems where they show
# (None: every one the check runs on).
KNOWN_FAULTS = {
}


class Skip(Exception):
    """The check does not apply here, or the machine refuses what it needs."""


class Fault(Exception):
    """tvx broke a promise: what was seen."""


# ---- the filesystems --------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Filesystem:
    name: str
    kind: str                       # loop, tmpfs, overlay, fuse, ro-bind
    mkfs: tuple = ()                # loop: the command that makes the image
    size: str = "48M"
    options: str = ""               # mount options
    tools: tuple = ()               # (program, Debian package) it needs
    whole_seconds: bool = False     # time stamps without a sub-second part
    shutdown: bool = False          # takes FS_IOC_SHUTDOWN
    xattr_blocks: bool = False      # large attributes need a block of their own
    noacl: bool = False             # mounted without ACLs, holding one made with them


E2FS = (("mkfs.ext4", "e2fsprogs"),)
EXT4 = ("mkfs.ext4", "-q", "-F", "-m", "0", "-b", "4096")
FILESYSTEMS = [
    Filesystem("ext4", "loop", EXT4, tools=E2FS, shutdown=True, xattr_blocks=True),
    Filesystem("ext4-data-journal", "loop", EXT4, tools=E2FS, options="data=journal", shutdown=True, xattr_blocks=True),
    Filesystem("ext4-128-byte-inodes", "loop", EXT4 + ("-I", "128"), tools=E2FS, whole_seconds=True, shutdown=True,
               xattr_blocks=True),
    # ext2 keeps whole seconds on disk only: a cached inode has the
    # nanoseconds.
    Filesystem("ext2", "loop", ("mkfs.ext2", "-q", "-F", "-m", "0", "-b", "4096"), tools=E2FS, xattr_blocks=True),
    # mkfs.xfs makes nothing smaller than 300 MiB; the image is sparse.
    Filesystem("xfs", "loop", ("mkfs.xfs", "-q", "-f"), size="300M", tools=(("mkfs.xfs", "xfsprogs"),),
               shutdown=True),
    Filesystem("btrfs", "loop", ("mkfs.btrfs", "-q", "-f"), size="128M", tools=(("mkfs.btrfs", "btrfs-progs"),),
               shutdown=True),
    Filesystem("btrfs-noacl", "loop", ("mkfs.btrfs", "-q", "-f"), size="128M", options="noacl",
               tools=(("mkfs.btrfs", "btrfs-progs"),), noacl=True),
    Filesystem("tmpfs", "tmpfs"),
    Filesystem("overlayfs", "overlay"),
    # bindfs refuses RENAME_EXCHANGE, RENAME_NOREPLACE and O_TMPFILE.
    Filesystem("fuse-bindfs", "fuse", tools=(("bindfs", "bindfs"), ("fusermount3", "fuse3"))),
    Filesystem("read-only-bind", "ro-bind"),
]


def run_quietly(*command, check=True):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if check and done.returncode != 0:
        raise Skip(f"{' '.join(command)}: {done.stderr.decode(errors='replace').strip() or done.returncode}")
    return done


def unmount(path):
    if run_quietly("umount", path, check=False).returncode != 0:
        # Busy with a process the check left: it must not outlive the run.
        run_quietly("umount", "-l", path, check=False)


def is_mounted(path):
    with open("/proc/self/mountinfo") as info:
        return any(line.split()[4] == path for line in info)


class Mount:
    """One filesystem made afresh for one check. The check writes its files
    under `seed`, calls ready() for the directory where tvx runs, and
    reads the outcome back there (for overlayfs, `seed` is in the lower
    layer, which must stay as it was)."""

    def __init__(self, fs, images, mounts, stack):
        self.fs = fs
        self.stack = stack
        self.point = tempfile.mkdtemp(prefix=f"{fs.name}-", dir=mounts)
        self.backing = None   # the filesystem under overlayfs, FUSE and the bind mount
        self.image = None
        self.process = None
        kind = fs.kind
        if kind == "loop":
            self.image = os.path.join(images, os.path.basename(self.point) + ".img")
            self.stack.callback(lambda: os.path.exists(self.image) and os.unlink(self.image))
            with open(self.image, "wb") as image:
                image.truncate(parse_size(fs.size))
            run_quietly(*fs.mkfs, self.image)
            # A noacl filesystem gets its ACLs while mounted with them.
            self.mount_image(re.sub(r"\bnoacl\b", "acl", fs.options))
            self.seed = self.root = os.path.join(self.point, "run")
        elif kind == "tmpfs":
            self.mount_tmpfs(self.point)
            self.seed = self.root = os.path.join(self.point, "run")
        else:
            self.backing = tempfile.mkdtemp(prefix=f"{fs.name}-backing-", dir=mounts)
            self.mount_tmpfs(self.backing)
            if kind == "overlay":
                for layer in ("lower", "upper", "work"):
                    os.mkdir(os.path.join(self.backing, layer))
                self.seed = os.path.join(self.backing, "lower", "run")
            elif kind == "fuse":
                # Through the mount itself, so that its caches know every
                # file.
                self.start_bindfs()
                self.seed = os.path.join(self.point, "run")
            else:
                self.seed = os.path.join(self.backing, "run")
            self.root = os.path.join(self.point, "run")
        os.mkdir(self.seed)

    def mount_tmpfs(self, path):
        run_quietly("mount", "-t", "tmpfs", "-o", "size=48m,mode=0755", "tvx-fs", path)
        self.stack.callback(unmount, path)

    def mount_image(self, options):
        run_quietly("mount", "-o", ",".join(o for o in ("loop", options) if o), self.image, self.point)
        self.stack.callback(lambda: is_mounted(self.point) and unmount(self.point))

    def start_bindfs(self):
        self.process = subprocess.Popen(["bindfs", "-f", self.backing, self.point], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.stack.callback(self.stop_bindfs)
        for _ in range(200):
            if is_mounted(self.point):
                return
            if self.process.poll() is not None:
                raise Skip(f"bindfs: {self.process.stderr.read().decode(errors='replace').strip()}")
            # A daemon that mounts: the mount table is looked at again.
            signal.sigtimedwait([signal.SIGCHLD], 0.05)
        raise Skip("bindfs did not mount")

    def stop_bindfs(self):
        if is_mounted(self.point):
            run_quietly("fusermount3", "-u", self.point, check=False)
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        if is_mounted(self.point):
            unmount(self.point)

    def ready(self):
        """Mounts what must be mounted once the files are there; returns
        the directory where tvx runs."""
        kind = self.fs.kind
        if kind == "overlay" and not is_mounted(self.point):
            b = self.backing
            run_quietly("mount", "-t", "overlay", "tvx-overlay", "-o",
                        f"lowerdir={b}/lower,upperdir={b}/upper,workdir={b}/work", self.point)
            self.stack.callback(unmount, self.point)
        elif kind == "ro-bind" and not is_mounted(self.point):
            run_quietly("mount", "--bind", self.backing, self.point)
            self.stack.callback(unmount, self.point)
            run_quietly("mount", "-o", "remount,bind,ro", self.point)
        elif self.fs.noacl and "noacl" not in mount_options(self.point):
            run_quietly("mount", "-o", "remount,noacl", self.point)
        return self.root

    def remount_with_acls(self):
        run_quietly("mount", "-o", "remount,acl", self.point)

    def space_root(self):
        """Where the space that a rewrite takes comes from."""
        if self.fs.kind == "overlay":
            return os.path.join(self.backing, "upper")
        return self.backing if self.fs.kind == "fuse" else self.point

    def fill(self, leave):
        """Takes the free space of the filesystem but `leave` bytes (about:
        whole blocks)."""
        where = os.path.join(self.space_root(), "filler")
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, "big"), "wb") as filler:
            # In pieces: what a filesystem says is free is not always what
            # it can give one file.
            size, most = 0, 8 << 20
            while True:
                st = os.statvfs(where)
                piece = min(st.f_bavail * st.f_frsize - leave, most)
                if piece < 65536:
                    break
                try:
                    os.posix_fallocate(filler.fileno(), size, piece)
                except OSError as e:
                    if e.errno == errno.ENOSPC:
                        most = piece // 2
                        continue
                    if e.errno not in (errno.EOPNOTSUPP, errno.EINVAL):
                        raise
                    filler.seek(size)
                    write_zeros(filler, piece)
                    filler.flush()
                size += piece
                os.fsync(filler.fileno())
        os.sync()

    def fill_but_one_block(self):
        """Takes every free block, then gives one back."""
        self.fill(256 << 10)
        where = os.path.join(self.space_root(), "filler")
        pieces = 0
        while True:
            try:
                with open(os.path.join(where, f"p{pieces}"), "wb") as piece:
                    piece.write(b"\0" * 4096)
                    os.fsync(piece.fileno())
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                os.unlink(os.path.join(where, f"p{pieces}"))
                break
            pieces += 1
        if pieces == 0:
            raise Skip("the filesystem ran full before one block could be taken")
        os.unlink(os.path.join(where, f"p{pieces - 1}"))
        os.sync()

    def cycle(self):
        """Unmounts and mounts the image again, as after a restart."""
        unmount(self.point)
        self.mount_image(self.fs.options)

    def shutdown(self):
        """A power loss: the filesystem stops at once, its log unwritten."""
        fd = os.open(self.point, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.ioctl(fd, FS_IOC_SHUTDOWN, struct.pack("I", FS_SHUTDOWN_FLAGS_NOLOGFLUSH))
        finally:
            os.close(fd)


FS_IOC_SHUTDOWN = 0x8004587D
FS_SHUTDOWN_FLAGS_NOLOGFLUSH = 2


def parse_size(text):
    return int(text[:-1]) << {"K": 10, "M": 20, "G": 30}[text[-1]]


def write_zeros(f, size):
    block = b"\0" * (1 << 20)
    try:
        while size > 0:
            size -= f.write(block[:min(size, len(block))])
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise


def mount_options(path):
    with open("/proc/self/mountinfo") as info:
        for line in info:
            fields = line.split()
            if fields[4] == path:
                return fields[5].split(",") + fields[-1].split(",")
    return []


# ---- running tvx ------------------------------------------------------------

class Run:
    def __init__(self, status, out, calls=(), err=b""):
        self.status, self.out, self.calls = status, out, list(calls)
        self.err = err.decode(errors="replace")


def shown(raw):
    return TEMP_NAME.sub(SHOWN_TEMP, raw.decode("latin-1"))


def become_nobody():
    os.setgroups([])
    os.setresgid(NOGROUP, NOGROUP, NOGROUP)
    os.setresuid(NOBODY, NOBODY, NOBODY)


class Tvx:
    # Every call of tvx on a file that the shim knows.
    CALLS = ["open", "read", "write", "pread", "copy_file_range", "fdatasync", "close", "renameat2", "rename",
             "exchange", "link", "unlink", "fchmod", "fchown", "fsetxattr", "fsync", "stat", "opendir"]

    def __init__(self, path, shim):
        self.path, self.shim = path, shim

    def run(self, args, cwd, nobody=False, launcher=()):
        done = subprocess.run(list(launcher) + [self.path] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, preexec_fn=become_nobody if nobody else None)
        return Run(done.returncode, shown(done.stdout), err=done.stderr)

    def run_gated(self, args, cwd, step=None, rules=None):
        """Runs tvx with every file call announced and held at the shim's
        gate. step(index, call, child, out) is called at each call, with
        the output printed so far; it returns False to let it through, or
        True once it has ended the run or dealt with the child itself (the
        gate then opens for good)."""
        if rules is None:
            rules = ";".join(f"{call}:1+:gate" for call in self.CALLS)
        notify_r, notify_w = os.pipe()
        gate_r, gate_w = os.pipe()
        env = dict(os.environ)
        preload = env.get("LD_PRELOAD", "")
        env.update(LD_PRELOAD=f"{preload}:{self.shim}" if preload else self.shim, TVX_SHIM_RULES=rules,
                   TVX_SHIM_NOTIFY_FD=str(notify_w), TVX_SHIM_GATE_FD=str(gate_r), TVX_SHIM_NOTIFY_IDS="1")
        asan = env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        # The shim counts every thread's calls, and a step is named by its
        # place among them: every call on one thread.
        child = subprocess.Popen([self.path, "--jobs=1"] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, pass_fds=(notify_w, gate_r))
        os.close(notify_w)
        os.close(gate_r)
        out = bytearray()
        out_fd = child.stdout.fileno()
        os.set_blocking(out_fd, False)

        def drain():
            # Each message is written before the next call, so every line
            # printed before the call that waits is in the pipe by now.
            while True:
                try:
                    piece = os.read(out_fd, 65536)
                except BlockingIOError:
                    return
                if not piece:
                    return
                out.extend(piece)

        calls = []
        gate_open = False
        with os.fdopen(notify_r, "rb") as notes:
            for raw in notes:
                line = raw.decode(errors="replace").rstrip("\n")
                calls.append(line)
                drain()
                if gate_open:
                    continue
                if step is not None and step(len(calls), line, child, shown(bytes(out))):
                    os.close(gate_w)
                    gate_open = True
                    continue
                try:
                    os.write(gate_w, b"g")
                except BrokenPipeError:
                    pass
        if not gate_open:
            os.close(gate_w)
        os.set_blocking(out_fd, True)
        out.extend(child.stdout.read())
        status = child.wait()
        return Run(status, shown(bytes(out)), calls)


def call_func(line):
    return line.split(" ")[1]


def call_name(line):
    rest = line.split(" ", 5)[5] if line.count(" ") >= 5 else ""
    return os.path.basename(rest.partition("\t")[0])


# ---- the lines tvx prints, spelled out ---------------------------------------

def processing(filespec):
    return f"\nProcessing file pattern < {filespec.upper()} >."


def replacing(target, replacement, name, count=None):
    line = f"\nReplacing << {target} >> with << {replacement} >> in << {name} >>"
    if count is not None:
        line += f" {count} {'TIME' if count == 1 else 'TIMES'}"
    return line


def summary(target, replacement, files, filespec):
    return (f"\n\n<< {target} >> replaced with << {replacement} >> in << {files} >> files\n"
            f"     for file pattern < {filespec.upper()} >.\n")


def unchanged(name):
    return f"\nFILE: {name} was in process but un-modified.\n\n"


def getting_handle(error, name):
    return f"\n\nERROR: << {os.strerror(error)} >> while getting file handle for {name}.\n\n"


def writing_out(error):
    return f"\n\nERROR: << {os.strerror(error)} >> while writing out work file {SHOWN_TEMP}.\n"


def renaming_work_file(error, name):
    return f"\n\nERROR: << {os.strerror(error)} >> while re-naming work file: {SHOWN_TEMP} to original file name: {name}.\n\n"


def stale(error=errno.ESTALE):
    return f"\n\nERROR: << {os.strerror(error)} >> renaming the original file to the backup temp name: {SHOWN_TEMP}.\n\n"


DISK = "\n(Probably out of disk space.)\n"


# ---- files ------------------------------------------------------------------

def write_files(root, files):
    """files: name -> bytes, or a dict with bytes, mode, owner (uid, gid),
    xattrs, flags (chattr letters), and "dir" for a directory."""
    for name, layout in files.items():
        path = os.path.join(root, name)
        if layout == "dir":
            os.makedirs(path, exist_ok=True)
            continue
        layout = layout if isinstance(layout, dict) else {"bytes": layout}
        os.makedirs(os.path.dirname(path), exist_ok=True)
        early = set(layout.get("flags", "")) & set(EARLY_FLAGS)
        with open(path, "wb") as f:
            # No_COW and compression take only on an empty file.
            if early:
                set_flags(f.fileno(), early)
            f.write(layout.get("bytes", b""))
        for key, value in layout.get("xattrs", {}).items():
            os.setxattr(path, key, value)
        if "owner" in layout:
            os.chown(path, *layout["owner"])
        # After the owner, whose change clears the set-ID bits.
        if "mode" in layout:
            os.chmod(path, layout["mode"])
        if layout.get("flags"):
            fd = os.open(path, os.O_RDONLY)
            try:
                set_flags(fd, layout["flags"])
            finally:
                os.close(fd)


def read_tree(root, skip=("lost+found", "filler")):
    """Every entry below root: bytes for a file, "dir" for a directory."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in skip and not os.path.ismount(os.path.join(dirpath, d))]
        for d in dirnames:
            tree[os.path.relpath(os.path.join(dirpath, d), root)] = "dir"
        for name in filenames:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                tree[os.path.relpath(path, root)] = f.read()
    return tree


def describe_tree_difference(found, expected):
    lines = []
    for name in sorted(set(found) | set(expected)):
        if name not in found:
            lines.append(f"{name} is missing")
        elif name not in expected:
            lines.append(f"{name} is left over ({describe(found[name])})")
        elif found[name] != expected[name]:
            lines.append(f"{name} holds {describe(found[name])}, not {describe(expected[name])}")
    return "; ".join(lines)


def describe(data):
    if data == "dir":
        return "a directory"
    return repr(data) if len(data) <= 40 else f"{len(data)} bytes"


def expect_run(run, out, status):
    if run.out != out or run.status != status:
        err = f" (standard error: {run.err.strip()!r})" if run.err.strip() else ""
        raise Fault(f"exit {run.status} with {run.out!r}{err}; expected exit {status} with {out!r}")


def expect_tree(root, expected):
    found = read_tree(root)
    if found != expected:
        raise Fault(describe_tree_difference(found, expected))


def after(files, changed=None):
    """The tree of `files` as bytes, with the bytes of some files changed."""
    tree = {name: ("dir" if layout == "dir" else layout["bytes"] if isinstance(layout, dict) else layout)
            for name, layout in files.items()}
    for name in files:
        for d in parent_dirs(name):
            tree[d] = "dir"
    tree.update(changed or {})
    return tree


def parent_dirs(name):
    parts = name.split("/")[:-1]
    return ["/".join(parts[:i + 1]) for i in range(len(parts))]


# ---- inode flags, ACLs ------------------------------------------------------

FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FLAG_BITS = {"s": 0x1, "u": 0x2, "c": 0x4, "S": 0x8, "i": 0x10, "a": 0x20, "d": 0x40, "A": 0x80,
             "j": 0x4000, "t": 0x8000, "D": 0x10000, "C": 0x800000, "m": 0x400}
EARLY_FLAGS = "Cc"


def get_flags(fd):
    return struct.unpack("i", fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack("i", 0)))[0]


def set_flags(fd, letters):
    flags = get_flags(fd)
    for letter in letters:
        flags |= FLAG_BITS[letter]
    fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", flags))


def flags_of(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        return get_flags(fd)
    finally:
        os.close(fd)


def letters_of(flags, letters):
    return "".join(letter for letter in letters if flags & FLAG_BITS[letter])


ANY = 0xFFFFFFFF


def acl(*entries):
    """A POSIX ACL as the kernel stores it: (tag, permissions, id) each, in
    tag order: 1 user::, 2 user:id, 4 group::, 8 group:id, 16 mask::,
    32 other::."""
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", t, p, i) for t, p, i in entries)


ACCESS_ACL = "system.posix_acl_access"
DEFAULT_ACL = "system.posix_acl_default"
# A named user that may read and write; the mask lets it.
NOBODY_MAY_WRITE = acl((1, 6, ANY), (2, 6, NOBODY), (4, 4, ANY), (16, 6, ANY), (32, 0, ANY))
# The same, but the owner may do nothing: the mode is 0060.
OWNER_MAY_NOT = acl((1, 0, ANY), (2, 6, NOBODY), (4, 4, ANY), (16, 6, ANY), (32, 0, ANY))
# Every new file of the directory gets an access ACL that lets nobody
# read and write it.
NEW_FILES_NOBODY = acl((1, 7, ANY), (2, 7, NOBODY), (4, 5, ANY), (16, 7, ANY), (32, 5, ANY))
# security.capability, revision 2: cap_net_bind_service permitted and
# effective.
CAPABILITY = b"\x01\x00\x00\x02\x00\x04\x00\x00" + b"\0" * 12


def xattrs_of(path):
    return {key: os.getxattr(path, key, follow_symlinks=False) for key in os.listxattr(path, follow_symlinks=False)}


def refused(action, what):
    """Runs action(); a refusal of the filesystem becomes a Skip."""
    try:
        action()
    except OSError as e:
        raise Skip(f"this filesystem takes no {what} ({os.strerror(e.errno)})") from None


# ---- the checks -------------------------------------------------------------

T, R = "needle", "pin"

BASIC = {
    "a.txt": b"no occurrence: neddle, needl",
    "b.txt": b"",
    "c.txt": b"needle\0\xff\r\nneedleneedle needl",
    "sub/d.txt": b"needle below",
}


def check_basic(m, tvx):
    """The rewrite byte for byte, its output and status; a file without an
    occurrence is only read, which a read-only mount allows."""
    write_files(m.seed, BASIC)
    lower = read_tree(m.seed)
    run = tvx.run([T, R, "*.txt"], m.ready())
    if m.fs.kind == "ro-bind":
        expect_run(run, processing("*.txt") + getting_handle(errno.EROFS, "c.txt") + summary(T, R, 0, "*.txt"), 1)
        expect_tree(m.root, after(BASIC))
        return
    expect_run(run, processing("*.txt") + replacing(T, R, "c.txt", 3) + summary(T, R, 1, "*.txt"), 0)
    expect_tree(m.root, after(BASIC, {"c.txt": b"pin\0\xff\r\npinpin needl"}))
    if m.fs.kind == "overlay" and read_tree(m.seed) != lower:
        raise Fault("the lower layer changed: " + describe_tree_difference(read_tree(m.seed), lower))


def writable(m):
    if m.fs.kind == "ro-bind":
        raise Skip("a read-only mount: nothing is written")


def check_owner_group_mode(m, tvx):
    """The owner, the group and the mode exactly, whatever the mode."""
    writable(m)
    modes = [0o644, 0o600, 0o060, 0o020, 0o002, 0o200, 0o604, 0o755, 0o4755, 0o2755, 0o6711, 0o1644]
    files = {f"m{mode:04o}.txt": {"bytes": b"a needle", "mode": mode} for mode in modes}
    files["owned.txt"] = {"bytes": b"a needle", "owner": (1234, 5678), "mode": 0o6750}
    files["group.txt"] = {"bytes": b"a needle", "owner": (0, 4321), "mode": 0o2664}
    write_files(m.seed, files)
    run = tvx.run([T, R, "*.txt"], m.ready())
    names = sorted(files)
    expect_run(run, processing("*.txt") + "".join(replacing(T, R, n, 1) for n in names) +
               summary(T, R, len(names), "*.txt"), 0)
    wrong = []
    for name, layout in files.items():
        st = os.lstat(os.path.join(m.root, name))
        owner = layout.get("owner", (0, 0))
        if (st.st_uid, st.st_gid) != owner or st.st_mode & 0o7777 != layout["mode"]:
            wrong.append(f"{name} is {st.st_uid}:{st.st_gid} {st.st_mode & 0o7777:04o}, "
                         f"not {owner[0]}:{owner[1]} {layout['mode']:04o}")
    if wrong:
        raise Fault("; ".join(wrong))
    expect_tree(m.root, after(files, {n: b"a pin" for n in files}))


def check_acls(m, tvx):
    """A file's access ACL exactly (also one that leaves its owner nothing),
    and none for a file that had none, whatever the directory's default
    ACL gives a new file."""
    writable(m)
    if m.fs.noacl:
        raise Skip("mounted without ACLs: see unreadable-acl")
    files = {"acl.txt": b"a needle", "owner-nothing.txt": b"a needle", "none.txt": b"a needle"}
    write_files(m.seed, files)
    refused(lambda: os.setxattr(os.path.join(m.seed, "acl.txt"), ACCESS_ACL, NOBODY_MAY_WRITE), "ACL")
    os.setxattr(os.path.join(m.seed, "owner-nothing.txt"), ACCESS_ACL, OWNER_MAY_NOT)
    refused(lambda: os.setxattr(m.seed, DEFAULT_ACL, NEW_FILES_NOBODY), "default ACL")
    before = {name: (xattrs_of(os.path.join(m.seed, name)), os.lstat(os.path.join(m.seed, name)).st_mode & 0o7777)
              for name in files}
    run = tvx.run([T, R, "*.txt"], m.ready())
    names = sorted(files)
    expect_run(run, processing("*.txt") + "".join(replacing(T, R, n, 1) for n in names) +
               summary(T, R, 3, "*.txt"), 0)
    wrong = []
    for name in names:
        path = os.path.join(m.root, name)
        now = (xattrs_of(path), os.lstat(path).st_mode & 0o7777)
        if now != before[name]:
            wrong.append(f"{name} has {sorted(now[0])} mode {now[1]:04o}, "
                         f"not {sorted(before[name][0])} mode {before[name][1]:04o}")
            if ACCESS_ACL in now[0] and now[0].get(ACCESS_ACL) != before[name][0].get(ACCESS_ACL):
                wrong[-1] += " (its ACL differs)"
    if wrong:
        raise Fault("; ".join(wrong))
    expect_tree(m.root, after(files, {"acl.txt": b"a pin", "owner-nothing.txt": b"a pin", "none.txt": b"a pin"}))


def check_xattrs(m, tvx):
    """Extended attributes exactly: binary, empty and large values."""
    writable(m)
    files = {"x.txt": b"a needle"}
    write_files(m.seed, files)
    wanted = {"user.tvx.binary": b"\0\xffv", "user.tvx.empty": b"", "user.tvx.large": bytes(range(256)) * 4}
    path = os.path.join(m.seed, "x.txt")
    refused(lambda: [os.setxattr(path, k, v) for k, v in wanted.items()], "user extended attribute")
    before = xattrs_of(path)
    run = tvx.run([T, R, "x.txt"], m.ready())
    expect_run(run, processing("x.txt") + replacing(T, R, "x.txt", 1) + summary(T, R, 1, "x.txt"), 0)
    now = xattrs_of(os.path.join(m.root, "x.txt"))
    if now != before:
        raise Fault(f"x.txt has {sorted(now)}, not {sorted(before)}")
    expect_tree(m.root, after(files, {"x.txt": b"a pin"}))


def check_capability(m, tvx):
    """A file capability, which the kernel clears on a write."""
    writable(m)
    files = {"cap.bin": {"bytes": b"a needle", "mode": 0o755}}
    write_files(m.seed, files)
    refused(lambda: os.setxattr(os.path.join(m.seed, "cap.bin"), "security.capability", CAPABILITY),
            "file capability")
    run = tvx.run([T, R, "cap.bin"], m.ready())
    expect_run(run, processing("cap.bin") + replacing(T, R, "cap.bin", 1) + summary(T, R, 1, "cap.bin"), 0)
    try:
        now = os.getxattr(os.path.join(m.root, "cap.bin"), "security.capability")
    except OSError as e:
        raise Fault(f"cap.bin lost its capability ({os.strerror(e.errno)})") from None
    if now != CAPABILITY:
        raise Fault(f"cap.bin has the capability {now!r}")


def check_inode_flags(m, tvx):
    """The inode flags that lsattr shows, where the filesystem takes them."""
    writable(m)
    taken = ""
    probe = os.path.join(m.seed, "probe")
    for letter in "AdSCc":
        with open(probe, "wb") as f:
            try:
                set_flags(f.fileno(), letter)
                if get_flags(f.fileno()) & FLAG_BITS[letter]:
                    taken += letter
            except OSError:
                pass
        os.unlink(probe)
    if not taken:
        raise Skip("this filesystem takes none of the flags A, d, S, C, c")
    files = {f"{letter}.txt": {"bytes": b"a needle", "flags": letter} for letter in taken}
    # No_COW and compression exclude each other.
    files["all.txt"] = {"bytes": b"a needle", "flags": taken.replace("c", "") if "C" in taken else taken}
    write_files(m.seed, files)
    run = tvx.run([T, R, "*.txt"], m.ready())
    names = sorted(files)
    expect_run(run, processing("*.txt") + "".join(replacing(T, R, n, 1) for n in names) +
               summary(T, R, len(names), "*.txt"), 0)
    wrong = []
    for name, layout in files.items():
        now = letters_of(flags_of(os.path.join(m.root, name)), taken)
        if now != layout["flags"]:
            wrong.append(f"{name} has the flags '{now}', not '{layout['flags']}'")
    if wrong:
        raise Fault("; ".join(wrong) + f" (of the flags '{taken}' that this filesystem takes)")


# The lines of the stops that a write of the work file can meet, with
# the lines after them.
WRITE_STOPS = [
    ("\n\nERROR: << {} >> on regular 'putc' function in main\n", "unchanged disk"),
    ("\n\nERROR: << {} >> on 'putc' function after 'hold string' output in main\n\n", "disk"),
    ("\n\nERROR: << {} >> on 'putc' function \"ungotten\" character\n\n", "disk"),
    ("\n\nERROR: << {} >> in 'put_a_string' routine.\n", "disk unchanged"),
    ("\n\nERROR: << {} >> while writing out work file " + SHOWN_TEMP + ".\n", "unchanged disk"),
]


def check_full_disk(m, tvx):
    """A disk that runs full for real: the file that does not fit keeps its
    old contents, the stop says so, nothing is left behind; the file
    before it is committed first."""
    writable(m)
    big = b"".join(b"%07d needle\n" % i for i in range(200_000))  # 2.8 MB
    files = {"a.txt": b"a needle", "big.txt": big}
    write_files(m.seed, files)
    root = m.ready()
    m.fill(len(big) // 2)
    run = tvx.run([T, R, "*.txt"], root)
    head = processing("*.txt") + replacing(T, R, "a.txt", 1) + replacing(T, R, "big.txt")
    allowed = []
    for line, rest in WRITE_STOPS:
        for error in (errno.ENOSPC, errno.EDQUOT):
            tail = "".join({"unchanged": unchanged("big.txt"), "disk": DISK}[w] for w in rest.split())
            allowed.append(head + line.format(os.strerror(error)) + tail + summary(T, R, 1, "*.txt"))
    if run.out not in allowed or run.status != 1:
        raise Fault(f"exit {run.status} with {run.out!r}; expected exit 1 with one of the write stops, "
                    f"e.g. {allowed[0]!r}")
    expect_tree(root, after(files, {"a.txt": b"a pin"}))


def check_nearly_full_attributes(m, tvx):
    """The new data fits but the attributes no longer do: the file is not
    committed without them."""
    writable(m)
    if not m.fs.xattr_blocks:
        raise Skip("large attributes need no block of their own here, so they do not run out apart from data")
    files = {"f.txt": b"a needle"}
    write_files(m.seed, files)
    path = os.path.join(m.seed, "f.txt")
    # Two values, so that the work file's first one alone matches no
    # block the filesystem could share.
    wanted = {"user.tvx.a": b"a" * 1500, "user.tvx.b": b"b" * 1500}
    refused(lambda: [os.setxattr(path, k, v) for k, v in wanted.items()], "large user extended attribute")
    before = xattrs_of(path)
    root = m.ready()
    m.fill_but_one_block()
    run = tvx.run([T, R, "f.txt"], root)
    expect_run(run, processing("f.txt") + replacing(T, R, "f.txt") + writing_out(errno.ENOSPC) +
               unchanged("f.txt") + DISK + summary(T, R, 0, "f.txt"), 1)
    expect_tree(root, after(files))
    if xattrs_of(os.path.join(root, "f.txt")) != before:
        raise Fault("f.txt lost its attributes")


def check_unreadable_acl(m, tvx):
    """An ACL on disk that a noacl mount cannot read: not committed without
    it."""
    if not m.fs.noacl:
        raise Skip("mounted with ACLs")
    files = {"f.txt": b"a needle"}
    write_files(m.seed, files)
    os.setxattr(os.path.join(m.seed, "f.txt"), ACCESS_ACL, NOBODY_MAY_WRITE)
    root = m.ready()
    run = tvx.run([T, R, "f.txt"], root)
    expect_run(run, processing("f.txt") + replacing(T, R, "f.txt") + writing_out(errno.EOPNOTSUPP) +
               unchanged("f.txt") + summary(T, R, 0, "f.txt"), 1)
    expect_tree(root, after(files))
    m.remount_with_acls()
    if os.getxattr(os.path.join(root, "f.txt"), ACCESS_ACL) != NOBODY_MAY_WRITE:
        raise Fault("f.txt lost its ACL")


def check_update_check(m, tvx):
    """What the update check refuses (stop 2, nothing written) and what it
    lets through: a running program; a file without write bits, an
    immutable or append-only one; as nobody, a file whose owner or group
    the commit could not keep, and in a sticky directory that the caller
    does not own without CAP_FOWNER."""
    writable(m)
    program = shutil.which("sleep")
    with open(program, "rb") as f:
        elf = f.read()
    marker = b"GNU coreutils"
    if marker not in elf:
        raise Skip(f"{program} holds no {marker!r}")
    seed = m.seed
    shutil.copyfile(program, os.path.join(seed, "prog"))
    os.chmod(os.path.join(seed, "prog"), 0o755)
    write_files(seed, {"read-only.txt": {"bytes": b"a needle", "mode": 0o444}})
    for d, mode, owner in (("shared", 0o755, (NOBODY, NOGROUP)), ("sticky", 0o1777, (NOBODY, NOGROUP)),
                           ("tmp", 0o1777, (0, 0))):
        os.mkdir(os.path.join(seed, d))
        os.chown(os.path.join(seed, d), *owner)
        os.chmod(os.path.join(seed, d), mode)
    write_files(seed, {
        "shared/others.txt": {"bytes": b"a needle", "owner": (0, NOGROUP), "mode": 0o664},
        "shared/group.txt": {"bytes": b"a needle", "owner": (NOBODY, 0), "mode": 0o646},
        "shared/own.txt": {"bytes": b"a needle", "owner": (NOBODY, NOGROUP), "mode": 0o644},
        "sticky/theirs.txt": {"bytes": b"a needle", "owner": (NOBODY, NOGROUP), "mode": 0o666},
        "tmp/mine.txt": {"bytes": b"a needle", "owner": (NOBODY, NOGROUP), "mode": 0o600},
    })
    rows = [
        # (filespec, as whom, expected stdout, status, new bytes or None)
        ("read-only.txt", "root", getting_handle(errno.EACCES, "read-only.txt"), 1, None),
        ("shared/others.txt", "nobody", getting_handle(errno.EPERM, "shared/others.txt"), 1, None),
        ("shared/group.txt", "nobody", getting_handle(errno.EPERM, "shared/group.txt"), 1, None),
        ("shared/own.txt", "nobody", replacing(T, R, "shared/own.txt", 1), 0, b"a pin"),
        ("sticky/theirs.txt", "root without CAP_FOWNER", getting_handle(errno.EPERM, "sticky/theirs.txt"), 1,
         None),
        ("tmp/mine.txt", "nobody", replacing(T, R, "tmp/mine.txt", 1), 0, b"a pin"),
    ]
    flag_rows = []
    for name, letter in (("immutable.txt", "i"), ("append-only.txt", "a")):
        write_files(seed, {name: b"a needle"})
        try:
            fd = os.open(os.path.join(seed, name), os.O_RDONLY)
            try:
                set_flags(fd, letter)
            finally:
                os.close(fd)
            flag_rows.append(name)
            rows.append((name, "root", getting_handle(errno.EPERM, name), 1, None))
        except OSError:
            pass
    root = m.ready()
    expected_tree = read_tree(root)
    failures = []
    stack = contextlib.ExitStack()
    with stack:
        for name in flag_rows:
            stack.callback(clear_flags, os.path.join(seed, name))
        running = subprocess.Popen([os.path.join(root, "prog"), "1000"])
        stack.callback(lambda: (running.kill(), running.wait()))
        target, replacement = marker.decode(), "GNU_coreutils"
        run = tvx.run([target, replacement, "prog"], root)
        out = processing("prog") + replacing(target, replacement, "prog", elf.count(marker)) + \
            summary(target, replacement, 1, "prog")
        if run.out != out or run.status != 0:
            failures.append(f"the running program: exit {run.status} with {run.out!r}, not exit 0 with {out!r}")
        else:
            expected_tree["prog"] = elf.replace(marker, replacement.encode())
        for layout, who, middle, status, new in rows:
            if who == "nobody":
                run = tvx.run([T, R, layout], root, nobody=True)
            elif who == "root":
                run = tvx.run([T, R, layout], root)
            else:
                run = tvx.run([T, R, layout], root, launcher=("setpriv", "--bounding-set=-fowner",
                                                            "--inh-caps=-fowner"))
            out = processing(layout) + middle + summary(T, R, 1 if new else 0, layout)
            if run.out != out or run.status != status:
                failures.append(f"{layout} as {who}: exit {run.status} with {run.out!r}, not exit {status} with "
                                f"{out!r}")
            if new is not None:
                expected_tree[layout] = new
    found = read_tree(root)
    if found != expected_tree:
        failures.append(describe_tree_difference(found, expected_tree))
    owners = {"shared/others.txt": (0, NOGROUP), "shared/group.txt": (NOBODY, 0)}
    for name, owner in owners.items():
        st = os.lstat(os.path.join(root, name))
        if (st.st_uid, st.st_gid) != owner:
            failures.append(f"{name} now belongs to {st.st_uid}:{st.st_gid}")
    if failures:
        raise Fault("; ".join(failures))


def clear_flags(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("i", get_flags(fd) & ~(FLAG_BITS["i"] | FLAG_BITS["a"])))
    finally:
        os.close(fd)


def check_swap_refused(m, tvx):
    """A swap that fails for another reason than "unsupported" (EBUSY: the
    file is a bind mount of another file): the file is reported unchanged,
    its work file deleted, and the run goes on."""
    writable(m)
    files = {"a.txt": b"a needle", "b.txt": b"b needle", "c.txt": b"c needle"}
    write_files(m.seed, files)
    root = m.ready()
    elsewhere = tempfile.NamedTemporaryFile(dir=os.path.dirname(m.point), delete=False)
    elsewhere.write(b"b needle")
    elsewhere.close()
    try:
        run_quietly("mount", "--bind", elsewhere.name, os.path.join(root, "b.txt"))
        try:
            run = tvx.run([T, R, "*.txt"], root)
            found = read_tree(root)
        finally:
            unmount(os.path.join(root, "b.txt"))
    finally:
        os.unlink(elsewhere.name)
    expect_run(run, processing("*.txt") + replacing(T, R, "a.txt", 1) + replacing(T, R, "b.txt") +
               renaming_work_file(errno.EBUSY, "b.txt") + unchanged("b.txt") + replacing(T, R, "c.txt", 1) +
               summary(T, R, 2, "*.txt"), 1)
    expected = after(files, {"a.txt": b"a pin", "c.txt": b"c pin"})
    expected.pop("b.txt")  # the mount point is not walked into
    found.pop("b.txt", None)
    if found != expected:
        raise Fault(describe_tree_difference(found, expected))


def check_kills(m, tvx):
    """A SIGKILL at every call of a run: the file's name holds its old or
    its new contents, and nothing else is left but, inside the commit, one
    complete copy (or a partial work file under its drawn name where the
    filesystem refuses a work file without a name)."""
    writable(m)
    old = b"".join(b"line %d needle\n" % i for i in range(2000))
    new = old.replace(T.encode(), R.encode())
    files = {"f.txt": old}
    write_files(m.seed, files)
    root = m.ready()
    clean = tvx.run_gated([T, R, "f.txt"], root)
    if clean.status != 0:
        raise Fault(f"the gated run without a kill ended {clean.status} with {clean.out!r}")
    named_work_file = any(call_func(c) == "open" and TEMP_NAME.fullmatch(call_name(c)) for c in clean.calls)
    broken = []
    for at in range(1, len(clean.calls) + 1):
        reset_tree(root, files)

        def kill(index, call, child, out, at=at):
            if index == at:
                child.kill()
                return True
            return False

        tvx.run_gated([T, R, "f.txt"], root, kill)
        found = read_tree(root)
        name = found.pop("f.txt", None)
        call = clean.calls[at - 1].split(" ", 2)[1]
        if name not in (old, new):
            broken.append(f"killed before call {at} ({call}): f.txt {'is missing' if name is None else 'holds ' + describe(name)}"
                          + (f", beside {sorted(found)}" if found else ""))
            continue
        extra = list(found.values())
        if len(extra) > 1 or extra and extra[0] not in (old, new) and not (named_work_file and new.startswith(extra[0])):
            broken.append(f"killed before call {at} ({call}): left {sorted(found)}")
    if broken:
        raise Fault("; ".join(broken))


def reset_tree(root, files):
    """Lays the check's files out again where tvx runs."""
    for name in os.listdir(root):
        path = os.path.join(root, name)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)
    write_files(root, files)


def check_kill_window(m, tvx):
    """From the link of the work file to the removal of the old contents
    nothing but the two checks and the swap: the one moment with a second
    name is as short as the kernel allows."""
    writable(m)
    write_files(m.seed, {"f.txt": b"a needle"})
    run = tvx.run_gated([T, R, "f.txt"], m.ready())
    funcs = [call_func(c) for c in run.calls]
    if any(call_func(c) == "open" and TEMP_NAME.fullmatch(call_name(c)) for c in run.calls):
        raise Skip("the work file is named from the start here")
    start = funcs.index("link")
    end = len(funcs) - 1 - funcs[::-1].index("unlink")
    window = funcs[start:end + 1]
    if window != ["link", "stat", "exchange", "stat", "unlink"]:
        raise Fault("from the link to the removal: " + ", ".join(window))


def check_racy_timestamps(m, tvx):
    """Another program writes the same number of bytes into the file while
    tvx reads it, in the same second as the file's last change: its bytes
    are never lost."""
    writable(m)
    old, theirs = b"a needle and more", b"their own 17bytes"
    root = m.ready()
    for _ in range(5):
        reset_tree(root, {"f.txt": old})
        path = os.path.join(root, "f.txt")
        before = os.stat(path)
        seen = {}

        def write_theirs(index, call, child, out):
            # The file has been read to its end: tvx holds what it read.
            if call_func(call) == "read" and call_name(call) == "f.txt" and "done" not in seen:
                seen["done"] = True
                with open(path, "r+b") as f:
                    f.write(theirs)
                seen["after"] = os.stat(path)
            return False

        run = tvx.run_gated([T, R, "f.txt"], root, write_theirs, rules="read:2:gate:f.txt")
        if "after" not in seen:
            raise Fault(f"tvx never read f.txt to its end: exit {run.status} with {run.out!r}")
        same_second = seen["after"].st_ctime_ns // 10**9 == before.st_ctime_ns // 10**9
        if m.fs.whole_seconds and not same_second:
            continue  # a new second began in between: try again
        expect_run(run, processing("f.txt") + replacing(T, R, "f.txt") + stale() + unchanged("f.txt") +
                   summary(T, R, 0, "f.txt"), 1)
        expect_tree(root, {"f.txt": theirs})
        return
    raise Skip("five tries each crossed a second")


def check_bind_loop(m, tvx):
    """A bind mount of a directory above, inside the tree: each file is
    found once, and replaced once."""
    writable(m)
    files = {"t/f.txt": b"a", "t/sub": "dir"}
    write_files(m.seed, files)
    root = m.ready()
    run_quietly("mount", "--bind", os.path.join(root, "t"), os.path.join(root, "t/sub"))
    try:
        run = tvx.run(["a", "aa", "t/**/*.txt"], root)
    finally:
        unmount(os.path.join(root, "t/sub"))
    expect_run(run, processing("t/**/*.txt") + replacing("a", "aa", "t/f.txt", 1) +
               summary("a", "aa", 1, "t/**/*.txt"), 0)
    expect_tree(root, {"t": "dir", "t/sub": "dir", "t/f.txt": b"aa"})


# ---- power loss ----------------------------------------------------------------

def power_loss_tree(rng):
    # One file too large to wait for its commit in a group.
    tree = {"b/large.txt": b"needle" + bytes(rng.choice(b"abc \n") for _ in range(4096)) * 1300 + b"needle"}
    for top in "abc":
        for sub in ("", "x/", "y/z/"):
            for i in range(rng.randint(2, 5)):
                size = rng.choice([20, 2000, 70_000, 300_000])
                body = bytes(rng.choice(b"abcdefghij \n") for _ in range(64)) * (size // 64 + 1)
                if rng.random() < 0.8:
                    body = body[:size // 2] + b"needle" + body[size // 2:size] + b"needle"
                tree[f"{top}/{sub}f{i}.txt"] = body
    return tree


def check_power_loss(m, tvx, moments=3, seed=0):
    """A power loss at random moments of a tree run: afterwards every file
    holds its old or its new contents in full, and every file that a count
    line named holds its new contents once the summary after it was
    printed."""
    writable(m)
    if not m.fs.shutdown:
        raise Skip("no FS_IOC_SHUTDOWN here")
    rng = random.Random(seed)
    tree = power_loss_tree(rng)
    new = {name: data.replace(b"needle", b"pin") for name, data in tree.items()}
    specs = ["a/**/*.txt", "b/**/*.txt", "c/**/*.txt"]
    root = m.ready()
    write_files(root, tree)
    os.sync()
    printed_before = []

    def note_printed(index, call, child, out):
        printed_before.append(out)
        return False

    clean = tvx.run_gated([T, R] + specs, root, note_printed)
    if clean.status != 0:
        raise Fault(f"the gated run without a power loss ended {clean.status} with {clean.out!r}")
    # The files wait for their commits in groups, and what they print is
    # held until then: count lines and summaries come late. A third of the
    # moments are drawn among all calls, a third among those after the
    # first count line, a third among those after the first summary.
    after_count = [i for i, out in enumerate(printed_before, 1) if re.search(r" \d+ TIMES?\n", out)]
    after_summary = [i for i, out in enumerate(printed_before, 1) if "replaced with" in out]
    draws = [range(1, len(clean.calls) + 1), after_count or [len(clean.calls)], after_summary or [len(clean.calls)]]
    broken = []
    summed = leftovers = 0
    for moment in range(moments):
        m.cycle()
        reset_tree(root, tree)
        os.sync()
        at = rng.choice(draws[moment % 3])
        printed = {}

        def power_off(index, call, child, out, at=at):
            if index != at:
                return False
            printed["out"] = out
            m.shutdown()
            return True

        tvx.run_gated([T, R] + specs, root, power_off)
        m.cycle()
        found = read_tree(root)
        where = f"power lost before call {at} of {len(clean.calls)}"
        for name in tree:
            if found.get(name) not in (tree[name], new[name]):
                broken.append(f"{where}: {name} holds {describe(found[name]) if name in found else 'nothing'}")
        for spec_out in re.split(r"(?=\nProcessing file pattern)", printed.get("out", "")):
            if "replaced with" not in spec_out:
                continue
            for name in re.findall(r"in << ([^>]*) >> \d+ TIMES?", spec_out):
                summed += 1
                if found.get(name) != new[name]:
                    broken.append(f"{where}: {name} was counted and summed up, but holds its old contents")
        leftovers += sum(1 for name in found if TEMP_NAME.fullmatch(os.path.basename(name)))
    if broken:
        raise Fault("; ".join(broken))
    return (f"{moments} power losses, {summed} files counted and summed up before them, "
            f"{leftovers} copies left under a drawn name")


# ---- the table of checks -----------------------------------------------------

CHECKS = [
    ("basic", check_basic),
    ("owner-group-mode", check_owner_group_mode),
    ("acls", check_acls),
    ("xattrs", check_xattrs),
    ("capability", check_capability),
    ("inode-flags", check_inode_flags),
    ("full-disk", check_full_disk),
    ("nearly-full-attributes", check_nearly_full_attributes),
    ("unreadable-acl", check_unreadable_acl),
    ("update-check", check_update_check),
    ("swap-refused", check_swap_refused),
    ("kills", check_kills),
    ("kill-window", check_kill_window),
    ("racy-timestamps", check_racy_timestamps),
    ("bind-loop", check_bind_loop),
    ("power-loss", check_power_loss),
]


# ---- the commit path of each filesystem --------------------------------------

COMMIT_CALLS = "openat,open,close,linkat,renameat2,renameat,rename,unlinkat,fchown,fchmod,flistxattr,fgetxattr,fsetxattr,fremovexattr,fsync,fdatasync,ioctl,faccessat,faccessat2,copy_file_range"


def commit_path(m, tvx):
    """The calls of a one-file run from the open of the file on."""
    writable(m)
    if not shutil.which("strace"):
        raise Skip("no strace")
    write_files(m.seed, {"f.txt": b"a needle"})
    root = m.ready()
    trace = os.path.join(os.path.dirname(m.point), "trace")
    subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", f"trace={COMMIT_CALLS}", tvx.path, T, R, "f.txt"],
                   cwd=root, stdin=subprocess.DEVNULL, capture_output=True)
    with open(trace) as f:
        lines = [re.sub(r"^\d+\s+", "", line.rstrip()) for line in f]
    os.unlink(trace)
    start = next((i for i, line in enumerate(lines) if '"f.txt"' in line), 0)
    return [TEMP_NAME.sub(SHOWN_TEMP, line) for line in lines[start:]
            if not re.search(r"/dev/|\.so|locale|O_DIRECTORY|^close\([0-2]\)", line)]


# ---- the leftover rate of random kills ------------------------------------------

def kill_rate(m, tvx, kills, rng):
    """A measurement, not a check: SIGKILLs at random times of a tree run
    (by the clock, so that each moment is as likely as its length); how
    many left a copy under a drawn name, and that every file holds its old
    or its new contents."""
    writable(m)
    tree = {f"{d}/f{i}.txt": b"x" * rng.randint(10, 20_000) + b"needle" for d in "abc" for i in range(20)}
    new = {name: data.replace(b"needle", b"pin") for name, data in tree.items()}
    root = m.ready()
    args = [tvx.path, T, R, "**/*.txt"]
    reset_tree(root, tree)
    started = time.monotonic()
    subprocess.run(args, cwd=root, stdout=subprocess.DEVNULL)
    took = time.monotonic() - started
    left = 0
    for _ in range(kills):
        reset_tree(root, tree)
        os.sync()
        child = subprocess.Popen(args, cwd=root, stdout=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, took))
        child.kill()
        child.wait()
        found = read_tree(root)
        for name in tree:
            if found.get(name) not in (tree[name], new[name]):
                raise Fault(f"a kill left {name} holding {describe(found[name]) if name in found else 'nothing'}")
        left += any(TEMP_NAME.fullmatch(os.path.basename(name)) for name in found)
    return f"{left} of {kills} kills left a copy under a drawn name (a clean run takes {took * 1000:.0f} ms)"


# ---- main --------------------------------------------------------------------

def machine_refusal():
    if os.geteuid() != 0:
        return "needs root (it mounts filesystems)"
    for tool in ("unshare", "mount", "umount", "losetup", "setpriv"):
        if not shutil.which(tool):
            return f"no {tool} (util-linux)"
    return None


def enter_namespaces(argv):
    """Runs the harness again as the first process of a mount and process
    namespace of its own: when it ends, however it ends, every process of
    it is killed and every mount undone."""
    # A /proc of the namespace's own: its processes look themselves up
    # there by the ids they have in it (the sanitizers do).
    unshare = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation", "private", "--mount-proc"]
    command = unshare + [sys.executable, os.path.abspath(__file__), "--in-namespaces"] + argv
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print(f"SKIPPED: this machine refuses mount and process namespaces: "
              f"{probe.stderr.decode(errors='replace').strip()}")
        return SKIPPED
    return subprocess.call(command)


# Held for the whole run: each directory that the run makes where another
# run may look (another engineer's, in a namespace of its own, where this
# run's tmpfs does not show and the directory looks empty and stale).
HELD = []


def held_directory(prefix, where=None):
    """A new directory, with a shared lock on it as long as the run lasts."""
    while True:
        path = tempfile.mkdtemp(prefix=prefix, dir=where)
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(fd, fcntl.LOCK_SH)
        # Another run may have taken it for a stale one before the lock.
        with contextlib.suppress(FileNotFoundError):
            if os.stat(path).st_ino == os.fstat(fd).st_ino:
                HELD.append(fd)
                return path
        os.close(fd)


def remove_if_not_held(path):
    """Removes the empty directory of a run that was killed: its lock went
    with it."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        os.rmdir(path)
    except OSError:
        pass
    finally:
        os.close(fd)


def missing_tools(fs):
    for tool, package in fs.tools:
        if not shutil.which(tool):
            return f"no {tool} (Debian package {package})"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tvx", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--work", default=None, help="where the images go (default: a temporary directory)")
    parser.add_argument("--only", nargs="*", default=None, help="these filesystems only")
    parser.add_argument("--checks", nargs="*", default=None, help="these checks only")
    parser.add_argument("--power-losses", type=int, default=3, help="moments of power loss per filesystem")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--commit-paths", action="store_true", help="print each filesystem's commit calls instead")
    parser.add_argument("--kill-rate", type=int, default=0, metavar="N",
                        help="measure instead how many of N random kills of a tree run leave a copy behind")
    parser.add_argument("--in-namespaces", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.in_namespaces:
        refusal = machine_refusal()
        if refusal:
            print(f"SKIPPED: {refusal}")
            return SKIPPED
        return enter_namespaces(sys.argv[1:])
    # The first process of its namespace ignores a signal it does not
    # handle; these end the run through its clean-up.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda s, f: sys.exit(128 + s))
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    tvx = Tvx(os.path.abspath(args.tvx), os.path.abspath(args.shim))
    # The mount points go to a tmpfs of the namespace's own, where nobody
    # can reach them and which vanishes with it; a run that was killed
    # leaves its empty directory, removed here.
    for stale in os.listdir(tempfile.gettempdir()):
        if stale.startswith("tvx-mounts-"):
            remove_if_not_held(os.path.join(tempfile.gettempdir(), stale))
    mounts = held_directory("tvx-mounts-")
    try:
        run_quietly("mount", "-t", "tmpfs", "-o", "mode=0755", "tvx-fs-mounts", mounts)
    except Skip as refusal:
        os.rmdir(mounts)
        print(f"SKIPPED: this machine refuses a tmpfs: {refusal}")
        return SKIPPED
    if args.work:
        os.makedirs(args.work, exist_ok=True)
        # The images of a run that was killed.
        for stale in os.listdir(args.work):
            if stale.startswith("tvx-fs-images-"):
                shutil.rmtree(os.path.join(args.work, stale), ignore_errors=True)
    images = held_directory("tvx-fs-images-", args.work)
    filesystems = [fs for fs in FILESYSTEMS if args.only is None or fs.name in args.only]
    checks = [c for c in CHECKS if args.checks is None or c[0] in args.checks]
    print(f"filesystem checks, seed {seed}", flush=True)
    results = {}
    failed = False
    try:
        if run_quietly("losetup", "-f", check=False).returncode != 0:
            loop_refusal = "this machine has no free loop device"
        else:
            loop_refusal = None
        for fs in filesystems:
            refusal = missing_tools(fs) or (loop_refusal if fs.kind == "loop" else None)
            if args.commit_paths or args.kill_rate:
                if refusal:
                    print(f"== {fs.name}: skipped, {refusal}")
                    continue
                with contextlib.ExitStack() as stack:
                    try:
                        m = Mount(fs, images, mounts, stack)
                        if args.commit_paths:
                            print(f"== {fs.name}\n" + "\n".join(commit_path(m, tvx)), flush=True)
                        else:
                            print(f"== {fs.name}: {kill_rate(m, tvx, args.kill_rate, random.Random(seed))}",
                                  flush=True)
                    except (Skip, Fault) as why:
                        print(f"== {fs.name}: {type(why).__name__.lower()}, {why}")
                continue
            for name, check in checks:
                if refusal:
                    results[fs.name, name] = ("skip", refusal)
                else:
                    results[fs.name, name] = run_check(fs, name, check, images, mounts, tvx, args, seed)
                outcome, detail = results[fs.name, name]
                failed |= outcome in ("FAIL", "FIXED?")
                print(f"{fs.name:22} {name:24} {outcome}" + (f": {detail}" if detail else ""), flush=True)
    finally:
        shutil.rmtree(images, ignore_errors=True)
        unmount(mounts)
        os.rmdir(mounts)
    if args.commit_paths or args.kill_rate:
        return 0
    print_matrix(filesystems, checks, results)
    if results and all(outcome == "skip" for outcome, _ in results.values()):
        return SKIPPED
    return 1 if failed else 0


def run_check(fs, name, check, images, mounts, tvx, args, seed):
    item, where = KNOWN_FAULTS.get(name, (None, None))
    known = item is not None and (where is None or fs.name in where)
    with contextlib.ExitStack() as stack:
        try:
            m = Mount(fs, images, mounts, stack)
            if name == "power-loss":
                detail = check(m, tvx, args.power_losses, seed)
            else:
                detail = check(m, tvx)
        except Skip as skip:
            return "skip", str(skip)
        except Fault as fault:
            if known:
                return "known fault", f"issue item {item}: {fault}"
            return "FAIL", str(fault)
        except Exception as e:  # a broken harness must show, not pass
            return "FAIL", f"the check itself failed: {type(e).__name__}: {e}"
    if known:
        return "FIXED?", f"known fault, issue item {item}, no longer shows: remove it from KNOWN_FAULTS"
    return "pass", detail or ""


def print_matrix(filesystems, checks, results):
    short = {"pass": "pass", "skip": "-", "FAIL": "FAIL", "FIXED?": "FIXED?"}
    print("\nfilesystem by check (-: does not apply or cannot run here; kN: known fault, issue item N):")
    width = max(len(fs.name) for fs in filesystems)
    print(" " * width + " " + "".join(f"{i + 1:>7}" for i in range(len(checks))))
    for fs in filesystems:
        cells = []
        for name, _ in checks:
            outcome, detail = results.get((fs.name, name), ("skip", ""))
            cell = f"k{KNOWN_FAULTS[name][0]}" if outcome == "known fault" else short[outcome]
            cells.append(f"{cell:>7}")
        print(f"{fs.name:{width}} " + "".join(cells))
    for i, (name, _) in enumerate(checks):
        print(f"  {i + 1:>2} {name}")


if __name__ == "__main__":
    sys.exit(main())
