#!/usr/bin/env bash
# Leaves build-windows-package/tvxboot-windows-x64.zip: tvxboot.exe (one static program, nothing to
# install beside it), the README's Windows section and the licence texts of what is linked in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
cmake -S . -B build-windows-package -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
  -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=OFF -DTVX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build build-windows-package -j "$(nproc)" --target tvxboot

stage=build-windows-package/package/tvxboot
rm -rf build-windows-package/package
mkdir -p "$stage/licences"
cp build-windows-package/src/cli/tvxboot.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/tvxboot.exe"
# The README's section on Windows, in Windows' line ends.
awk '/^## Windows/ {on = 1; print; next} on && /^## / {exit} on' README.md |
  sed 's/$/\r/' >"$stage/README-Windows.txt"
# Linked into the program: the C++ runtime and libgcc (GCC runtime library exception), the
# mingw-w64 runtime and winpthreads, nlohmann-json.
for package in gcc-mingw-w64-base mingw-w64-common nlohmann-json3-dev; do
  cp "/usr/share/doc/$package/copyright" "$stage/licences/$package.txt"
done
rm -f build-windows-package/tvxboot-windows-x64.zip
(cd build-windows-package/package && zip -qr ../tvxboot-windows-x64.zip tvxboot)
echo "build-windows-package/tvxboot-windows-x64.zip"
