#!/usr/bin/env bash
# Installs the Windows installer silently under wine in a wine prefix made afresh, on a virtual
# X display, and checks what it leaves: the programs, the texts and licences, the start menu
# entry, the entry in the list of programs; starts the installed wizard once against a
# simulated station and the installed tvxboot.exe; then uninstalls it and checks that all of
# it is gone.
#   bash tests/packaging/check-windows-installer.sh TVX_BootLoader-<version>-setup.exe
set -euo pipefail
setup=$(realpath "$1")
work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$work/prefix WINEDLLOVERRIDES=mscoree,mshtml=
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
dir="$WINEPREFIX/drive_c/Program Files/TVX_BootLoader"
entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Travonix Aktualisierungsprogramm.lnk"
guide="${entry%.lnk} - Anleitung.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TVX_BootLoader'

check "the installer runs silently" wine "$setup" /S
for file in TVX_BootLoader.exe tvxboot.exe uninstall.exe Anleitung.txt \
  licences/TVX_BootLoader.txt licences/gcc-mingw-w64-base.txt licences/mingw-w64-common.txt \
  licences/nlohmann-json3-dev.txt licences/libz-mingw-w64-dev.txt; do
  check "installed: $file" test -s "$dir/$file"
done
check "the start menu entry" test -s "$entry"
check "the start menu entry of the guide" test -s "$guide"
check "the entry in the list of programs" wine reg query "$key" /v UninstallString
check "the installed wizard updates a simulated station" wine "$dir/TVX_BootLoader.exe" --sim \
  --sim-timing instant --screenshots 'C:\tvx-check'
check "... and showed its five pages" test -s "$WINEPREFIX/drive_c/tvx-check/5-fail.png"
check "the installed tvxboot.exe lists a simulated station" wine "$dir/tvxboot.exe" --sim list

# The uninstaller copies itself away and returns at once; what it removes goes meanwhile, the
# folder first and its registry keys after it.
check "the uninstaller runs silently" wine "$dir/uninstall.exe" /S
for _ in $(seq 1 300); do
  [ ! -e "$dir" ] && ! wine reg query "$key" >/dev/null 2>&1 && break
  sleep 0.2
done
check "the programs are gone" test ! -e "$dir"
check "the start menu entry is gone" test ! -e "$entry"
check "the guide's start menu entry is gone" test ! -e "$guide"
check "the entry in the list of programs is gone" bash -c "! wine reg query '$key'"
exit $failed
