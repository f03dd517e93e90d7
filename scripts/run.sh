#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job: the update wizard, or
# without a display the same update pass in the terminal. Arguments go to TVX_BootLoader, e.g.
# --sim for a simulated station, --console for the terminal even with a display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF \
  -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target TVX_BootLoader tvxboot >/dev/null
exec ./build-release/src/app/qt/TVX_BootLoader "$@"
