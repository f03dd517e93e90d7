#!/usr/bin/env bash
# Runs a build's tests while busy loops keep every processor occupied, as on a machine that does
# other work: a test that passes only on an idle machine fails here. Stops at the first failed
# run. Further arguments go to ctest (e.g. -L cli).
#   bash scripts/test-under-load.sh BUILD_DIR [RUNS [LOOPS [CTEST_ARGUMENT...]]]
# Defaults: 3 runs, 4 busy loops (twice the processors of a 2-core machine).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?"usage: test-under-load.sh BUILD_DIR [RUNS [LOOPS [CTEST_ARGUMENT...]]]"}
runs=${2:-3}
loops=${3:-4}
shift $(($# < 3 ? $# : 3))
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "test-under-load.sh: $build holds no tests; build it first" >&2
  exit 2
}

busy=()
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
for _ in $(seq "$loops"); do
  (while :; do :; done) &
  busy+=($!)
done

# The sanitizer builds' settings, as test.sh runs them; the plain build ignores them.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for run in $(seq "$runs"); do
  echo "== run $run of $runs beside $loops busy loops (load $(cut -d' ' -f1 /proc/loadavg))"
  start=$SECONDS
  if ! ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 "$@"; then
    echo "== run $run failed after $((SECONDS - start)) s (load $(cut -d' ' -f1 /proc/loadavg))"
    exit 1
  fi
  echo "== run $run passed in $((SECONDS - start)) s (load $(cut -d' ' -f1 /proc/loadavg))"
done
