#!/usr/bin/env python3
"""A station's backup against its update pass: whole tvxboot runs of one simulated station with
USB timing, each a fresh process, the kinds taking turns round by round so that a slow moment of
the machine falls on all of them alike.

  update    update --force: the pass (baseline)
  backup    backup FILE.hex: both readings of every readable sector
  update+   update --force --backup DIR: the pass with a backup before the write
  restore   restore FILE.hex: every byte of the window written back and verified

Prints one JSON line per kind with its median wall time and its ratio to the pass's.
Usage: backup.py TVXBOOT [ROUNDS]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    tvxboot = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as work:
        saved = os.path.join(work, "saved.hex")
        kinds = {
            "update": ["update", "--force"],
            # --force: each round replaces the last one's pair, as the other kinds start afresh.
            "backup": ["backup", "--force", saved],
            "update+": ["update", "--force", "--backup", os.path.join(work, "before")],
            "restore": ["restore", saved],
        }
        walls = {kind: [] for kind in kinds}
        for _ in range(rounds):
            for kind, args in kinds.items():
                start = time.monotonic()
                done = subprocess.run([tvxboot, "--sim", "--sim-timing", "usb", *args],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      check=False)
                walls[kind].append(time.monotonic() - start)
                if done.returncode != 0:
                    sys.exit(f"tvxboot {' '.join(args)} ended with {done.returncode}: "
                             f"{done.stderr.decode()}")
        base = statistics.median(walls["update"])
        for kind, times in walls.items():
            median = statistics.median(times)
            print(json.dumps({"kind": kind, "wall_s": round(median, 3),
                              "ratio": round(median / base, 3),
                              "walls": [round(t, 3) for t in times]}))


if __name__ == "__main__":
    main()
