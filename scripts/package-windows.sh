#!/usr/bin/env bash
# Leaves in build-windows-package/ (or in the cross build named as the first argument, which
# the Windows tests use, or in the folder named as the second):
#   tvxboot-windows-x64.zip: tvxboot.exe (one static program, nothing to install beside it), the
#     owners' guide and the licence texts of what is linked in;
#   TVX_BootLoader-<version>-setup.exe: the installer (NSIS) of the wizard TVX_BootLoader.exe
#     and tvxboot.exe, with a start menu entry, the same texts and an uninstaller.
# With TVX_SIGN_CERT and TVX_SIGN_KEY set (scripts/sign-windows.sh says what else it reads),
# both programs, the uninstaller and the installer are signed; without them, none is.
#   bash scripts/package-windows.sh [BUILD [OUT]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh windows
build=${1:-build-windows-package}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
    -DTVX_BUILD_WIZARD=OFF -DTVX_BUILD_BENCH=OFF -DTVX_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
out=${2:-$build}
mkdir -p "$out"
signing=false
if [ -n "${TVX_SIGN_CERT:-}${TVX_SIGN_KEY:-}" ]; then
  if [ -z "${TVX_SIGN_CERT:-}" ] || [ -z "${TVX_SIGN_KEY:-}" ]; then
    echo "package-windows.sh: TVX_SIGN_CERT and TVX_SIGN_KEY are given together, or neither" >&2
    exit 1
  fi
  signing=true
fi
cmake --build "$build" -j "$(nproc)" --target tvxboot TVX_BootLoader
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
# The carried firmware's version as the programs show it, from their version information.
firmware=$(sed -n 's/.*"Comments", "Mitgebrachte Firmware \(.*\)"/\1/p' \
  $build/src/cli/tvxboot-resources/tvxboot.rc)

rm -rf "$out/package"
stage=$out/package/tvxboot
mkdir -p "$stage/licences"
cp $build/src/cli/tvxboot.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/tvxboot.exe"
if $signing; then bash scripts/sign-windows.sh "$stage/tvxboot.exe"; fi
# The owners' guide, in Windows' line ends.
sed 's/$/\r/' docs/Anleitung.md >"$stage/Anleitung.txt"
# Linked into the programs: the C++ runtime and libgcc (GCC runtime library exception), the
# mingw-w64 runtime and winpthreads, nlohmann-json, zlib.
for package in gcc-mingw-w64-base mingw-w64-common nlohmann-json3-dev libz-mingw-w64-dev; do
  cp "/usr/share/doc/$package/copyright" "$stage/licences/$package.txt"
done
rm -f "$out/tvxboot-windows-x64.zip"
(cd "$out/package" && zip -qr ../tvxboot-windows-x64.zip tvxboot)
echo "$out/tvxboot-windows-x64.zip"

installer=$out/package/installer
cp -r "$stage" "$installer"
cp $build/src/app/win/TVX_BootLoader.exe "$installer/"
x86_64-w64-mingw32-strip "$installer/TVX_BootLoader.exe"
if $signing; then bash scripts/sign-windows.sh "$installer/TVX_BootLoader.exe"; fi
cp $build/src/app/win/art/program.ico "$installer/"
# The picture beside the finish page's text, in the wizard's grey with its icon, drawn at 200 %
# of the room it has at 96 dpi (164 x 314), so that it stays sharp on larger scales.
rsvg-convert -w 192 -h 192 -o "$out/package/program-192.png" src/app/art/program.svg
convert -size 328x628 xc:'#808080' "$out/package/program-192.png" -geometry +68+96 -composite \
  -strip BMP3:"$installer/finish.bmp"
sed 's/$/\r/' packaging/copyright >"$installer/licences/TVX_BootLoader.txt"
setup=$(realpath "$out")/TVX_BootLoader-$version-setup.exe
# makensis signs the uninstaller before it packs it, and the installer once it is written.
sign=()
if $signing; then sign=(-DSIGN="bash $PWD/scripts/sign-windows.sh"); fi
makensis -V2 -DSTAGE="$(realpath "$installer")" -DVERSION="$version" -DFIRMWARE="$firmware" \
  "${sign[@]}" -DOUTFILE="$setup" packaging/windows/TVX_BootLoader.nsi
echo "$setup"
