#!/usr/bin/env bash
# Runs a program under wine (the first argument is wine itself), as the build's generators and
# the tests do. When many programs start at once, wine now and then ends one at once without
# running any of it: a failing exit with nothing printed. Such a start is made once more; what
# a program that ran did stands as it was.
# With TVX_WINE_DPI set, the prefix's screen density is set to it first (its programs read it
# when they start).
set -u
if [ -n "${TVX_WINE_DPI:-}" ]; then
  "$1" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$TVX_WINE_DPI" /f \
    >/dev/null 2>&1
fi
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  started=$SECONDS
  "$@" >"$out" 2>"$err"
  code=$?
  if [ "$code" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ $((SECONDS - started)) -gt 2 ] ||
    [ "$attempt" -eq 2 ]; then
    cat "$out"
    cat "$err" >&2
    exit "$code"
  fi
  echo "wine-start: ${2:-wine} ended at once with exit code $code, having printed nothing;" \
    "started once more" >&2
done
