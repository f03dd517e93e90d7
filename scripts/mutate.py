#!/usr/bin/env python3
"""Puts small faults into source files one at a time, builds, runs the tests of the layers the
file belongs to, and lists the faults that no test noticed. A tool for the engineer who changed
those files; it is not a CI stage and keeps no score.

  python3 scripts/mutate.py [--build DIR] [--labels L,...] [--jobs N] [--list] FILE[:FROM-TO] ...

FILE:FROM-TO limits the faults to those lines. --list only shows the faults it would try. The
build folder must be configured with the tests (it is built before the first fault, so that a
fault's build is quick). Every file is put back as it was, also after Ctrl-C.
"""
import argparse
import pathlib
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
    "pass": ["pass"],
    "app": ["pass", "app", "cli"],
    "cli": ["cli"],
}

COMPARISONS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("<", "<="), (">", ">=")]
# A call standing alone as a statement: "thing.Do(...);", "Do(...);".
CALL = re.compile(
    r"^(\s*)((?:[\w:]+(?:\[[^\]]*\])?(?:\.|->))*[A-Za-z_][\w:]*(?:<[^;]*>)?\(.*\));\s*(//.*)?$")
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


def faults_of(lines, first, last):
    """(line index, new line, what) for each fault of the lines first..last (from 1)."""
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
                faults.append((index, line[:at] + new + line[at + len(old):],
                               f"{old} -> {new}"))
        # A condition negated.
        match = CONDITION.search(code)
        if match:
            start, end = match.start(2), match.end(2)
            faults.append((index, line[:start] + "!(" + line[start:end] + ")" + line[end:],
                           f"{match.group(1)} condition negated"))
        # A call left out.
        match = CALL.match(code)
        if match and not re.match(r"\s*(return|delete|throw|case|else)\b", code):
            faults.append((index, match.group(1) + "(void)0;  // left out: " + line.strip(),
                           "call left out"))
    return faults


def run(command, cwd, quiet=True):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE if quiet else None,
                            stderr=subprocess.STDOUT if quiet else None, text=True)
    return result.returncode, result.stdout if quiet else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--build", default="build")
    parser.add_argument("--labels", default="")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    # A listing cut short by the reader (| head) is no error.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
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

    code, output = run(["cmake", "--build", args.build, "-j", str(args.jobs)], root)
    if code != 0:
        print(output)
        print("mutate: the build fails without any fault", file=sys.stderr)
        return 2
    survived = []
    tried = 0
    for path, lines, faults, labels in targets:
        original = "\n".join(lines)
        try:
            for index, new, what in faults:
                changed = list(lines)
                changed[index] = new
                path.write_text("\n".join(changed), encoding="utf-8")
                where = f"{path.relative_to(root)}:{index + 1}: {what}"
                code, _ = run(["cmake", "--build", args.build, "-j", str(args.jobs)], root)
                if code != 0:
                    print(f"{where}: does not build, left out", flush=True)
                    continue
                tried += 1
                code, _ = run(["ctest", "--test-dir", args.build, "-j", str(args.jobs * 2),
                               "--timeout", "120", "--stop-on-failure", "-L", "|".join(labels)],
                              root)
                noticed = code != 0
                print(f"{where}: {'noticed' if noticed else 'NOT NOTICED'}", flush=True)
                if not noticed:
                    survived.append(f"{where}: {lines[index].strip()}")
        finally:
            path.write_text(original, encoding="utf-8")
    run(["cmake", "--build", args.build, "-j", str(args.jobs)], root)
    print(f"\n{tried} faults built and tried; {len(survived)} went unnoticed:")
    for line in survived:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
