#!/usr/bin/env bash
# The figures through the kernel's USB and HID stack, in the VM of tests/kernel, one boot:
# - whole `tvxboot update --force` passes with USB timing through the kernel against the
#   waiting the station imposed, next to the same passes through --sim;
# - the round trip of one identification exchange through the kernel against the socketpair.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build kernel
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=ON \
  -DTVX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --target tvxboot tvx-station-gadget tvx_kernel_round_trip_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash tests/kernel/run.sh build-bench figures >"$out" 2>&1 || { cat "$out"; exit 1; }
python3 - "$out" <<'PY'
import json, re, sys
figures = {}
# The console may put its escape sequences in front of a line.
for match in re.finditer(r"figure: (\S+) (\{.*\})", open(sys.argv[1], errors="replace").read()):
    figures[match.group(1)] = json.loads(match.group(2))
p, r = figures["pass"], figures["round-trip"]
print(f"Update passes, one station, usb timing, {p['passes']} each way (whole tvxboot runs)")
print(f"  through the kernel           : {p['kernel_wall_ms'] / p['passes']:8.0f} ms a pass,"
      f" the station imposed {p['kernel_imposed_ms'] / p['passes']:.0f} ms:"
      f" ratio {p['kernel_wall_ms'] / p['kernel_imposed_ms']:.2f}")
print(f"  through --sim                : {p['sim_wall_ms'] / p['passes']:8.0f} ms a pass")
print(f"  kernel against --sim         : ratio {p['kernel_wall_ms'] / p['sim_wall_ms']:.2f}")
print(f"One identification exchange, instant timing, alternating ({r['exchanges']} each)")
print(f"  through the kernel           : {r['kernel_median_us']:8.1f} us median")
print(f"  through the socketpair       : {r['socketpair_median_us']:8.1f} us median")
print(f"  kernel against socketpair    : ratio {r['ratio']:.2f}")
PY
