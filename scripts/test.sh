#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test three ways: with g++ in the Debian
# package's own release build (then the package and its checks), with clang under
# AddressSanitizer + UndefinedBehaviorSanitizer (that build also holds the fuzz targets), and the
# transport, simulator, station, update pass and replay tests under ThreadSanitizer; then the
# Windows cross build's tests under wine, and every fuzz target briefly; and the programs against
# the real kernel's USB and HID stack in a VM.
# Each stage says how long it took, and a table of the stages' times ends the output, also when
# a stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
jobs=$(nproc)

configure() {  # dir, extra cmake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTVX_BUILD_BENCH=OFF -DTVX_WERROR=ON "$@" >/dev/null
}

stage "packages" bash scripts/install-deps.sh build package kernel
# What only the Windows stage needs comes meanwhile.
windows_packages=$(mktemp)
bash scripts/install-deps.sh windows >"$windows_packages" 2>&1 &
windows_packages_job=$!

# Most tests wait on threads and the simulated stations rather than compute, so more of them run
# at once than there are processors; under the sanitizers they compute several times more.
waiting_jobs=$((jobs * 3))
sanitizer_jobs=$((jobs * 2))

plain() {
  # The tests' own files unoptimised: only the code under test needs to be the shipped code.
  bash scripts/package.sh -DTVX_BUILD_TESTS=ON -DTVX_WERROR=ON -DTVX_TEST_CXX_FLAGS="-O0" \
    >/dev/null
  ctest --test-dir build-package --output-on-failure -j "$waiting_jobs" --timeout 120
}

# The code under test at -O1, which the sanitizers' own guides recommend and which runs the
# tests in half the processor time of -O0; the tests' own files unoptimised, as they compile
# twice as fast so.
sanitizer_configure() {  # dir, extra cmake arguments...
  local dir=$1
  shift
  configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_CXX_COMPILER=clang++ -DTVX_TEST_CXX_FLAGS="-O0" "$@"
}
stage "plain build (g++): the Debian package's build and every test against it" plain

package() { bash tests/packaging/check-package.sh build-package/*.deb; }
stage "Debian package: its files, lintian, the programs from a scratch root, the menu entry" package

# Its packages came with the first stage's: apt must not meet the Windows set's install.
kernel() { bash tests/kernel/run.sh build-package; }
stage "the programs on Linux's own USB and HID stack: Debian's kernel in qemu, dummy_hcd" kernel

asan() {
  sanitizer_configure build-asan -DTVX_SANITIZE=address,undefined -DTVX_FUZZ=ON
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$sanitizer_jobs" --timeout 300
}
stage "address + undefined behaviour sanitizers (clang), with the fuzz targets" asan

tsan() {
  # Only the test programs of these labels are built and run.
  local labels=(transport sim device pass trace)
  sanitizer_configure build-tsan -DTVX_SANITIZE=thread
  cmake --build build-tsan -j "$jobs" --target "${labels[@]/#/tvx_tests_}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$sanitizer_jobs" --timeout 300 \
    -L "$(IFS='|'; echo "${labels[*]}")"
}
stage "thread sanitizer: transport, simulator, station, update pass and replay tests (clang)" tsan

windows() {
  if ! wait "$windows_packages_job"; then
    cat "$windows_packages"
    return 1
  fi
  bash scripts/test-windows.sh
}
stage "Windows: mingw-w64 cross build, its tests under wine" windows

stage "every fuzz target for 15 s (clang, libFuzzer)" \
  env TVX_FUZZ_SEED=1 TVX_FUZZ_BUILD=build-asan bash scripts/fuzz.sh 15
echo "== all tests passed"
