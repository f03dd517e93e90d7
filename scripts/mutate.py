#!/usr/bin/env python3
"""Puts small faults into source files one at a time, builds, runs the tests of the layers the
file belongs to, and lists the faults that no test noticed. A tool for the engineer who changed
those files; it is not a CI stage and keeps no score.

  python3 scripts/mutate.py [--build DIR] [--labels L,...] [--tests REGEX] [--jobs N]
                            [--timeout S] [--list] FILE[:FROM-TO] ...

FILE:FROM-TO limits the faults to those lines. --list only shows the faults it would try.
--tests REGEX runs only the labels' tests whose names match: a quicker first screen. The
build folder must be configured with the tests. Only the test programs of the labels are built
(tvx_tests_LABEL), and their tests must pass before any fault is put in: a failing test would
take every fault for noticed. A fault that makes a test hang is noticed when the run of the
labels' tests outlives --timeout seconds (by default three times the run without a fault, and
30 s).
Every file is put back as it was, also after Ctrl-C.
"""
import argparse
import os
import pathlib
import time
import re
import signal
import subprocess
import sys

# The tests that look at each layer: a fault in src/<folder> runs these labels.
LABELS = {
    "platform": ["transport"],
    "usb": ["transport"],
    "container": ["container", "device"],
    "device": ["device", "pass"],
    "sim": ["sim"],
    "trace": ["trace", "cli"],
    # The pass's calls into its form are seen by the front ends' tests.
    "pass": ["pass", "app", "cli"],
    "app": ["pass", "app", "cli"],
    "cli": ["cli"],
}

COMPARISONS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("<", "<="), (">", ">=")]
# A call standing alone as a statement: "thing.Do(...);", "Do(...);".
CALL = re.compile(
    r"^(\s*)((?:[\w:]+(?:\[[^\]]*\])?(?:\.|->))*[A-Za-z_][\w:]*(?:<[^;]*>)?\(.*\));\s*(//.*)?$")
# The first line of such a call that goes on over the next lines.
CALL_START = re.compile(
    r"^(\s*)(?:[\w:]+(?:\[[^\]]*\])?(?:\.|->))*[A-Za-z_][\w:]*(?:<[^;]*>)?\(.*[^;{]\s*$")
CONDITION = re.compile(r"\b(if|while) \((.+)\)( \{| [^{].*;)?$")
SKIP = re.compile(r"^\s*(#|//|\*|/\*)")


def code_part(line):
    """The line without strings and a trailing comment, of the same length."""
    out = []
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            out.append(" ")
            if c == "\\":
                out.append(" ")
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
            out.append(" ")
        elif line.startswith("//", i):
            out.append(" " * (len(line) - i))
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)[: len(line)]


def call_end(lines, index):
    """The index of the line where the call begun at index ends with ");", else None."""
    depth = 0
    for end in range(index, min(index + 8, len(lines))):
        code = code_part(lines[end])
        depth += code.count("(") - code.count(")")
        if depth == 0:
            return end if code.rstrip().endswith(");") else None
    return None


def faults_of(lines, first, last):
    """(line index, new lines from there, what) for each fault of the lines first..last (from
    1)."""
    faults = []
    for index in range(first - 1, min(last, len(lines))):
        line = lines[index]
        if SKIP.match(line) or "template" in line or "#include" in line:
            continue
        code = code_part(line)
        # A comparison turned round, one at a time, where it is one (not <<, ->, <T>).
        for old, new in COMPARISONS:
            for match in re.finditer(re.escape(old), code):
                at = match.start()
                before = code[at - 1] if at > 0 else " "
                after = code[at + len(old)] if at + len(old) < len(code) else " "
                if old in ("<", ">") and (before in "<>-=" or after in "<>=" or
                                          re.search(r"\w$", code[:at]) and
                                          re.match(r"[\w:]+[>,]", code[at + 1:])):
                    continue
                if old in ("<=", ">=") and (before in "<>" or after == "="):
                    continue
                if old in ("==", "!=") and (before in "=!<>" or after == "="):
                    continue
                # Templates and casts: "static_cast<int>" and "std::vector<int>" have no spaces.
                if old in ("<", ">") and not (before == " " and after == " "):
                    continue
                faults.append((index, [line[:at] + new + line[at + len(old):]],
                               f"{old} -> {new}"))
        # A condition negated.
        match = CONDITION.search(code)
        if match:
            start, end = match.start(2), match.end(2)
            faults.append((index, [line[:start] + "!(" + line[start:end] + ")" + line[end:]],
                           f"{match.group(1)} condition negated"))
        # A call left out.
        # Not the rest of a statement begun above ("x =", an argument list).
        above = next((code_part(l).rstrip() for l in reversed(lines[:index]) if l.strip()), ";")
        statement = (not re.match(r"\s*(return|delete|throw|case|else)\b", code) and
                     not re.search(r"[=,(+\-*/%&|?<>]$", above))
        match = CALL.match(code)
        if match and statement:
            faults.append((index, [match.group(1) + "(void)0;  // left out: " + line.strip()],
                           "call left out"))
        elif statement and CALL_START.match(code) and (end := call_end(lines, index)):
            # Blank lines in place of the rest keep the line numbers of what follows.
            faults.append((index, [CALL_START.match(code).group(1) + "(void)0;  // left out: " +
                                   line.strip()] + [""] * (end - index), "call left out"))
    return faults


HUNG = -1000  # the exit code of a run that was stopped at its time limit


def run(command, cwd, quiet=True, limit=None):
    """The exit code and output of command; HUNG when it outlived limit seconds. The command
    runs in a session of its own, so that a hung test program goes with it."""
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE if quiet else None,
                               stderr=subprocess.STDOUT if quiet else None, text=True,
                               start_new_session=True)
    try:
        output, _ = process.communicate(timeout=limit)
        return process.returncode, output if quiet else ""
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return HUNG, output if quiet else ""
    except BaseException:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--build", default="build")
    parser.add_argument("--labels", default="")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--timeout", type=int, default=0)
    parser.add_argument("--list", action="store_true")
    # A quicker screen: only the labels' tests whose names match (ctest -R); what survives is
    # worth a run of all of them.
    parser.add_argument("--tests", default="")
    args = parser.parse_args()
    # A listing cut short by the reader (| head) is no error.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # Stopped by Ctrl-C, by kill, or started in the background (where SIGINT is ignored): the
    # files are put back in every case.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    root = pathlib.Path(__file__).resolve().parent.parent

    targets = []
    for spec in args.files:
        name, _, span = spec.partition(":")
        path = (root / name).resolve() if not pathlib.Path(name).is_absolute() else pathlib.Path(name)
        lines = path.read_text(encoding="utf-8").split("\n")
        first, last = 1, len(lines)
        if span:
            a, _, b = span.partition("-")
            first, last = int(a), int(b or a)
        folder = path.relative_to(root / "src").parts[0] if "src" in path.parts else ""
        labels = args.labels.split(",") if args.labels else LABELS.get(folder, ["cli"])
        targets.append((path, lines, faults_of(lines, first, last), labels))

    if args.list:
        for path, lines, faults, labels in targets:
            for index, _, what in faults:
                print(f"{path.relative_to(root)}:{index + 1}: {what}: {lines[index].strip()}")
        return 0

    def build(labels):
        targets = [f"tvx_tests_{label}" for label in labels]
        return run(["cmake", "--build", args.build, "-j", str(args.jobs), "--target", *targets],
                   root)

    # A test's own time limit outlasts --timeout, so the whole run of a label's tests has one:
    # --timeout seconds, or else three times what the run took without a fault, and 30 s.
    limits = {}

    def test(labels):
        chosen = ["-R", args.tests] if args.tests else []
        return run(["ctest", "--test-dir", args.build, "-j", str(args.jobs * 2),
                    "--stop-on-failure", "-L", "|".join(labels), *chosen], root,
                   limit=limits.get(labels))

    for labels in sorted({tuple(t[3]) for t in targets}):
        code, output = build(labels)
        if code == 0:
            start = time.monotonic()
            code, output = test(labels)
            limits[labels] = args.timeout or 3 * (time.monotonic() - start) + 30
        if code != 0:
            print(output)
            print(f"mutate: without any fault the tests of {', '.join(labels)} do not pass",
                  file=sys.stderr)
            return 2
    survived = []
    tried = []
    try:
        try_faults(targets, build, test, root, survived, tried)
    except KeyboardInterrupt:
        print("\nmutate: stopped; what was tried so far:", file=sys.stderr)
    for labels in sorted({tuple(t[3]) for t in targets}):
        build(labels)
    print(f"\n{len(tried)} faults built and tried; {len(survived)} went unnoticed:")
    for line in survived:
        print("  " + line)
    return 0


def try_faults(targets, build, test, root, survived, tried):
    """Tries each fault of each file, putting the file back after each; adds each fault that
    built to tried and each unnoticed one to survived."""
    for path, lines, faults, labels in targets:
        original = "\n".join(lines)
        try:
            for index, new, what in faults:
                changed = list(lines)
                changed[index:index + len(new)] = new
                path.write_text("\n".join(changed), encoding="utf-8")
                where = f"{path.relative_to(root)}:{index + 1}: {what}"
                code, _ = build(labels)
                if code != 0:
                    print(f"{where}: does not build, left out", flush=True)
                    continue
                tried.append(where)
                code, _ = test(tuple(labels))
                noticed = code != 0
                print(f"{where}: {'noticed' if noticed else 'NOT NOTICED'}", flush=True)
                if not noticed:
                    survived.append(f"{where}: {lines[index].strip()}")
        finally:
            path.write_text(original, encoding="utf-8")


if __name__ == "__main__":
    sys.exit(main())
