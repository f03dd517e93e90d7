#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them and reports each figure against its baseline
# from the same run. Arguments go to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=ON \
  -DTVX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target tvx_transport_bench tvx_device_bench tvx_firmware_bench \
  tvx_pass_bench tvx_wizard_pass_bench tvxboot >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build-bench/bench/tvx_transport_bench --benchmark_format=json "$@" >"$out/transport.json"
./build-bench/bench/tvx_device_bench --benchmark_format=json "$@" >"$out/device.json"
./build-bench/bench/tvx_firmware_bench --benchmark_format=json "$@" >"$out/firmware.json"
# Whole update passes with USB timing, three each (about 10 s a pass).
./build-bench/bench/tvx_pass_bench 3 >"$out/pass.jsonl"
./build-bench/bench/tvx_wizard_pass_bench 3 >"$out/wizard.jsonl" 2>/dev/null
# Whole tvxboot updates of 1, 2, 4 and 8 stations at once, three rounds (about 13 s a run).
python3 bench/stations.py ./build-bench/src/cli/tvxboot 3 >"$out/stations.jsonl"
# A station's backup, and the pass with one, against the pass (about 12 s a run).
python3 bench/backup.py ./build-bench/src/cli/tvxboot 3 >"$out/backup.jsonl"
python3 - "$out" <<'PY'
import json, sys, os
def runs(name):
    with open(os.path.join(sys.argv[1], name)) as f:
        return {b["name"].split("/")[0]: b for b in json.load(f)["benchmarks"]}

t = runs("transport.json")
bare, hid, pinned = t["BM_BareRoundTrip"], t["BM_HidUsbRoundTrip"], t["BM_HidUsbRoundTripOneCpu"]
print("Round trip of one 64-byte report (median per round trip)")
# The floor: a write and a blocking read over the same socketpair, echo peer on the same CPU.
print(f"  send + blocking recv (floor) : {bare['median_us']:8.1f} us   CPU {bare['cpu_us_per_round']:6.1f} us")
print(f"  THidUsb Write -> echo -> Read: {hid['median_us']:8.1f} us   CPU {hid['cpu_us_per_round']:6.1f} us")
print(f"  added by the transport       : {hid['median_us'] - bare['median_us']:8.1f} us (limit 50 us)"
      f"  ratio {hid['median_us'] / bare['median_us']:.2f} to the floor")
print(f"  added CPU per round trip     : {hid['cpu_us_per_round'] - bare['cpu_us_per_round']:8.1f} us")
# Its threads and the peer on one CPU too: what the transport's own work adds, placement aside.
print(f"  the same on one CPU          : {pinned['median_us']:8.1f} us, added"
      f" {pinned['median_us'] - bare['median_us']:.1f} us, ratio {pinned['median_us'] / bare['median_us']:.2f}")

d = runs("device.json")["BM_Identify"]
bare, dev = d["bare_median_us"], d["device_median_us"]
print("Identification with a simulated station, instant timing, alternating (median per exchange)")
print(f"  THidUsb write + read         : {bare:8.1f} us")
print(f"  TDevice Transfer             : {dev:8.1f} us   {d['device_exchanges_per_s']:8.0f} exchanges/s")
print(f"  added by TDevice             : {dev - bare:8.1f} us (limit 10 us)  ratio {dev / bare:.2f}")

f = runs("firmware.json")
unscramble, build, dv = f["BM_UnscrambleLines"], f["BM_BuildImage"], f["BM_DownloadAndVerify"]
print("The carried firmware")
print(f"  unscrambling its {unscramble['lines']:.0f} lines : {unscramble['real_time']:8.2f} ms")
print(f"  building its image           : {build['real_time']:8.2f} ms"
      f"  ratio {build['real_time'] / unscramble['real_time']:.2f}")
print(f"  download + verify, instant   : {dv['median_us'] / 1000:8.1f} ms per pass,"
      f" {dv['exchanges']:.0f} exchanges (least possible {dv['minimum_exchanges']:.0f}),"
      f" {dv['median_us'] / dv['exchanges']:.1f} us per exchange")

print("Update pass, one station, usb timing: download + verify against the simulator's waiting")
for name, limit in (("pass.jsonl", 1.05), ("wizard.jsonl", 1.10)):
    with open(os.path.join(sys.argv[1], name)) as f:
        lines = [json.loads(l) for l in f if l.strip()]
    summary = lines[-1]
    ratios = ", ".join(f"{p['ratio']:.3f}" for p in lines[:-1])
    print(f"  {summary['view']:7s} median ratio {summary['median_ratio']:.3f} (limit {limit:.2f});"
          f" passes {ratios}")
    if "peak_rss_kib" in summary:
        print(f"          peak resident memory {summary['peak_rss_kib'] / 1024:.1f} MiB"
              f" (before the passes {summary['rss_before_kib'] / 1024:.1f} MiB)")

print("tvxboot update of N stations at once, usb timing (median of 3 runs each)")
print("  stations   wall s   against one   CPU s per station   peak MiB")
with open(os.path.join(sys.argv[1], "stations.jsonl")) as f:
    for line in f:
        r = json.loads(line)
        limit = f" (limit {r['limit']:.2f})" if r["limit"] else ""
        print(f"  {r['stations']:8d}  {r['wall_s']:7.2f}   {r['ratio']:6.3f}{limit:14s}"
              f"  {r['cpu_s_per_station']:8.3f}          {r['peak_mib']:6.1f}")

print("One station, usb timing: backup and restore against the update pass (median of 3 runs)")
print("  kind       wall s   against the pass")
with open(os.path.join(sys.argv[1], "backup.jsonl")) as f:
    for line in f:
        r = json.loads(line)
        print(f"  {r['kind']:9s} {r['wall_s']:7.2f}   {r['ratio']:6.3f}")
PY
