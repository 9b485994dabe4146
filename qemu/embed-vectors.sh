#!/usr/bin/env bash
# Writes the harness's embedded vectors: embed-vectors.sh OUTPUT VECTORS_DIR
set -euo pipefail
out=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"
{
  echo "// Generated from the NIST CAVP SHAVS ShortMsg files the PKCS#1 v1.5 SigGen file, qemu/fixtures, pkcs7/fixtures and its verdicts.tsv by qemu/embed-vectors.sh; do not edit."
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
  # and the rows of pkcs7/fixtures/verdicts.tsv with the bytes each passes
  bash "$here/embed-verdicts.sh" "$here/../pkcs7/fixtures"
  # and the Microsoft signature of Debian's signed shim with its RFC 3161 token (testdata/debian-shim)
  echo "// testdata/debian-shim: the shim's first certificate-table entry, its image digest, the token's PCA"
  for pair in ShimMicrosoftSignature:shimx64-microsoft.p7 ShimImageDigest:shimx64.digest \
              ShimTimeStampPca:microsoft-time-stamp-pca-2010.der; do
    od -An -v -tx1 "$dir/debian-shim/${pair#*:}" | awk -v name="${pair%%:*}" '
      BEGIN { printf "static const UINT8 %s[] = {", name }
      { for (i = 1; i <= NF; i++) printf "%s0x%s", (n++ % 16 ? ", " : (n > 1 ? ",\n    " : "\n    ")), $i }
      END { printf "};\n" }'
  done
  echo "// genTime of that token as osslsigncode verify prints it: May 13 10:06:13 2026 GMT"
  echo "static const UINT32 ShimTimeStampGenTime = 1778666773u;"
} > "$out.tmp"
mv "$out.tmp" "$out"
