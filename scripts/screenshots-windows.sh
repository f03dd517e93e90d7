#!/usr/bin/env bash
# Pictures of the five pages of the Windows wizard (TVX_BootLoader.exe from the cross build in
# build-windows/), rendered under wine on a virtual X display against a simulated station, in a
# wine prefix made afresh: introduction, connection, the update page in the middle of a pass,
# success, and the fail page from a second pass whose station drops off the bus on purpose;
# at 96 dpi (100 %, <page>.png), 144 (150 %, <page>@1.5x.png) and 192 (200 %, <page>@2x.png).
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
# Each density's pictures, with the ending of their names.
scales=("96:" "144:@1.5x" "192:@2x")
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
# The window's placement and the desktop go to the fresh prefix, not the user's. One prefix for
# the three densities: each start of the program reads the density anew, and what the first
# left in the registry is taken away before the next.
export WINEDEBUG=-all WINEPREFIX=$work/prefix WINEDLLOVERRIDES=mscoree,mshtml=
export exe work
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  for scale in '"${scales[*]}"'; do
    dpi=${scale%%:*}
    wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f
    wine reg delete "HKCU\\Software\\kromt" /f || true
    mkdir "$work/$dpi"
    wine "$exe" --sim --sim-timing instant --screenshots "Z:$work/$dpi"
  done' >/dev/null 2>&1
if $check; then
  failed=0
  for scale in "${scales[@]}"; do
    for page in "${pages[@]}"; do
      name=$page${scale#*:}
      differing=$(compare -metric AE "$saved/$name.png" "$work/${scale%%:*}/$page.png" null: 2>&1 ||
        true)
      if [ "$differing" = 0 ]; then
        echo "same: $name"
      else
        echo "DIFFERENT: $name ($differing pixels)"
        failed=1
      fi
    done
  done
  exit $failed
fi
mkdir -p "$saved"
for scale in "${scales[@]}"; do
  for page in "${pages[@]}"; do
    name=$page${scale#*:}
    # The program stores its pictures uncompressed; without a date they stay the same bytes.
    convert "$work/${scale%%:*}/$page.png" -strip "$saved/$name.png"
    echo "$saved/$name.png"
  done
done
