#!/usr/bin/env bash
# Builds the Debian package of TVX_BootLoader and tvxboot with CPack (release build, the
# libraries it needs worked out from the programs) and prints the package's path. The build's
# own output goes to stderr, so that `deb=$(bash scripts/package.sh)` gets the path alone.
# Further arguments go to CMake: CI builds the tests in the same folder, so that they test the
# very programs the package holds.
#   bash scripts/package.sh [CMAKE_ARGUMENT...]
set -euo pipefail
cd "$(dirname "$0")/.."
{
  bash scripts/install-deps.sh
  bash scripts/install-deps.sh package
  # Debian's hardening: fortified functions, stack protector, read-only relocations bound now.
  # The package's programs are stripped and no debug symbols are shipped, so none are built.
  flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /'
  }
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF \
    -DTVX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" "$@"
  cmake --build build-package -j "$(nproc)"
  rm -f build-package/*.deb
  (cd build-package && cpack -G DEB)
} >&2
debs=(build-package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
  echo "package.sh: CPack left no single package in build-package" >&2
  exit 1
}
realpath "${debs[0]}"
