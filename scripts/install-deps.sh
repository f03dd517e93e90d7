#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need, if any is
# missing; with "windows", those of the Windows cross build and of running it under wine; with
# "package", those that build the Debian package and check it; with "kernel", those that boot
# Debian's kernel in qemu for the tests on the real USB stack. Several sets may be named at
# once ("build" is the first); one apt run installs them all. Safe to run again.
#   bash scripts/install-deps.sh [build] [windows] [package] [kernel]
set -euo pipefail
packages_of() {  # set
  case $1 in
    build)
      echo g++ clang libclang-rt-14-dev cmake ninja-build pkg-config python3 libgtest-dev \
        libgmock-dev libbenchmark-dev nlohmann-json3-dev zlib1g-dev qt6-base-dev qt6-svg-dev \
        fonts-liberation xvfb xauth time ;;
    windows)
      echo cmake ninja-build g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev \
        libz-mingw-w64-dev wine osslsigncode openssl \
        wine64 zip librsvg2-bin python3 xvfb xauth imagemagick nsis ;;
    package)
      echo dpkg-dev file lintian desktop-file-utils appstream xvfb xauth x11-utils imagemagick ;;
    kernel)
      echo qemu-system-x86 busybox-static cpio ;;
    *)
      echo "install-deps.sh: unknown set \"$1\"" >&2
      return 1 ;;
  esac
}
packages=()
for set in "${@:-build}"; do
  list=$(packages_of "$set")
  read -r -a more <<<"$list"
  packages+=("${more[@]}")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
