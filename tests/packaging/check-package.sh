#!/usr/bin/env bash
# Checks a Debian package from scripts/package.sh as a station owner would meet it: its files,
# lintian, the menu entry and metainfo, and the programs started from a scratch root, the wizard
# through the menu entry's Exec line under Xvfb.
#   bash tests/packaging/check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
repo=$(realpath "$(dirname "$0")/../..")
build=$(dirname "$deb")
id=io.github.tvx_bootloader.TVX_BootLoader
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
check() {  # what, command...
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "ok: $what"
  else
    cat "$work/out" >&2
    fail "$what"
  fi
}

# ---- Every file a desktop install needs, and nothing else ----
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/files"
sort >"$work/expected" <<LIST
/usr/bin/TVX_BootLoader
/usr/bin/tvxboot
/usr/lib/udev/rules.d/70-tvx-bootloader.rules
/usr/share/applications/$id.desktop
/usr/share/bash-completion/completions/tvxboot
/usr/share/doc/tvx-bootloader/Anleitung.md
/usr/share/doc/tvx-bootloader/changelog.Debian.gz
/usr/share/doc/tvx-bootloader/copyright
/usr/share/icons/hicolor/scalable/apps/$id.svg
/usr/share/man/man1/TVX_BootLoader.1.gz
/usr/share/man/man1/tvxboot.1.gz
/usr/share/metainfo/$id.metainfo.xml
LIST
check "the package holds exactly the installed files" diff -u "$work/expected" "$work/files"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
# The build folder's path in any file means something of the build tree came along.
check "no file refers to the build tree" bash -c "! grep -rlF '$build' '$root'"
for program in "$root"/usr/bin/*; do
  check "$(basename "$program") has no run path" bash -c "! readelf -d '$program' | grep -E 'RPATH|RUNPATH'"
done

# ---- Control data and lintian ----
check "named <name>_<version>-<revision>_<arch>.deb" bash -c \
  "[ \"\$(basename '$deb')\" = \"\$(dpkg-deb -f '$deb' Package)_\$(dpkg-deb -f '$deb' Version)_\$(dpkg-deb -f '$deb' Architecture).deb\" ]"
check "dependencies worked out from the programs" bash -c "dpkg-deb -f '$deb' Depends | grep -q libqt6widgets6"
check "lintian reports no errors" lintian --fail-on error "$deb"
# In a container udev does not run: installing must still succeed and do nothing.
check "postinst does nothing where udev does not run" sh "$work/control/postinst" configure
check "postrm does nothing where udev does not run" sh "$work/control/postrm" remove

# ---- Menu entry, icon, metainfo, man pages ----
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
check "desktop-file-validate" desktop-file-validate "$desktop"
check "the entry's icon is in the package" \
  test -f "$root/usr/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$desktop").svg"
check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
for image in $(sed -n 's|.*<image>.*/\([^/]*\)</image>.*|\1|p' "$metainfo"); do
  check "screenshot $image is in docs/screenshots" test -f "$repo/docs/screenshots/$image"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  check "$(basename "$page") reads without warnings" bash -c \
    "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l '$page' 2>&1 >/dev/null | (! grep .)"
done

# ---- The programs from the scratch root ----
export PATH=$root/usr/bin:$PATH
check "tvxboot --help" bash -c "set -o pipefail; tvxboot --help | grep update"
version=$(dpkg-deb -f "$deb" Version)
check "tvxboot --version names the package's version" bash -c \
  "tvxboot --version | grep -qx 'tvxboot ${version%-*} (mitgebrachte Firmware .*)'"
# The man page's command list is made from the table the help is: each command the installed
# program lists is there.
man_has_every_command() {
  local commands
  commands=$(tvxboot --help | sed -n '/^Befehle:/,/^[^ ]/s/^  \([a-z][a-z-]*\).*/\1/p')
  [ -n "$commands" ] || { echo "tvxboot --help lists no command"; return 1; }
  for command in $commands; do
    zcat "$root/usr/share/man/man1/tvxboot.1.gz" | grep -qF "\\fB$command\\fR" ||
      { echo "not in the man page: $command"; return 1; }
  done
}
check "the man page has every command tvxboot --help lists" man_has_every_command
# bash-completion loads a command's file from its folder by the command's name.
completes_the_commands() {
  local offered
  offered=$(bash -c 'source "$1"; COMP_LINE="tvxboot ser"; COMP_POINT=11
    COMP_WORDS=(tvxboot ser); COMP_CWORD=1; _tvxboot; printf "%s\n" "${COMPREPLY[@]}"' _ \
    "$root/usr/share/bash-completion/completions/tvxboot")
  [ "$offered" = service ] || { echo "tvxboot ser completes to: $offered"; return 1; }
}
check "the bash completion completes tvxboot's commands" completes_the_commands
check "TVX_BootLoader --sim --console updates the simulated station" bash -c \
  "set -o pipefail; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
   TVX_BootLoader --sim --console | grep 'wurde erfolgreich abgeschlossen'"

# The menu entry's command, field codes dropped, on a virtual display: its window must show the
# wizard's first page exactly as docs/screenshots has it.
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ *%[fFuUick]//g')
# A runtime folder of its own: a wizard the user has open would take the start over.
mkdir -m 700 "$work/runtime"
cat >"$work/first-page.sh" <<SCRIPT
set -u
XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime $exec_line &
program=\$!
for _ in \$(seq 150); do
  window=\$(xwininfo -root -tree | awk '/"Travonix Aktualisierungsprogramm V/ {print \$1; exit}')
  [ -n "\$window" ] && break
  sleep 0.2
done
[ -n "\$window" ] && sleep 1 && import -window "\$window" "$work/first-page.png"
kill \$program
wait \$program
SCRIPT
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/first-page.sh" >"$work/x.log" 2>&1 || true
check "the menu entry's Exec line shows the first page" \
  compare -metric AE "$work/first-page.png" "$repo/docs/screenshots/1-introduction.png" null:

[ $failed -eq 0 ] && echo "== the package passed every check"
exit $failed
