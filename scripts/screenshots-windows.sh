#!/usr/bin/env bash
# Pictures of the five pages of the Windows wizard (TVX_BootLoader.exe from the cross build in
# build-windows/), rendered under wine on a virtual X display against a simulated station, in a
# wine prefix made afresh: introduction, connection, the update page in the middle of a pass,
# success, and the fail page from a second pass whose station drops off the bus on purpose.
#   bash scripts/screenshots-windows.sh          saves them into docs/screenshots/windows/
#   bash scripts/screenshots-windows.sh --check  fails unless they equal those saved there,
#                                                pixel for pixel
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
[ "${1:-}" = "--check" ] && check=true
exe=build-windows/src/app/win/TVX_BootLoader.exe
if [ ! -f "$exe" ]; then
  bash scripts/install-deps.sh windows
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
    -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-windows --target TVX_BootLoader
fi
saved=docs/screenshots/windows
pages=(1-introduction 2-connection 3-update 4-success 5-fail)
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/shots"
# The window's placement and the desktop go to the fresh prefix, not the user's.
WINEDEBUG=-all WINEPREFIX=$work/prefix WINEDLLOVERRIDES=mscoree,mshtml= \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  wine "$exe" --sim --sim-timing instant --screenshots "Z:$work/shots" >/dev/null
if $check; then
  failed=0
  for page in "${pages[@]}"; do
    differing=$(compare -metric AE "$saved/$page.png" "$work/shots/$page.png" null: 2>&1 || true)
    if [ "$differing" = 0 ]; then
      echo "same: $page"
    else
      echo "DIFFERENT: $page ($differing pixels)"
      failed=1
    fi
  done
  exit $failed
fi
mkdir -p "$saved"
for page in "${pages[@]}"; do
  # The program stores its pictures uncompressed; without a date they stay the same bytes.
  convert "$work/shots/$page.png" -strip "$saved/$page.png"
  echo "$saved/$page.png"
done
