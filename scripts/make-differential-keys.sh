#!/usr/bin/env bash
# Writes the fixed RSA-2048 test keys of the differential fuzz target into fuzz/differential-keys/:
# one per role of the small PKI it builds. Run once; the keys are committed so that a reproducer
# replays with the same certificates. They are test keys, never used for anything real.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/fuzz/differential-keys
mkdir -p "$out"
for role in root intermediate leaf other; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out "$out/$role.der" 2>/dev/null
  # The target reads PKCS#8 DER; check each key parses and is 2048 bits.
  openssl pkey -inform DER -in "$out/$role.der" -noout -text | grep -q 'Private-Key: (2048 bit'
done
