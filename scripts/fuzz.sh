#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 60) from its committed corpus. Reports executions and coverage
# per target; a finding is kept in fuzz-findings/ and makes the script fail. TVX_FUZZ_SEED fixes
# the fuzzer's random seed (CI does, so that its short run is the same at every stop).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTVX_FUZZ=ON -DTVX_SANITIZE=address,undefined -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target tvx_fuzz_targets -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
findings=$PWD/fuzz-findings
mkdir -p "$findings"
failed=0
printf '%-18s %12s %8s %8s %s\n' target executions exec/s cov result
for target in "${targets[@]}"; do
  # The committed corpus is the seed; what the run adds stays in the build folder.
  work=build-fuzz/corpus/$target
  mkdir -p "$work"
  dict=()
  [ -f "tests/fuzz/dict/$target.dict" ] && dict=(-dict="tests/fuzz/dict/$target.dict")
  log=build-fuzz/fuzz-$target.log
  status=ok
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -seed="${TVX_FUZZ_SEED:-0}" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$findings/$target-" "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    status="FINDING (see $log and $findings)"
    failed=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-18s %12s %8s %8s %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$status"
done
exit $failed
