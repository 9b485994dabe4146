#!/usr/bin/env bash
# Makes pkcs7/fixtures/layout: images whose layout the firmware reads in its own way, signed by
# sbsign with OVMF's snakeoil key (/usr/share/ovmf, not secret), so that they stay the same
# whoever runs this. README.md there lists each file.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
edit="$top/scripts/pkcs7-der-edit.py"
out="$top/pkcs7/fixtures/layout"
image="$top/pkcs7/fixtures/image.efi"
cert=/usr/share/ovmf/PkKek-1-snakeoil.pem
fail() { echo "make-layout-fixtures: $*" >&2; exit 1; }
for c in openssl sbsign sbverify osslsigncode python3; do command -v "$c" >/dev/null || fail "$c is missing"; done
[ -f "$cert" ] || fail "$cert is missing (package ovmf)"

w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
openssl rsa -in /usr/share/ovmf/PkKek-1-snakeoil.key -passin pass:snakeoil -out "$w/snakeoil.key" 2>/dev/null
openssl x509 -in "$cert" -outform DER -out "$out/snakeoil.der"

# image.efi's sections lie at 0x400, 0x600 and 0x800, 0x200 octets each, after 0x400 of headers.
python3 "$edit" pe-gap "$image" 0x600 0x200 "$w/gap-between-sections.efi"
python3 "$edit" pe-gap "$image" 0x400 0x200 "$w/gap-after-headers.efi"
for f in gap-between-sections gap-after-headers; do
  sbsign --key "$w/snakeoil.key" --cert "$cert" --output "$out/$f.efi" "$w/$f.efi" 2>/dev/null
  sbverify --cert "$cert" "$out/$f.efi" >/dev/null 2>&1 || fail "$f.efi does not verify (sbverify)"
  # The digest sbsign signed, the firmware's view of the image.
  python3 "$edit" pe-extract "$out/$f.efi" "$w/$f.p7"
  python3 "$edit" spc-digest "$w/$f.p7" | xxd -r -p > "$out/$f.digest"
done
# Header fields the firmware's PE loader reads (NumberOfRvaAndSizes 15 under a SizeOfOptionalHeader
# made for 16) or leaves unread (FileAlignment 0x300; .rdata's raw data at .text's offset).
python3 "$edit" pe-set "$image" 0xfc 4 15 "$w/rva-mismatch.efi"
python3 "$edit" pe-set "$image" 0xb4 4 0x300 "$w/file-alignment-0x300.efi"
python3 "$edit" pe-set "$image" 0x1bc 4 0x400 "$w/overlapping-sections.efi"
for f in rva-mismatch file-alignment-0x300 overlapping-sections; do
  sbsign --key "$w/snakeoil.key" --cert "$cert" --output "$out/$f.efi" "$w/$f.efi" 2>/dev/null
  sbverify --cert "$cert" "$out/$f.efi" >/dev/null 2>&1 || fail "$f.efi does not verify (sbverify)"
done
# The PE32 optional header, signed by osslsigncode (sbsign takes PE32 only for a 32-bit machine).
python3 "$edit" pe-to-pe32 "$image" "$w/pe32.efi"
osslsigncode sign -h sha256 -certs "$cert" -key "$w/snakeoil.key" -n "layout" -in "$w/pe32.efi" -out "$out/pe32.efi" \
  >/dev/null
osslsigncode verify -in "$out/pe32.efi" -CAfile "$cert" >/dev/null 2>&1 || fail "pe32.efi does not verify (osslsigncode)"
echo "made $out"
