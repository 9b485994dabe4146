#!/usr/bin/env bash
# Writes the harness's embedded vectors (NIST SHA and RSA): embed-sha-vectors.sh OUTPUT VECTORS_DIR
set -euo pipefail
out=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$(dirname "$out")"
{
  echo "// Generated from the NIST CAVP SHAVS ShortMsg files and the PKCS#1 v1.5 SigGen file by qemu/embed-sha-vectors.sh; do not edit."
  for name in SHA1ShortMsg SHA256ShortMsg SHA384ShortMsg SHA512ShortMsg; do
    awk -v name="Sha${name#SHA}" -f "$here/embed_sha_vectors.awk" "$dir/nist-sha/$name.rsp"
  done
  awk -f "$here/embed_rsa_vectors.awk" "$dir/nist-rsa/RSA2048-15_186-2.rsp"
} > "$out.tmp"
mv "$out.tmp" "$out"
