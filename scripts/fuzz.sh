#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 60) from its committed corpus, as many side by side as there are
# processors. Reports executions and coverage per target; a finding is kept in fuzz-findings/ and
# makes the script fail. TVX_FUZZ_SEED fixes the fuzzer's random seed (CI does, so that its short
# run is the same at every stop). TVX_FUZZ_BUILD names a build folder configured with
# -DTVX_FUZZ=ON to take the targets from (CI's sanitizer build), instead of build-fuzz/.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh
build=${TVX_FUZZ_BUILD:-build-fuzz}
if [ -z "${TVX_FUZZ_BUILD:-}" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTVX_FUZZ=ON -DTVX_SANITIZE=address,undefined \
    -DTVX_BUILD_BENCH=OFF >/dev/null
elif ! grep -q '^TVX_FUZZ:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz.sh: $build is no build with -DTVX_FUZZ=ON" >&2
  exit 2
fi
cmake --build "$build" --target tvx_fuzz_targets -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
findings=$PWD/fuzz-findings
mkdir -p "$findings"

# One target's run; its line of the table goes to $build/fuzz-TARGET.result.
fuzz() {  # target
  local target=$1
  # The committed corpus is the seed; what the run adds stays in the build folder.
  local work=$build/corpus/$target
  mkdir -p "$work"
  local dict=()
  [ -f "tests/fuzz/dict/$target.dict" ] && dict=(-dict="tests/fuzz/dict/$target.dict")
  local log=$build/fuzz-$target.log
  local status=ok
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -seed="${TVX_FUZZ_SEED:-0}" -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$findings/$target-" "$work" "tests/fuzz/corpus/$target" \
    >"$log" 2>&1; then
    status="FINDING (see $log and $findings)"
  fi
  local execs rate cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-18s %12s %8s %8s %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$status" \
    >"$build/fuzz-$target.result"
}

# Each target runs on one processor: as many at once as there are.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  rm -f "$build/fuzz-$target.result"
  fuzz "$target" &
  running=$((running + 1))
done
wait

failed=0
printf '%-18s %12s %8s %8s %s\n' target executions exec/s cov result
for target in "${targets[@]}"; do
  if [ -f "$build/fuzz-$target.result" ]; then
    cat "$build/fuzz-$target.result"
    grep -q ' ok$' "$build/fuzz-$target.result" || failed=1
  else
    printf '%-18s %s\n' "$target" "did not run"
    failed=1
  fi
done
exit $failed
