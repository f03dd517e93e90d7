#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs them and reports each figure against its baseline
# from the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=ON \
  -DTVX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target tvx_transport_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
./build-bench/bench/tvx_transport_bench --benchmark_format=json "$@" >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
bare, hid = runs["BM_BareRoundTrip"], runs["BM_HidUsbRoundTrip"]
added = hid["median_us"] - bare["median_us"]
print("Round trip of one 64-byte report (median per round trip)")
print(f"  bare socketpair + echo peer : {bare['median_us']:8.1f} us   CPU {bare['cpu_us_per_rt']:6.1f} us")
print(f"  THidUsb Write -> echo -> Read: {hid['median_us']:8.1f} us   CPU {hid['cpu_us_per_rt']:6.1f} us")
print(f"  added by the transport      : {added:8.1f} us (limit 50 us)  ratio {hid['median_us']/bare['median_us']:.2f}")
print(f"  added CPU per round trip    : {hid['cpu_us_per_rt'] - bare['cpu_us_per_rt']:8.1f} us")
PY
