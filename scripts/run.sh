#!/usr/bin/env bash
# Installs what is missing, builds the program and runs its main job: for now the list of the
# stations connected to this computer. Arguments go to tvxboot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF \
  -DTVX_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target tvxboot >/dev/null
exec ./build-release/src/cli/tvxboot "${@:-list}"
