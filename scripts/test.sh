#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three ways: a plain build with g++,
# an AddressSanitizer + UndefinedBehaviorSanitizer build with clang, and the transport,
# simulator, station, update pass and replay tests under ThreadSanitizer; then the Debian package
# and its checks, the Windows cross build's tests under wine, and every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

build() {  # dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTVX_BUILD_BENCH=OFF -DTVX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== plain build (g++)"
build build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 120

echo "== address + undefined behaviour sanitizers (clang)"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DTVX_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 300

echo "== thread sanitizer, transport, simulator, station, update pass and replay tests (clang)"
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DTVX_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 300 \
  -L "transport|sim|device|pass|trace"
echo "== Debian package: its files, lintian, the programs from a scratch root, the menu entry"
bash tests/packaging/check-package.sh "$(bash scripts/package.sh)"
echo "== Windows: mingw-w64 cross build, its tests under wine"
bash scripts/test-windows.sh
echo "== every fuzz target for 15 s (clang, libFuzzer)"
TVX_FUZZ_SEED=1 bash scripts/fuzz.sh 15
echo "== all tests passed"
