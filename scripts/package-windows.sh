#!/usr/bin/env bash
# Leaves in build-windows-package/ (or in the cross build named as the argument, which the
# Windows tests use):
#   tvxboot-windows-x64.zip: tvxboot.exe (one static program, nothing to install beside it), the
#     owners' guide and the licence texts of what is linked in;
#   TVX_BootLoader-<version>-setup.exe: the installer (NSIS) of the wizard TVX_BootLoader.exe
#     and tvxboot.exe, with a start menu entry, the same texts and an uninstaller.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
build=${1:-build-windows-package}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
    -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=OFF -DTVX_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target tvxboot TVX_BootLoader
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
# The carried firmware's version as the programs show it, from their version information.
firmware=$(sed -n 's/.*"Comments", "Mitgebrachte Firmware \(.*\)"/\1/p' \
  $build/src/cli/tvxboot-resources/tvxboot.rc)

rm -rf $build/package
stage=$build/package/tvxboot
mkdir -p "$stage/licences"
cp $build/src/cli/tvxboot.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/tvxboot.exe"
# The owners' guide, in Windows' line ends.
sed 's/$/\r/' docs/Anleitung.md >"$stage/Anleitung.txt"
# Linked into the programs: the C++ runtime and libgcc (GCC runtime library exception), the
# mingw-w64 runtime and winpthreads, nlohmann-json, zlib.
for package in gcc-mingw-w64-base mingw-w64-common nlohmann-json3-dev libz-mingw-w64-dev; do
  cp "/usr/share/doc/$package/copyright" "$stage/licences/$package.txt"
done
rm -f $build/tvxboot-windows-x64.zip
(cd $build/package && zip -qr ../tvxboot-windows-x64.zip tvxboot)
echo "$build/tvxboot-windows-x64.zip"

installer=$build/package/installer
cp -r "$stage" "$installer"
cp $build/src/app/win/TVX_BootLoader.exe "$installer/"
x86_64-w64-mingw32-strip "$installer/TVX_BootLoader.exe"
cp $build/src/app/win/art/program.ico "$installer/"
sed 's/$/\r/' packaging/copyright >"$installer/licences/TVX_BootLoader.txt"
setup=$build/TVX_BootLoader-$version-setup.exe
makensis -V2 -DSTAGE="$PWD/$installer" -DVERSION="$version" -DFIRMWARE="$firmware" \
  -DOUTFILE="$PWD/$setup" packaging/windows/TVX_BootLoader.nsi
echo "$setup"
