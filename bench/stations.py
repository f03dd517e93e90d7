#!/usr/bin/env python3
"""Whole `tvxboot update` runs of 1, 2, 4 and 8 simulated stations with USB timing.

Each run is a fresh process, so that its processor time and peak memory are its own; the sizes
take turns round by round, so that a slow moment of the machine falls on all of them alike.
The wall time of N stations is reported against the single station's from the same run.

Usage: stations.py TVXBOOT [ROUNDS]
"""
import json
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = (1, 2, 4, 8)
LIMITS = {4: 1.10, 8: 1.25}


def run(tvxboot, stations):
    # GNU time reports the program's own peak memory: a child forked from this script would
    # count the script's memory as its own.
    with tempfile.NamedTemporaryFile("r") as usage:
        start = time.monotonic()
        done = subprocess.run(
            ["/usr/bin/time", "-o", usage.name, "-f", "%U %S %M", tvxboot, f"--sim={stations}",
             "--sim-timing", "usb", "update", "--force"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        wall = time.monotonic() - start
        if done.returncode != 0:
            sys.exit(f"tvxboot --sim={stations} update ended with {done.returncode}: "
                     f"{done.stderr.decode()}")
        user, system, peak = usage.read().split()[-3:]
    return {"wall": wall, "cpu": float(user) + float(system), "peak_kib": int(peak)}


def main():
    tvxboot = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    runs = {n: [] for n in SIZES}
    for _ in range(rounds):
        for n in SIZES:
            runs[n].append(run(tvxboot, n))
    one = statistics.median(r["wall"] for r in runs[1])
    for n in SIZES:
        wall = statistics.median(r["wall"] for r in runs[n])
        print(json.dumps({
            "stations": n,
            "wall_s": round(wall, 3),
            "ratio": round(wall / one, 3),
            "limit": LIMITS.get(n),
            "cpu_s_per_station": round(statistics.median(r["cpu"] for r in runs[n]) / n, 3),
            "peak_mib": round(max(r["peak_kib"] for r in runs[n]) / 1024, 1),
            "walls": [round(r["wall"], 3) for r in runs[n]],
        }))


if __name__ == "__main__":
    main()
