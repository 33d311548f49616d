#!/usr/bin/env python3
"""Checks what a user reads and installs: the examples of the README and the
manual, the manual's lint, the installed tree and the Debian package.

Examples are sessions. In README.md a session is a fenced block whose info
string is `console`; in the manual it is an .EX/.EE block whose first line
starts with "$ ". A line that starts with "$ " is a command, the lines after
it are exactly what it prints (trailing line feeds aside). Each session runs
in a new empty directory, its commands one after the other in one bash, with
the tvx under test first on PATH. A command must end with status 0 unless
the next command looks at `$?`.

Exit status 77 means skipped; the reason is printed.
"""

import argparse
import difflib
import gzip
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
STATUS_MARK = "\x1etvx-docs-status "
STATUS_RE = re.compile("\x1etvx-docs-status (\\d+)\x1e")

# Roff escapes a session of the manual may use, and what they stand for.
ROFF_ESCAPES = {"\\e": "\\", "\\-": "-", "\\(aq": "'", "\\&": ""}


class session:
    def __init__(self, where):
        self.where = where  # "file:line" of the first command
        self.steps = []  # [command, [output lines]]

    def lines(self):
        for command, output in self.steps:
            yield "$ " + command
            yield from output


def fail(message):
    print(message)
    sys.exit(1)


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def split_session(where, text_lines):
    s = session(where)
    for line in text_lines:
        if line.startswith("$ "):
            s.steps.append([line[2:], []])
        elif not s.steps:
            fail(f"{where}: a session must start with a '$ ' command line, not {line!r}")
        else:
            s.steps[-1][1].append(line)
    return s


def markdown_sessions(path):
    sessions, block, start = [], None, 0
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if block is None:
            if line.strip() == "```console":
                block, start = [], number + 1
        elif line.strip() == "```":
            sessions.append(split_session(f"{path.name}:{start}", block))
            block = None
        else:
            block.append(line)
    if block is not None:
        fail(f"{path.name}:{start}: console block is never closed")
    return sessions


def unescape_roff(where, line):
    if line.startswith((".", "'")):
        fail(f"{where}: a request inside an example session: {line!r}")
    out, i = [], 0
    while i < len(line):
        if line[i] != "\\":
            out.append(line[i])
            i += 1
            continue
        for escape, meaning in ROFF_ESCAPES.items():
            if line.startswith(escape, i):
                out.append(meaning)
                i += len(escape)
                break
        else:
            fail(f"{where}: escape {line[i:i + 4]!r} is not allowed in an example session "
                 f"(allowed: {' '.join(ROFF_ESCAPES)})")
    return "".join(out)


def roff_sessions(path):
    sessions, block, start = [], None, 0
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if block is None:
            if line.strip() == ".EX":
                block, start = [], number + 1
        elif line.strip() == ".EE":
            if block and block[0][1].startswith("$ "):
                where = f"{path.name}:{start}"
                text = [unescape_roff(f"{path.name}:{n}", raw) for n, raw in block]
                sessions.append(split_session(where, text))
            block = None
        else:
            block.append((number, line))
    if block is not None:
        fail(f"{path.name}:{start}: .EX is never closed by .EE")
    return sessions


def sessions_of(path):
    sessions = roff_sessions(path) if path.suffix == ".1" else markdown_sessions(path)
    if not sessions:
        fail(f"{path.name}: no example session found; the parser or the document is broken")
    return sessions


def run_session(s, tvx_dir):
    script = []
    for command, _ in s.steps:
        script.append(command)
        script.append(f'__docs_status=$?; printf \'{STATUS_MARK}%d\\036\' "$__docs_status"; '
                      '(exit "$__docs_status")')
    env = dict(os.environ)
    env["PATH"] = f"{tvx_dir}{os.pathsep}{env.get('PATH', '')}"
    env["LC_ALL"] = "C"
    with tempfile.TemporaryDirectory(prefix="tvx-docs-") as scratch:
        done = subprocess.run(["bash", "--noprofile", "--norc", "-c", "\n".join(script)],
                              cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    text = done.stdout.decode("utf-8", errors="backslashreplace")
    pieces = STATUS_RE.split(text)
    # pieces: out0, status0, out1, status1, ..., tail
    outputs = pieces[0:-1:2]
    statuses = [int(x) for x in pieces[1::2]]
    return outputs, statuses, pieces[-1]


def check_session(s, tvx_dir):
    outputs, statuses, tail = run_session(s, tvx_dir)
    problems = []
    if len(outputs) != len(s.steps):
        problems.append(f"  the session stopped after {len(outputs)} of {len(s.steps)} commands; "
                        f"last output: {tail!r}")
    for i, (output, status) in enumerate(zip(outputs, statuses)):
        command, expected_lines = s.steps[i]
        expected = "\n".join(expected_lines).rstrip("\n")
        actual = output.rstrip("\n")
        if actual != expected:
            diff = difflib.unified_diff(expected.split("\n"), actual.split("\n"),
                                        "shown", "printed", lineterm="")
            problems.append(f"  $ {command}\n" + "\n".join("    " + d for d in diff))
        status_looked_at = i + 1 < len(s.steps) and "$?" in s.steps[i + 1][0]
        if status != 0 and not status_looked_at:
            problems.append(f"  $ {command}\n    ended with status {status}, "
                            "and no command after it shows $?")
    return problems


def command_examples(args):
    tvx_dir = str(Path(args.tvx).resolve().parent)
    failed = 0
    for document in args.documents:
        path = Path(document)
        for s in sessions_of(path):
            problems = check_session(s, tvx_dir)
            verdict = "FAILED" if problems else "ok"
            print(f"{s.where}: {len(s.steps)} commands: {verdict}")
            for p in problems:
                print(p)
            failed += bool(problems)
    if failed:
        fail(f"{failed} example session(s) do not print what the document shows")


def render_manual(manual):
    groff = shutil.which("groff")
    if groff is None:
        skip("groff is not installed (Debian package groff-base)")
    done = subprocess.run([groff, "-man", "-Tutf8", "-P-c", "-P-b", "-P-u", str(manual)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                          env=dict(os.environ, GROFF_SGR="0"))
    text = done.stdout.decode("utf-8")
    text = re.sub(r".\x08", "", text)  # any overstrike that is left
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    return [line.rstrip() for line in text.split("\n")]


def command_rendered(args):
    """What a reader copies from the formatted page is what the examples ran."""
    manual = Path(args.manual)
    rendered = render_manual(manual)
    at, failed = 0, 0
    for s in sessions_of(manual):
        wanted = [line.rstrip() for line in s.lines()]
        first = wanted[0]
        found = None
        for i in range(at, len(rendered)):
            if rendered[i].strip() != first or not rendered[i].endswith(first):
                continue
            indent = rendered[i][: len(rendered[i]) - len(first)]
            block = rendered[i:i + len(wanted)]
            if block == [indent + w if w else "" for w in wanted]:
                found = i
                break
        if found is None:
            failed += 1
            print(f"{s.where}: the formatted page does not show this session as written:")
            for w in wanted:
                print("    " + w)
        else:
            print(f"{s.where}: shown as written")
            at = found + len(wanted)
    if failed:
        fail(f"{failed} session(s) read differently in the formatted page")


def command_lint(args):
    manual = str(Path(args.manual))
    if args.tool == "groff":
        tool = shutil.which("groff")
        if tool is None:
            skip("groff is not installed (Debian package groff-base)")
        argv = [tool, "-man", "-Tutf8", "-ww", "-z", manual]
    else:
        tool = shutil.which("mandoc")
        if tool is None:
            skip("mandoc is not installed (Debian package mandoc)")
        argv = [tool, "-Tlint", "-Wall", manual]
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    report = done.stdout.decode("utf-8", errors="backslashreplace")
    print("$ " + " ".join(argv[0:1] + argv[1:-1]) + " tvx.1")
    print(report, end="")
    if done.returncode != 0 or report.strip():
        fail(f"{args.tool} reports on the manual (status {done.returncode})")
    print("no report")


def manual_in(man1):
    """The installed manual page (compressed or not) and its text."""
    for name, read in (("tvx.1.gz", lambda p: gzip.decompress(p.read_bytes())),
                       ("tvx.1", lambda p: p.read_bytes())):
        if (man1 / name).is_file():
            return name, read(man1 / name)
    return None, None


HELP_START = b"\nTORVEX v2.0 (for Linux) - "
HELP_USAGE = b"\nUSAGE: tvx <old string> <new string> <filespec(s)>\n"
HELP_END = b'\n Notice that the double backslash allows referencing a "\\" string as a literal.\n'

# A run of the installed binary on a file of its own: what it prints and
# what the file holds afterwards.
INSTALLED_RUN = {
    "args": ["old", "new", "*.TXT"],
    "before": b"old text, old ways\n",
    "after": b"new text, new ways\n",
    "stdout": (b"\nProcessing file pattern < *.TXT >."
               b"\nReplacing << old >> with << new >> in << a.txt >> 2 TIMES"
               b"\n\n<< old >> replaced with << new >> in << 1 >> files"
               b"\n     for file pattern < *.TXT >.\n"),
}


def check_installed_binary(tvx, problems):
    help_run = subprocess.run([str(tvx)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
    if help_run.returncode != 0:
        problems.append(f"the help screen ended with status {help_run.returncode}")
    out = help_run.stdout
    if not out.startswith(HELP_START):
        problems.append(f"the help screen does not start with the banner: {out[:60]!r}")
    if HELP_USAGE not in out:
        problems.append("the help screen has no usage line")
    if not out.endswith(HELP_END):
        problems.append(f"the help screen does not end with its last usage row: {out[-90:]!r}")
    if help_run.stderr:
        problems.append(f"the help screen wrote to standard error: {help_run.stderr!r}")

    with tempfile.TemporaryDirectory(prefix="tvx-docs-run-") as scratch:
        (Path(scratch) / "a.txt").write_bytes(INSTALLED_RUN["before"])
        done = subprocess.run([str(tvx)] + INSTALLED_RUN["args"], cwd=scratch,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
        if done.returncode != 0:
            problems.append(f"a replacing run ended with status {done.returncode}")
        if done.stdout != INSTALLED_RUN["stdout"]:
            problems.append(f"a replacing run printed {done.stdout!r}")
        if (Path(scratch) / "a.txt").read_bytes() != INSTALLED_RUN["after"]:
            problems.append("a replacing run did not change the file")
        if sorted(os.listdir(scratch)) != ["a.txt"]:
            problems.append(f"a replacing run left {sorted(os.listdir(scratch))}")


def tree_files(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*") if not p.is_dir())


def check_tree(root, prefix, source, docs, problems):
    """The files under root/prefix are the binary, the manual, the README and
    the named files of share/doc/tvx."""
    base = Path(root) / prefix
    name, manual = manual_in(base / "share/man/man1")
    expected = sorted(str(Path(prefix) / p) for p in
                      ["bin/tvx", f"share/man/man1/{name or 'tvx.1.gz'}", "share/doc/tvx/README.md"]
                      + [f"share/doc/tvx/{d}" for d in docs])
    found = tree_files(root)
    if found != expected:
        problems.append(f"installed files {found}, expected {expected}")
    tvx = base / "bin/tvx"
    if not tvx.is_file() or not os.stat(tvx).st_mode & stat.S_IXOTH:
        problems.append("bin/tvx is missing or not executable by all")
        return None
    if manual is None:
        problems.append("the manual is not in share/man/man1")
    elif manual != (Path(source) / "doc/tvx.1").read_bytes():
        problems.append(f"share/man/man1/{name} is not doc/tvx.1")
    for doc in ["README.md"] + [d for d in docs if d == "LICENSE"]:
        installed = base / "share/doc/tvx" / doc
        if installed.is_file() and installed.read_bytes() != (Path(source) / doc).read_bytes():
            problems.append(f"share/doc/tvx/{doc} is not the {doc} of the source")
    return tvx


def command_install(args):
    problems = []
    with tempfile.TemporaryDirectory(prefix="tvx-docs-install-") as prefix:
        done = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print(done.stdout.decode("utf-8", errors="backslashreplace"), end="")
        if done.returncode != 0:
            fail(f"cmake --install ended with status {done.returncode}")
        tvx = check_tree(prefix, ".", args.source, ["LICENSE"], problems)
        if tvx is not None:
            check_installed_binary(tvx, problems)
        man = shutil.which("man")
        if man is None:
            print("note: man is not installed; the lookup by man is not checked")
        else:
            where = subprocess.run([man, "-M", str(Path(prefix) / "share/man"), "-w", "tvx"],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            name, _ = manual_in(Path(prefix) / "share/man/man1")
            wanted = str(Path(prefix) / "share/man/man1" / (name or "tvx.1.gz"))
            if where.stdout.decode().strip() != wanted:
                problems.append(f"man -w tvx finds {where.stdout!r}, expected {wanted}")
    for p in problems:
        print("FAILED: " + p)
    if problems:
        sys.exit(1)
    print("installed tree holds tvx, its manual, the README and the licence; the installed tvx runs")


# The control fields of the package, spelled out. The maintainer is the
# project, with an address in the reserved domain .invalid: well formed, and
# nobody's mailbox.
PACKAGE_FIELDS = {
    "Package": "tvx",
    "Version": "2.0.0",
    "Maintainer": "The TORVEX developers <tvx@torvex.invalid>",
    "Section": "utils",
    "Priority": "optional",
}
PACKAGE_SUMMARY = "replace a byte string in files through a work file"
PACKAGE_NEEDS = ["libc6", "libstdc++6"]
# What Debian wants beside the README: the licence as a machine-readable
# copyright file (instead of LICENSE) and the changelog of a native package.
PACKAGE_DOCS = ["changelog.gz", "copyright"]
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def check_debian_docs(doc_dir, source, version, problems):
    """copyright holds the licence of LICENSE in the copyright format, and the
    changelog's newest entry is this version's."""
    copyright_file = doc_dir / "copyright"
    if copyright_file.is_file():
        paragraphs = [p.split("\n") for p in copyright_file.read_text().strip("\n").split("\n\n")]
        if paragraphs[0][0] != "Format: " + COPYRIGHT_FORMAT:
            problems.append(f"copyright does not start with its Format line: {paragraphs[0][0]!r}")
        files = next((p for p in paragraphs if p[0] == "Files: *"), None)
        licence = (Path(source) / "LICENSE").read_text()
        holder = re.search(r"^Copyright \(c\) (.+)$", licence, re.M).group(1)
        grant = licence[licence.index("Permission is hereby granted"):].strip("\n")
        if files is None:
            problems.append("copyright has no 'Files: *' paragraph")
        else:
            if f"Copyright: {holder}" not in files:
                problems.append(f"copyright's Files paragraph lacks 'Copyright: {holder}': {files}")
            at = files.index("License: Expat") if "License: Expat" in files else None
            if at is None:
                problems.append(f"copyright's Files paragraph has no 'License: Expat': {files}")
            else:
                text = "\n".join("" if line == " ." else line[1:] for line in files[at + 1:])
                if text != grant:
                    problems.append("copyright's licence text is not that of LICENSE")
    changelog = doc_dir / "changelog.gz"
    if changelog.is_file():
        first = gzip.decompress(changelog.read_bytes()).decode().split("\n")[0]
        if not first.startswith(f"tvx ({version}) "):
            problems.append(f"the changelog's newest entry is {first!r}, not version {version}")


def lintian_report(deb, problems):
    """Every tag lintian gives the package, the informational and pedantic
    ones included; an error or a warning is a problem. None when lintian is
    not installed."""
    lintian = shutil.which("lintian")
    if lintian is None:
        return None
    argv = [lintian, "--display-info", "--pedantic", "--fail-on", "error,warning", deb]
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    report = done.stdout.decode("utf-8", errors="backslashreplace")
    print("$ lintian --display-info --pedantic --fail-on error,warning " + Path(deb).name)
    print(report or "(no tags)\n", end="")
    tags = [line for line in report.splitlines() if re.match(r"[EW]: ", line)]
    for tag in tags:
        problems.append("lintian: " + tag)
    if done.returncode != 0 and not tags:
        problems.append(f"lintian ended with status {done.returncode}: "
                        + done.stderr.decode("utf-8", errors="backslashreplace").strip())
    return report


def command_package(args):
    dpkg_deb = shutil.which("dpkg-deb")
    if dpkg_deb is None:
        skip("dpkg-deb is not installed (Debian package dpkg), so the package cannot be read")
    problems = []
    with tempfile.TemporaryDirectory(prefix="tvx-docs-deb-") as out:
        done = subprocess.run([args.cpack, "-G", "DEB", "-B", out,
                               "--config", str(Path(args.build) / "CPackConfig.cmake")],
                              cwd=args.build, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print(done.stdout.decode("utf-8", errors="backslashreplace"), end="")
        if done.returncode != 0:
            fail(f"cpack ended with status {done.returncode}")
        debs = sorted(Path(out).glob("*.deb"))
        arch = subprocess.run(["dpkg", "--print-architecture"], stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()
        if [d.name for d in debs] != [f"tvx_2.0.0_{arch}.deb"]:
            fail(f"cpack made {[d.name for d in debs]}, expected tvx_2.0.0_{arch}.deb")
        deb = str(debs[0])

        def field(name):
            return subprocess.run([dpkg_deb, "-f", deb, name], stdout=subprocess.PIPE,
                                  check=True).stdout.decode().rstrip("\n")

        for name, value in dict(PACKAGE_FIELDS, Architecture=arch).items():
            if field(name) != value:
                problems.append(f"{name} is {field(name)!r}, expected {value!r}")
        description = field("Description").split("\n")
        if description[0] != PACKAGE_SUMMARY:
            problems.append(f"the description's summary is {description[0]!r}")
        if len(description) < 2 or any(not line.startswith(" ") or len(line) > 80
                                       for line in description[1:]):
            problems.append(f"the long description is missing or malformed: {description[1:]}")
        depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
        for needed in PACKAGE_NEEDS:
            if needed not in depends:
                problems.append(f"Depends {depends} lacks {needed}")

        listing = subprocess.run([dpkg_deb, "-c", deb], stdout=subprocess.PIPE,
                                 check=True).stdout.decode().splitlines()
        for line in listing:
            owner = line.split()[1]
            if owner != "root/root":
                problems.append(f"package entry not owned by root: {line}")
            if line.startswith("-") and "/usr/bin/" in line and not line.startswith("-rwxr-xr-x"):
                problems.append(f"the binary is not mode 755: {line}")

        root = Path(out) / "root"
        subprocess.run([dpkg_deb, "-x", deb, str(root)], check=True)
        tvx = check_tree(root, "usr", args.source, PACKAGE_DOCS, problems)
        check_debian_docs(root / "usr/share/doc/tvx", args.source, PACKAGE_FIELDS["Version"],
                          problems)
        if tvx is not None:
            check_installed_binary(tvx, problems)
        linted = lintian_report(deb, problems)
    for p in problems:
        print("FAILED: " + p)
    if problems:
        sys.exit(1)
    print("the Debian package has its fields, tvx, its manual, the README, its copyright file "
          "and changelog; its tvx runs")
    if linted is None:
        skip("lintian is not installed (Debian package lintian), so the package is not linted")
    print("lintian reports no error and no warning")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("examples", help="run every example session of the documents")
    p.add_argument("--tvx", required=True)
    p.add_argument("documents", nargs="+")
    p.set_defaults(run=command_examples)
    p = sub.add_parser("rendered", help="the formatted manual shows the sessions as written")
    p.add_argument("manual")
    p.set_defaults(run=command_rendered)
    p = sub.add_parser("lint", help="lint the manual with groff or mandoc")
    p.add_argument("tool", choices=["groff", "mandoc"])
    p.add_argument("manual")
    p.set_defaults(run=command_lint)
    p = sub.add_parser("install", help="cmake --install into a temporary prefix and check it")
    p.add_argument("--cmake", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.set_defaults(run=command_install)
    p = sub.add_parser("package", help="build the Debian package and check it")
    p.add_argument("--cpack", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--source", required=True)
    p.set_defaults(run=command_package)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
