#!/usr/bin/env bash
# Records the sessions in tests/traces from simulated stations with USB timing, as an owner's
# `tvxboot --trace session.txt ...` records a real one: for each, NAME.trace (its first lines
# say the program, the command and its exit code), and what the program printed, NAME.out and
# NAME.err. The replay tests play each back and want the same. Run it again when the protocol
# or the texts change on purpose; the differences are then in git's diff. TVX_BUILD=DIR uses the
# programs of a build that is there already.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TVX_BUILD:-build-release}
if [ -z "${TVX_BUILD:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF \
    -DTVX_BUILD_BENCH=OFF >/dev/null
  cmake --build build-release --target tvxboot TVX_BootLoader >/dev/null
fi
bin=$PWD/$build/src
traces=tests/traces
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files that flash and verify write and compare: the first 4 KiB of the carried firmware,
# and the same with one data byte changed (its record's checksum kept right).
firmware=$build/firmware/Firmware.hex
python3 - "$firmware" "$traces/small.hex" "$traces/small-changed.hex" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()[:257] + [":00000001FF"]
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
record = bytearray.fromhex(lines[2][1:])  # the first data record
record[4] ^= 0xFF                         # its first data byte
record[-1] = (-sum(record[:-1])) & 0xFF
lines[2] = ":" + record.hex().upper()
open(sys.argv[3], "w").write("\n".join(lines) + "\n")
PY
# name, program, simulated stations, faults ("" for none), set-up command run first without a
# trace ("" for none), the command. @TRACES@ stands for tests/traces in commands and outputs.
record() {
  local name=$1 program=$2 stations=$3 faults=$4 setup=$5 command=$6
  local state=$work/$name
  local sim=(--sim="$stations" --sim-state "$state")
  if [ -n "$setup" ]; then
    # shellcheck disable=SC2086  # the set-up command is words
    "$bin/cli/tvxboot" "${sim[@]}" --sim-timing instant ${setup//@TRACES@/$traces} >/dev/null
  fi
  local faultArgs=()
  [ -n "$faults" ] && faultArgs=(--sim-fault "$faults")
  local path=$bin/cli/tvxboot
  [ "$program" = TVX_BootLoader ] && path=$bin/app/qt/TVX_BootLoader
  # tvxboot refuses --no-report where a run would leave no report anyway.
  local noReport=(--no-report)
  case "$program $command" in "tvxboot list"* | "tvxboot info"*) noReport=() ;; esac
  local code=0
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$path" "${sim[@]}" \
    --sim-timing usb "${faultArgs[@]}" "${noReport[@]}" --trace "$work/$name.trace" \
    ${command//@TRACES@/$traces} \
    >"$work/$name.out" 2>"$work/$name.err" || code=$?
  {
    echo "# Recorded by scripts/record-traces.sh from $stations simulated station(s), USB timing."
    echo "# program: $program"
    echo "# command: $command"
    echo "# exit: $code"
    cat "$work/$name.trace"
  } >"$traces/$name.trace"
  sed "s|$traces|@TRACES@|g" "$work/$name.out" >"$traces/$name.out"
  sed "s|$traces|@TRACES@|g" "$work/$name.err" >"$traces/$name.err"
  echo "$name: exit $code, $(wc -l <"$traces/$name.trace") lines"
}

record list-three tvxboot 3 "" "" "list"
record info tvxboot 1 "" "" "info"
record service-settings tvxboot 1 "" "" "service settings"
record update tvxboot 1 "" "" "update"
record update-console TVX_BootLoader 1 "" "" "--console"
record flash tvxboot 1 "" "" "flash @TRACES@/small.hex"
record verify-difference tvxboot 1 "" "flash @TRACES@/small.hex" "verify @TRACES@/small-changed.hex"
record vanish tvxboot 1 "vanish@#400" "" "update"
