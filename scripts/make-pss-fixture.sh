#!/usr/bin/env bash
# Makes qemu/fixtures/pss-sha256-salt8.txt: an RSA-2048 modulus, a SHA-256 digest and an RSASSA-PSS
# signature over it (MGF1-SHA-256, 8-byte salt) made by OpenSSL, as hex lines for the real-firmware
# harness. The committed file was made by this script; running it again makes a new key.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/qemu/fixtures/pss-sha256-salt8.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/key.pem" 2>/dev/null
printf 'signed by the harness fixture' > "$work/message"
openssl dgst -sha256 -binary "$work/message" > "$work/digest"
openssl pkeyutl -sign -inkey "$work/key.pem" -in "$work/digest" -out "$work/signature" \
  -pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:8 -pkeyopt rsa_mgf1_md:sha256
modulus=$(openssl rsa -in "$work/key.pem" -noout -modulus 2>/dev/null | cut -d= -f2 | tr 'A-F' 'a-f')
{
  echo "# made by scripts/make-pss-fixture.sh (OpenSSL $(openssl version | cut -d' ' -f2))"
  echo "modulus $modulus"
  echo "digest $(xxd -p -c 1000 "$work/digest")"
  echo "signature $(xxd -p -c 1000 "$work/signature")"
} > "$out"
echo "wrote $out"
