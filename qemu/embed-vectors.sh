#!/usr/bin/env bash
# Writes the harness's embedded vectors: embed-vectors.sh OUTPUT VECTORS_DIR
set -euo pipefail
out=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"
{
  echo "// Generated from the NIST CAVP SHAVS ShortMsg files the PKCS#1 v1.5 SigGen file, qemu/fixtures and pkcs7/fixtures by qemu/embed-vectors.sh; do not edit."
  for name in SHA1ShortMsg SHA256ShortMsg SHA384ShortMsg SHA512ShortMsg; do
    awk -v name="Sha${name#SHA}" -f "$here/embed_sha_vectors.awk" "$dir/nist-sha/$name.rsp"
  done
  awk -f "$here/embed_rsa_vectors.awk" "$dir/nist-rsa/RSA2048-15_186-2.rsp"
  # name hex lines of the PSS fixture as byte arrays PssModulus, PssDigest, PssSignature
  awk '$1 != "#" {
    printf "static const UINT8 Pss%s%s[] = {", toupper(substr($1, 1, 1)), substr($1, 2)
    for (i = 0; i < length($2) / 2; i++) printf "%s0x%s", (i ? "," : ""), substr($2, 2 * i + 1, 2)
    printf "};\n"
  }' "$here/fixtures/pss-sha256-salt8.txt"
  # and of the X.509 anchor fixture as AnchorCertificate, AnchorModulus
  awk '$1 != "#" {
    printf "static const UINT8 Anchor%s%s[] = {", toupper(substr($1, 1, 1)), substr($1, 2)
    for (i = 0; i < length($2) / 2; i++) printf "%s0x%s", (i ? "," : ""), substr($2, 2 * i + 1, 2)
    printf "};\n"
  }' "$here/fixtures/anchor-x509.txt"
  # and the PKCS#7 fixtures of the CertificateOperation cases, with what OpenSSL computes from them
  bash "$here/embed-cert-fixtures.sh" "$here/../pkcs7/fixtures"
} > "$out.tmp"
mv "$out.tmp" "$out"
