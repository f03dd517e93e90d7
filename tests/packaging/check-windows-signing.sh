#!/usr/bin/env bash
# Signs a cross build's programs, uninstaller and installer (scripts/package-windows.sh) with a
# certificate made here for the check and thrown away after it, and checks each signature
# against that certificate; checks too that the packages made without one carry none.
#   bash tests/packaging/check-windows-signing.sh BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
check() {  # what, command...
  local what=$1
  shift
  if "$@" >"$work/out.txt" 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    cat "$work/out.txt"
    failed=1
  fi
}
signed_by_test() {  # file: signed, and by the certificate made here
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1 &&
    grep -q "CN=TVX_BootLoader Testzertifikat" "$work/verify.txt"
}
unsigned() {  # file: carries no signature at all
  ! osslsigncode extract-signature -in "$1" -out "$work/signature.der" >/dev/null 2>&1
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj "/CN=TVX_BootLoader Testzertifikat" -addext "extendedKeyUsage=codeSigning" \
  >/dev/null 2>&1
check "the packages are made and signed with a certificate and key given" \
  env TVX_SIGN_CERT="$work/cert.pem" TVX_SIGN_KEY="$work/key.pem" \
  bash "$root/scripts/package-windows.sh" "$build" "$work/signed"
setup=$(ls "$work"/signed/TVX_BootLoader-*-setup.exe)
check "signed: the installer" signed_by_test "$setup"
check "signed: TVX_BootLoader.exe" signed_by_test "$work/signed/package/installer/TVX_BootLoader.exe"
check "signed: tvxboot.exe" signed_by_test "$work/signed/package/installer/tvxboot.exe"
(cd "$work" && unzip -q signed/tvxboot-windows-x64.zip -d zip)
check "signed: tvxboot.exe in the zip" signed_by_test "$work/zip/tvxboot/tvxboot.exe"
# The uninstaller is packed into the installer; makensis fails the build if it cannot sign it.
check "half a certificate is refused" bash -c "! TVX_SIGN_CERT='$work/cert.pem' \
  bash '$root/scripts/package-windows.sh' '$build' '$work/half'"

for file in "$build"/TVX_BootLoader-*-setup.exe "$build/package/installer/TVX_BootLoader.exe" \
  "$build/package/installer/tvxboot.exe"; do
  check "without a certificate unsigned: ${file#"$build"/}" unsigned "$file"
done
exit $failed
