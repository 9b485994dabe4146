#!/usr/bin/env bash
# Makes qemu/fixtures/anchor-x509.txt: a self-signed RSA-2048 certificate made by OpenSSL and its
# modulus, as hex lines, for the real-firmware run with an X.509 trust anchor. The committed file was
# made by this script; running it again makes a new key.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/qemu/fixtures/anchor-x509.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 3650 \
  -subj "/C=US/O=CryptoService/CN=Harness Trust Anchor" 2>/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$work/cert.der"
modulus=$(openssl x509 -in "$work/cert.pem" -noout -modulus | cut -d= -f2 | tr 'A-F' 'a-f')
{
  echo "# made by scripts/make-anchor-fixture.sh (OpenSSL $(openssl version | cut -d' ' -f2))"
  echo "certificate $(xxd -p -c 100000 "$work/cert.der")"
  echo "modulus $modulus"
} > "$out"
echo "wrote $out"
