#!/usr/bin/env bash
# Checks the Windows installer of a cross build (scripts/package-windows.sh BUILD) under wine,
# in a wine prefix made afresh, on a virtual X display:
# - an older version installed first (made here from the same script and staged files, with one
#   file more) is replaced: one entry in the list of programs, with the publisher and the new
#   version, and none of the older version's files left;
# - the install is the user's (no administrator rights asked for): the programs, the texts and
#   licences, the start menu entries; the installed wizard runs a pass against a simulated
#   station and the installed tvxboot.exe lists one; the installer's version information;
# - uninstalling takes all of that away and keeps what is the owner's: the reports, a backup
#   kept beside the programs, the wizard's place in the registry;
# - at 96, 144 and 192 dpi every page of the installer and the uninstaller (a copy of the
#   installer made here that measures its pages from inside, tests/packaging/InstallerLayout.cpp)
#   has each of its texts whole, no licence page and no line naming the tool that made it.
#   bash tests/packaging/check-windows-installer.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
setup=$(ls "$build"/TVX_BootLoader-*-setup.exe)
version=$(basename "$setup" | sed -E 's/TVX_BootLoader-(.*)-setup\.exe/\1/')
firmware=$(sed -n 's/.*"Comments", "Mitgebrachte Firmware \(.*\)"/\1/p' \
  "$build/src/cli/tvxboot-resources/tvxboot.rc")
work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$work/prefix WINEDLLOVERRIDES=mscoree,mshtml=

# The installers made for the check, from the same script and staged files (zlib: made faster).
make_installer() {  # output stage version [makensis options]
  local output=$1 stage=$2 made=$3
  shift 3
  makensis -V1 -X"SetCompressor /FINAL zlib" -DSTAGE="$stage" -DVERSION="$made" \
    -DFIRMWARE="$firmware" -DOUTFILE="$output" "$@" "$root/packaging/windows/TVX_BootLoader.nsi"
}
cp -r "$build/package/installer" "$work/older"
echo "Nur in der älteren Version." >"$work/older/licences/entfallen.txt"
make_installer "$work/older-setup.exe" "$work/older" 1.0.0 &
make_installer "$work/layout-setup.exe" "$build/package/installer" "$version" \
  -DLAYOUT_CHECK="$build/tests/packaging" &
wait

# One display for the whole check: wine's desktop stays with the prefix.
display=$(for n in $(seq 120 199); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { echo $n; break; }
done)
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=:$display
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
if [ ! -e "/tmp/.X11-unix/X$display" ]; then
  echo "check-windows-installer.sh: Xvfb did not start" >&2
  exit 1
fi
wine wineboot --init >/dev/null 2>&1

failed=0
check() {  # what, command...
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failed=1
  fi
}
windows_folder() {  # %NAME%: that folder of the user, as Windows names it
  wine cmd /c echo "$1" | tr -d '\r'
}
windir="$(windows_folder %LOCALAPPDATA%)\Programs\TVX_BootLoader"
local_data=$(winepath -u "$(windows_folder %LOCALAPPDATA%)" 2>/dev/null)
dir="$local_data/Programs/TVX_BootLoader"
menu="$(winepath -u "$(windows_folder %APPDATA%)" 2>/dev/null)/Microsoft/Windows/Start Menu/Programs"
entry="$menu/Travonix Aktualisierungsprogramm.lnk"
guide="$menu/Travonix Aktualisierungsprogramm - Anleitung.lnk"
programs='Software\Microsoft\Windows\CurrentVersion\Uninstall'
key="HKCU\\$programs\\TVX_BootLoader"
value() {  # key name: the registry value as the list of programs reads it
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p"
}
entries() {  # how many entries in the list of programs name the wizard, the user's and all users'
  local count=0 hive found
  for hive in HKCU HKLM; do
    found=$(wine reg query "$hive\\$programs" /s 2>/dev/null | tr -d '\r' |
      grep -c 'DisplayName *REG_SZ *Travonix Aktualisierungsprogramm$' || true)
    count=$((count + found))
  done
  echo "$count"
}
# The uninstaller copies itself away and returns at once; what it removes goes meanwhile, the
# files first and its registry key after them.
uninstalled() {
  for _ in $(seq 1 300); do
    [ ! -e "$dir/uninstall.exe" ] && ! wine reg query "$key" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

check "an older version installs silently" wine "$work/older-setup.exe" /S
check "... with its own file" test -s "$dir/licences/entfallen.txt"
check "... and its version in the list of programs" test "$(value "$key" DisplayVersion)" = 1.0.0
check "the installer runs silently over it" wine "$setup" /S
check "one entry in the list of programs" test "$(entries)" = 1
check "... with the new version" test "$(value "$key" DisplayVersion)" = "$version"
check "... and the publisher" test "$(value "$key" Publisher)" = kromt
check "... of the user, not of all users" bash -c "! wine reg query 'HKLM\\$programs\\TVX_BootLoader'"
check "the older version's file is gone" test ! -e "$dir/licences/entfallen.txt"
for file in TVX_BootLoader.exe tvxboot.exe uninstall.exe Anleitung.txt \
  licences/TVX_BootLoader.txt licences/gcc-mingw-w64-base.txt licences/mingw-w64-common.txt \
  licences/nlohmann-json3-dev.txt licences/libz-mingw-w64-dev.txt; do
  check "installed: $file" test -s "$dir/$file"
done
check "the start menu entry" test -s "$entry"
check "the start menu entry of the guide" test -s "$guide"
check "the uninstaller in the list of programs" \
  test "$(value "$key" UninstallString)" = "\"$windir\\uninstall.exe\""
check "the installer's version information and manifest" \
  env TVX_CHECK_INSTALLER="$(winepath -w "$setup" 2>/dev/null)" \
  wine "$build/tests/app/win/tvx_program_resources_tests.exe" --gtest_filter='*Installer*'
check "the installed wizard updates a simulated station" wine "$dir/TVX_BootLoader.exe" --sim \
  --sim-timing instant --screenshots 'C:\tvx-check'
check "... and showed its five pages" test -s "$WINEPREFIX/drive_c/tvx-check/5-fail.png"
check "the installed tvxboot.exe updates a simulated station" wine "$dir/tvxboot.exe" --sim \
  --sim-timing instant update
check "... and leaves its report" compgen -G "$local_data/TVX_BootLoader/Berichte/*.txt"

# What the owner keeps: a backup beside the programs, the reports, the wizard's place.
mkdir -p "$dir/Sicherungen/298"
echo ":00000001FF" >"$dir/Sicherungen/298/1.0A-20270101-120000.hex"
check "the uninstaller runs silently" wine "$dir/uninstall.exe" /S
check "... and is done" uninstalled
for file in TVX_BootLoader.exe tvxboot.exe uninstall.exe Anleitung.txt licences; do
  check "gone: $file" test ! -e "$dir/$file"
done
check "the start menu entry is gone" test ! -e "$entry"
check "the guide's start menu entry is gone" test ! -e "$guide"
check "the entry in the list of programs is gone" test "$(entries)" = 0
check "the backup beside the programs is kept" test -s "$dir/Sicherungen/298/1.0A-20270101-120000.hex"
check "the reports are kept" compgen -G "$local_data/TVX_BootLoader/Berichte/*.txt"
check "the wizard's place is kept" \
  wine reg query 'HKCU\Software\kromt\TVX_BootLoader\Forms\MainForm' /v Usage

# Every page at three densities, installed and uninstalled by hand as it were.
layout=$work/layout.txt
for dpi in 96 144 192; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  TVX_INSTALLER_LAYOUT=$layout timeout 120 wine "$work/layout-setup.exe" >/dev/null 2>&1 || true
  TVX_INSTALLER_LAYOUT=$layout timeout 120 wine "$dir/uninstall.exe" "_?=$windir" \
    >/dev/null 2>&1 || true
done
for dpi in 96 144 192; do
  for page in Verzeichnis Installation Abschluss "Deinstallation bestätigen" Deinstallation; do
    check "at $dpi dpi the page $page" grep -qx "$page	dpi	$dpi" "$layout"
  done
done
cut=$(grep -P '\tCUT\t' "$layout" || true)
check "every text of every page whole" test -z "$cut"
[ -z "$cut" ] || echo "$cut"
check "no licence page" bash -c "! grep -qi 'lizenz' '$layout'"
check "no line naming the tool that made the installer" bash -c "! grep -qi 'nullsoft' '$layout'"
exit $failed
