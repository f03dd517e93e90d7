#!/usr/bin/env bash
# The update pass on Windows keeps its length: three passes with USB timing through the console
# view, built natively and cross-built for Windows (run under wine), each as the ratio of its
# wall time to the waiting the simulated station imposed. The native build is the baseline; the
# native build with the stations in memory tells the link's cost from wine's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-deps.sh windows
jobs=$(nproc)
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=ON \
  -DTVX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs" --target tvx_pass_bench >/dev/null
cmake -S . -B build-windows-bench -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
  -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=ON -DTVX_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build build-windows-bench -j "$jobs" --target tvx_pass_bench >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./build-bench/bench/tvx_pass_bench 3 >"$out/linux.jsonl"
TVX_SIM_IN_MEMORY=1 ./build-bench/bench/tvx_pass_bench 3 >"$out/memory.jsonl"
WINEDEBUG=-all WINEPREFIX=$PWD/build-windows-bench/wineprefix DISPLAY= \
  wine build-windows-bench/bench/tvx_pass_bench.exe 3 | tr -d '\r' >"$out/windows.jsonl"
python3 - "$out" <<'PY'
import json, os, sys
def median(name):
    with open(os.path.join(sys.argv[1], name)) as f:
        lines = [json.loads(l) for l in f if l.strip()]
    passes = [l for l in lines if "wall_ms" in l]
    ok = all(p["result"] == 0 for p in passes)
    return next(l for l in lines if "median_ratio" in l)["median_ratio"], passes, ok
linux, lp, lok = median("linux.jsonl")
memory, mp, mok = median("memory.jsonl")
windows, wp, wok = median("windows.jsonl")
print("Update pass with USB timing, wall time / imposed waiting (median of 3)")
print(f"  Linux (baseline)   : {linux:.3f}   passes {'ok' if lok else 'FAILED'}")
print(f"  Linux, in memory   : {memory:.3f}   passes {'ok' if mok else 'FAILED'}   (the link Windows uses)")
print(f"  Windows under wine : {windows:.3f}   passes {'ok' if wok else 'FAILED'}")
print(f"  Windows / Linux    : {windows / linux:.3f}")
PY
