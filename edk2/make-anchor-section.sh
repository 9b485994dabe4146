#!/usr/bin/env bash
# Writes the trust-anchor PEIM's raw section data: the X.509 certificate type GUID
# (EFI_CERT_X509_GUID, in its in-memory byte order) followed by the DER certificate of
# qemu/fixtures/anchor-x509.txt, the anchor whose rows the harness's scenario table has.
#   edk2/make-anchor-section.sh OUTPUT FIXTURE
set -euo pipefail
out=$1
fixture=$2
hex=$(sed -n 's/^certificate //p' "$fixture")
[ -n "$hex" ] || { echo "make-anchor-section: no certificate line in $fixture" >&2; exit 1; }
{
  printf '%b' '\xa1\x59\xc0\xa5\xe4\x94\xa7\x4a\x87\xb5\xab\x15\x5c\x2b\xf0\x72'
  printf '%b' "$(sed 's/../\\x&/g' <<< "$hex")"
} > "$out.tmp"
mv "$out.tmp" "$out"
