#!/usr/bin/env bash
# Makes pkcs7/fixtures/forged/: inputs an attacker who controls the SignedData, its certificates and
# the image can build, each beside the genuine control it was derived from. Some are edits of the
# committed fixtures in pkcs7/fixtures/ (no key needed: that is the point of those attacks); the rest
# need a key the attacker holds, and are signed by a small hierarchy made anew in a temporary
# directory each run and never kept. pkcs7/fixtures/forged/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/forged"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-forged-fixtures: $*" >&2; exit 1; }

# --- Content binding, time-stamp tokens and signed attributes -------------------------------------


# --- Certificate roles: CA test, path length, key usage -------------------------------------------


# --- Signature encodings and keys -----------------------------------------------------------------


echo "make-forged-fixtures: wrote $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files to $out"
