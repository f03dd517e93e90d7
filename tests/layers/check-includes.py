#!/usr/bin/env python3
"""Each folder of src/ includes only the layers below it, so that the arrows of the design hold:
app, cli -> pass -> device, container -> usb -> platform; the front ends' common start -> sim,
trace; sim and trace -> platform only. Prints every include that points the wrong way."""
import pathlib
import re
import sys

BELOW_PASS = {"pass", "device", "container", "usb", "platform", "firmware"}
ALLOWED = {
    "platform": {"platform"},
    "container": {"container", "platform"},
    "usb": {"usb", "platform"},
    "device": {"device", "usb", "container", "platform"},
    "sim": {"sim", "platform"},
    "trace": {"trace", "platform"},
    "pass": BELOW_PASS,
    # The front ends' common start chooses the back-end; the front ends build on it.
    "app": BELOW_PASS | {"app", "sim", "trace"},
    "cli": BELOW_PASS | {"cli", "app"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/')


def main(root):
    src = pathlib.Path(root) / "src"
    wrong = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        layer = path.relative_to(src).parts[0]
        allowed = ALLOWED.get(layer)
        if allowed is None:
            wrong.append(f"{path}: folder {layer} has no place among the layers")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) not in allowed:
                wrong.append(f"{path}:{number}: {layer} includes {match.group(1)}/")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
