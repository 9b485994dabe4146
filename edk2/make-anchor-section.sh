#!/usr/bin/env bash
# Writes the trust-anchor PEIM's raw section data (TrustAnchorPei.anchor.bin): the anchor's type GUID
# in its in-memory byte order (16 octets), then the anchor, which is what the PEIM's HOB hands the
# driver. One anchor, in one of these forms:
#   edk2/make-anchor-section.sh OUTPUT --certificate FILE    X.509 certificate, DER or PEM (EFI_CERT_X509_GUID)
#   edk2/make-anchor-section.sh OUTPUT --sha256 HEX          SHA-256 digest of an RSA-2048 key's modulus,
#                                                            64 hex digits (EFI_CERT_SHA256_GUID)
#   edk2/make-anchor-section.sh OUTPUT --rsa2048-modulus HEX|FILE
#                                                            the raw big-endian modulus, 256 octets as hex
#                                                            digits or a binary file (EFI_CERT_RSA2048_GUID)
#   edk2/make-anchor-section.sh OUTPUT [--fixture] FIXTURE   the certificate line of a fixture of this
#                                                            project's format (qemu/fixtures/anchor-x509.txt)
# Hex may carry colons, spaces or a 0x prefix. The driver compares an RSA-2048 key with a SHA-256
# anchor by the digest of its modulus and with a certificate by the certificate's modulus.
set -euo pipefail

x509_guid='\xa1\x59\xc0\xa5\xe4\x94\xa7\x4a\x87\xb5\xab\x15\x5c\x2b\xf0\x72'   # A5C059A1-94E4-4AA7-87B5-AB155C2BF072
sha256_guid='\x26\x16\xc4\xc1\x4c\x50\x92\x40\xac\xa9\x41\xf9\x36\x93\x43\x28' # C1C41626-504C-4092-ACA9-41F936934328
rsa2048_guid='\xe8\x66\x57\x3c\x9c\x26\x34\x4e\xaa\x14\xed\x77\x6e\x85\xb3\xb6' # 3C5766E8-269C-4E34-AA14-ED776E85B3B6

fail() {
  echo "make-anchor-section: $*" >&2
  exit 1
}
[ $# -ge 2 ] || fail "usage: make-anchor-section.sh OUTPUT --certificate FILE | --sha256 HEX | --rsa2048-modulus HEX|FILE | [--fixture] FIXTURE"
out=$1
form=$2
value=${3:-}
case $form in
  --certificate | --sha256 | --rsa2048-modulus | --fixture) [ $# -eq 3 ] || fail "$form takes one argument" ;;
  -*) fail "unknown form $form" ;;
  *) [ $# -eq 2 ] || fail "one fixture file only"; value=$form; form=--fixture ;;
esac

# Lower-case hex digits of a file, and the normalised hex of a command-line value.
file_hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
clean_hex() {
  local hex=${1#0x}
  hex=$(tr -d ' :\n' <<< "${hex#0X}" | tr '[:upper:]' '[:lower:]')
  [[ $hex =~ ^([0-9a-f]{2})+$ ]] || fail "'$1' is not hex octets"
  echo "$hex"
}

octets() { printf '%b' "$(sed 's/../\\x&/g' <<< "$1")"; }

# A DER certificate: one SEQUENCE whose definite length spans the whole file.
check_der() {
  local hex=$1 len first
  [ "${hex:0:2}" = 30 ] || fail "$value is not a DER certificate (it does not open with a SEQUENCE)"
  first=$((16#${hex:2:2}))
  if [ $first -lt 128 ]; then
    len=$((first + 2))
  elif [ $first -ge 129 ] && [ $first -le 132 ]; then
    len=$((16#${hex:4:$(((first - 128) * 2))} + 2 + first - 128))
  else
    fail "$value is not a DER certificate (length octet ${hex:2:2})"
  fi
  [ $((${#hex} / 2)) -eq $len ] || fail "$value is not one DER certificate: its SEQUENCE spans $len octets of $((${#hex} / 2))"
  if command -v openssl >/dev/null; then
    octets "$hex" | openssl x509 -inform DER -noout 2>/dev/null ||
      fail "$value: OpenSSL does not read it as an X.509 certificate"
  fi
}

case $form in
  --certificate)
    [ -f "$value" ] || fail "$value not found"
    # A file that opens with a SEQUENCE is DER, even when it carries a PEM marker's text (a DER
    # certificate can, inside an extension); PEM is text with the marker on a line of its own,
    # explanatory text before it allowed.
    if [ "$(head -c 1 "$value" | od -An -tx1 | tr -d ' ')" != 30 ] &&
      tr -d '\r' < "$value" | grep -aqx -- '-----BEGIN CERTIFICATE-----'; then
      [ "$(grep -ac -- '-----BEGIN CERTIFICATE-----' "$value")" -eq 1 ] || fail "$value holds more than one certificate"
      # The base64 between the markers is the DER itself: decoded as it is, never re-encoded.
      hex=$(sed -n '/-----BEGIN CERTIFICATE-----/,/-----END CERTIFICATE-----/{//!p}' "$value" | tr -d '\r' |
        base64 -d | od -An -v -tx1 | tr -d ' \n') || fail "$value: the PEM body is not base64"
    else
      hex=$(file_hex "$value")
    fi
    check_der "$hex"
    guid=$x509_guid
    ;;
  --sha256)
    hex=$(clean_hex "$value")
    [ ${#hex} -eq 64 ] || fail "a SHA-256 digest is 32 octets, not $((${#hex} / 2))"
    guid=$sha256_guid
    ;;
  --rsa2048-modulus)
    if [ -f "$value" ]; then hex=$(file_hex "$value"); else hex=$(clean_hex "$value"); fi
    # A DER INTEGER's content has a zero octet ahead of a modulus whose top bit is set.
    [ ${#hex} -eq 514 ] && [ "${hex:0:2}" = 00 ] && hex=${hex:2}
    [ ${#hex} -eq 512 ] || fail "an RSA-2048 modulus is 256 octets, not $((${#hex} / 2))"
    [ $((16#${hex:0:1})) -ge 8 ] || fail "the modulus is shorter than 2048 bits (first octet ${hex:0:2})"
    guid=$rsa2048_guid
    ;;
  --fixture)
    [ -f "$value" ] || fail "$value not found"
    [ "$(grep -c '^certificate ' "$value")" -eq 1 ] || fail "$value must hold exactly one certificate line"
    hex=$(clean_hex "$(sed -n 's/^certificate //p' "$value")")
    check_der "$hex"
    guid=$x509_guid
    ;;
esac

{
  printf '%b' "$guid"
  octets "$hex"
} > "$out.tmp"
mv "$out.tmp" "$out"
