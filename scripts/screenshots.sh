#!/usr/bin/env bash
# Builds the wizard and saves a picture of each of its five pages into docs/screenshots,
# rendered under Xvfb against a simulated station: introduction, connection, the update page
# in the middle of a pass, success, and the fail page from a pass whose station drops off the
# bus on purpose. Further arguments go to the program, e.g. --sim-timing usb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
command -v xvfb-run >/dev/null || {
  echo "screenshots.sh: xvfb-run is missing (Debian package xvfb)" >&2
  exit 1
}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF \
  -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target TVX_BootLoader >/dev/null
exe=$(find build-release -type f -name TVX_BootLoader -perm -u+x | head -n 1)
[ -n "$exe" ] || { echo "screenshots.sh: TVX_BootLoader was not built" >&2; exit 1; }

out=docs/screenshots
mkdir -p "$out"
rm -f "$out"/{1-introduction,2-connection,3-update,4-success,5-fail}.png
# The window's placement goes to a settings folder of its own, not the user's.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$exe" --sim --sim-timing instant "$@" --screenshots "$out"
