#!/usr/bin/env bash
# The Windows build, checked here: cross-builds tvxboot.exe, the wizard TVX_BootLoader.exe and
# the tests for 64-bit Windows with mingw-w64 into build-windows/, runs the tests under wine (the
# Windows HID back-end against wine's own HID devices, everything else against the simulator;
# the wizard's window on a virtual X display, at 96, 144 and 192 dpi), checks the wizard's
# pictures of its pages at those densities, the installer and its signing, and compares what
# tvxboot.exe --sim prints with what the Linux build prints for the same commands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
jobs=$(nproc)
root=$PWD

# The program as it is shipped (a release build); the tests' own files unoptimised and without
# debug information, which nothing reads under wine.
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
  -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=OFF -DTVX_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DTVX_TEST_CXX_FLAGS=-O0 >/dev/null
cmake --build build-windows -j "$jobs"

export WINEDEBUG=-all WINEPREFIX=$root/build-windows/wineprefix WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY
# Wine's own services start here, once, and stay until the end: started by a test, they would
# hold that test's output open, and ctest would count the test running until the last wine
# program ended.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init >/dev/null 2>&1
# A program that wine fails to end is started once more; a test that fails fails.
ctest --test-dir build-windows --output-on-failure -j "$((jobs * 2))" --repeat after-timeout:2

# The checks below each have a wine prefix of their own, or none: they run side by side, and
# each one's lines are shown once it is done.
checks=$(mktemp -d)
trap 'rm -rf "$checks"; wineserver -k 2>/dev/null || true' EXIT
bash scripts/screenshots-windows.sh --check >"$checks/screenshots.txt" 2>&1 &
screenshots=$!
(bash scripts/package-windows.sh build-windows >/dev/null &&
  bash tests/packaging/check-windows-installer.sh build-windows &&
  bash tests/packaging/check-windows-signing.sh build-windows) >"$checks/installer.txt" 2>&1 &
installer=$!
failed=0
shown() {  # pid heading file
  local status=0
  wait "$1" || status=1
  echo "$2"
  cat "$3"
  [ $status -eq 0 ] || failed=1
}

# The Linux build of the package (as CI made it) or of the tests, else a build of its own.
linux_build=build-test
[ -f build-package/build.ninja ] && linux_build=build-package
if [ ! -f "$linux_build/build.ninja" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build-test -G Ninja -DTVX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null
fi
cmake --build "$linux_build" -j "$jobs" --target tvxboot
linux=$root/$linux_build/src/cli/tvxboot
work=$(mktemp -d)
trap 'rm -rf "$work" "$checks"; wineserver -k 2>/dev/null || true' EXIT
mkdir "$work/linux" "$work/windows"
cp build-windows/firmware/Firmware.hex "$work/linux/"
cp build-windows/firmware/Firmware.hex "$work/windows/"
# A file name as owners write them, with an umlaut, as the command line hands it over.
cp build-windows/firmware/Firmware.hex "$work/linux/Firmwäre.hex"
cp build-windows/firmware/Firmware.hex "$work/windows/Firmwäre.hex"
# Line ends are the system's own; the transfer rates are whatever this machine managed; a
# report is left where each system keeps them.
normal() {
  tr -d '\r' <"$1" | sed -E -e 's/ +[0-9.]+ KiB\/s  noch [0-9:]+//' \
    -e 's/^Bericht: .*$/Bericht: .../'
}
echo "== tvxboot.exe prints what tvxboot prints on Linux (the other checks meanwhile)"
for command in "list --json" "update" "flash Firmware.hex" "verify Firmware.hex" \
  "verify Firmwäre.hex" "--sim-fault drop@0x01 update" "info"; do
  (cd "$work/linux" && set +e; "$linux" --sim --sim-timing instant --sim-state stations \
    $command >out.txt 2>&1; echo "exit $?" >>out.txt)
  # As cmake/wine-start.sh does for the tests: a program that wine ended unrun, a failing exit
  # with nothing printed, is started once more.
  for attempt in 1 2; do
    (cd "$work/windows" && set +e; wine "$root/build-windows/src/cli/tvxboot.exe" --sim \
      --sim-timing instant --sim-state stations $command >out.txt 2>&1; echo "exit $?" >>out.txt)
    if [ "$attempt" -eq 2 ] || [ "$(wc -l <"$work/windows/out.txt")" -gt 1 ] ||
      grep -qx "exit 0" "$work/windows/out.txt"; then
      break
    fi
    echo "wine ended tvxboot.exe $command unrun ($(cat "$work/windows/out.txt")); once more"
  done
  if diff <(normal "$work/linux/out.txt") <(normal "$work/windows/out.txt"); then
    echo "same: tvxboot $command"
  else
    echo "DIFFERENT: tvxboot $command"
    failed=1
  fi
done
shown $screenshots "== TVX_BootLoader.exe draws its pages as docs/screenshots/windows shows them" \
  "$checks/screenshots.txt"
shown $installer "== the installer under wine, its pages at three densities; signed" \
  "$checks/installer.txt"
exit $failed
