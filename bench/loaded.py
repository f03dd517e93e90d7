#!/usr/bin/env python3
"""Fault-free updates of simulated stations while busy loops keep every processor occupied.

A real station is not slowed down when the host is busy, but the host's threads are; so are the
simulator's, which share the host's processors. Each update counts only when it said success and
the station's state folder then holds a valid firmware of the carried version, running its
application. Reported: updates that succeeded out of those run, with USB and with instant timing,
the stations of one `--sim=64 --sim-timing instant update` that succeeded, and the pace of a
`--replay-timing recorded` replay against its recording and against one live USB-timed update
on the machine as it is then: a replay cannot be quicker than the host that plays it, so the
second ratio is what the replay itself adds. Each loaded figure is shown against the same work
on the machine without the loops, from the same run. --cpus N keeps everything (the loops too)
on the first N processors, to stand for a smaller machine.

Usage: loaded.py TVXBOOT [--runs N] [--loops N] [--parallel N] [--stations N] [--cpus N]
"""
import argparse
import concurrent.futures
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def tvxboot(program, *args):
    start = time.monotonic()
    done = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=False, timeout=600)
    return done, time.monotonic() - start


def listed(program, state, count=1):
    done, _ = tvxboot(program, f"--sim={count}", "--sim-state", state, "--json", "list")
    if done.returncode != 0:
        return []
    return json.loads(done.stdout)["stations"]


def carried_version(program):
    # The version an update brings: what a station shows after one on a quiet machine.
    with tempfile.TemporaryDirectory() as state:
        done, _ = tvxboot(program, "--sim", "--sim-timing", "instant", "--sim-state", state,
                          "update", "--force")
        if done.returncode != 0:
            sys.exit("an update on the quiet machine failed: " + done.stderr.decode())
        return listed(program, state)[0]["firmware_version"]


def good(station, version):
    return (station["mode"] == "application" and station["firmware_valid"]
            and station["firmware_version"] == version)


def one_update(program, timing, version):
    with tempfile.TemporaryDirectory() as state:
        done, wall = tvxboot(program, "--sim", "--sim-timing", timing, "--sim-state", state,
                             "update", "--force")
        stations = listed(program, state)
        ok = done.returncode == 0 and len(stations) == 1 and good(stations[0], version)
        why = "" if ok else (done.stderr.decode().strip().splitlines() or ["?"])[-1]
        return ok, wall, why


def updates(program, timing, version, runs, parallel):
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        results = list(pool.map(lambda _: one_update(program, timing, version), range(runs)))
    return {
        "succeeded": sum(ok for ok, _, _ in results),
        "runs": runs,
        "median_s": statistics.median(wall for _, wall, _ in results),
        "failures": sorted({why for ok, _, why in results if not ok}),
    }


def many(program, count, version):
    with tempfile.TemporaryDirectory() as state:
        done, wall = tvxboot(program, f"--sim={count}", "--sim-timing", "instant", "--sim-state",
                             state, "update", "--force")
        stations = listed(program, state, count)
        return {"succeeded": sum(good(s, version) for s in stations), "stations": count,
                "exit": done.returncode, "wall_s": wall}


def record(program, folder):
    trace = os.path.join(folder, "update.trace")
    done, wall = tvxboot(program, "--sim", "--sim-timing", "usb", "--sim-state",
                         os.path.join(folder, "state"), "--trace", trace, "update", "--force")
    if done.returncode != 0:
        sys.exit("the recorded update failed: " + done.stderr.decode())
    return trace


def replay(program, trace):
    done, wall = tvxboot(program, "--replay", trace, "--replay-timing", "recorded", "update",
                         "--force")
    return {"exit": done.returncode, "wall_s": wall}


def recorded_span(trace):
    times = [float(line.split()[0]) for line in open(trace) if line[:1].isdigit()]
    return times[-1] - times[0]


def measure(program, args, version, trace):
    return {
        "usb": updates(program, "usb", version, args.runs, args.parallel),
        "instant": updates(program, "instant", version, args.runs, args.parallel),
        "many": many(program, args.stations, version),
        "replay": replay(program, trace),
        "live": one_update(program, "usb", version)[1],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tvxboot")
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--loops", type=int, default=4)
    parser.add_argument("--parallel", type=int, default=4)
    parser.add_argument("--stations", type=int, default=64)
    parser.add_argument("--quiet-runs", type=int, default=8,
                        help="updates per timing on the quiet machine, for the time ratios")
    parser.add_argument("--cpus", type=int, default=0,
                        help="run on the first N processors only (0: on all)")
    args = parser.parse_args()
    program = os.path.abspath(args.tvxboot)
    if args.cpus > 0:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:args.cpus])

    version = carried_version(program)
    with tempfile.TemporaryDirectory() as folder:
        trace = record(program, folder)
        span = recorded_span(trace)
        quiet_args = argparse.Namespace(**{**vars(args), "runs": args.quiet_runs})
        quiet = measure(program, quiet_args, version, trace)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.loops)]
        try:
            loaded = measure(program, args, version, trace)
            load = os.getloadavg()[0]
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()

    cpus = len(os.sched_getaffinity(0))
    print(f"on {cpus} processors beside {args.loops} busy loops (load {load:.1f} at the end), "
          f"{args.parallel} updates at a time")
    for timing in ("usb", "instant"):
        q, l = quiet[timing], loaded[timing]
        print(f"  {timing:8s} updates: {l['succeeded']:3d} of {l['runs']:3d} succeeded"
              f" (quiet: {q['succeeded']} of {q['runs']}); median time loaded/quiet"
              f" {l['median_s'] / q['median_s']:.2f}")
        for why in l["failures"]:
            print(f"           failed: {why}")
    m = loaded["many"]
    print(f"  --sim={m['stations']} instant: {m['succeeded']} of {m['stations']} stations updated"
          f" (exit {m['exit']}; quiet: {quiet['many']['succeeded']});"
          f" time loaded/quiet {m['wall_s'] / quiet['many']['wall_s']:.2f}")
    r, rq = loaded["replay"], quiet["replay"]
    print(f"  replay at recorded pace: exit {r['exit']} (quiet: {rq['exit']}); its time against"
          f" the recording's {span:.2f} s: loaded {r['wall_s'] / span:.3f},"
          f" quiet {rq['wall_s'] / span:.3f}; against a live update then: loaded"
          f" {r['wall_s'] / loaded['live']:.3f}, quiet {rq['wall_s'] / quiet['live']:.3f}")
    failed = (loaded["usb"]["succeeded"] < args.runs or loaded["instant"]["succeeded"] < args.runs
              or m["succeeded"] < m["stations"] or r["exit"] != 0)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
