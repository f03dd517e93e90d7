#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256, with Debian's osslsigncode) with the
# certificate and key that the environment names; scripts/package-windows.sh calls it for the
# programs, the installer and the uninstaller when they are given:
#   TVX_SIGN_CERT           the certificate, with the chain up to its issuer, PEM or DER
#   TVX_SIGN_KEY            its private key, PEM or DER
#   TVX_SIGN_PASSWORD_FILE  a file holding the key's password, where it has one
#   TVX_SIGN_TIMESTAMP_URL  a time-stamping service, so that the signature outlasts the
#                           certificate (without it, it ends with the certificate)
#   bash scripts/sign-windows.sh FILE...
set -euo pipefail
: "${TVX_SIGN_CERT:?the certificate to sign with}" "${TVX_SIGN_KEY:?the key to sign with}"
options=(-certs "$TVX_SIGN_CERT" -key "$TVX_SIGN_KEY" -h sha256
  -n "Travonix Aktualisierungsprogramm")
[ -n "${TVX_SIGN_PASSWORD_FILE:-}" ] && options+=(-readpass "$TVX_SIGN_PASSWORD_FILE")
[ -n "${TVX_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$TVX_SIGN_TIMESTAMP_URL")
for file in "$@"; do
  rm -f "$file.signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$file.signing" 2>&1
  then
    cat "$file.signing" >&2
    rm -f "$file.signed" "$file.signing"
    echo "sign-windows.sh: $file could not be signed" >&2
    exit 1
  fi
  rm -f "$file.signing"
  mv "$file.signed" "$file"
done
