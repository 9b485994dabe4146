#!/usr/bin/env bash
# Writes, to standard output, the CertificateOperation rows of pkcs7/fixtures/verdicts.tsv for the
# harness: embed-verdicts.sh FIXTURES_DIR
#
# One HARNESS_VERDICT per code of a row, with the bytes it passes (Data, TrustedData, the caller's
# data) as arrays, each distinct run of bytes once. The calls are the ones the host tests make from
# the same row (pkcs7/verdict_table_test_support.cpp, CallOf): the caller's buffer holds the data
# and is as long, but code 6 gets 4 octets when there is no data and code 9 at least 32. Every file a
# row names must exist and be listed in qemu/cert-fixtures.txt, which the build reads for its
# dependencies; anything else fails the build, naming the row's line.
set -euo pipefail
src=$1
table="$src/verdicts.tsv"
list="$(dirname "$0")/cert-fixtures.txt"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
number=0

fail() {
  echo "embed-verdicts: verdicts.tsv line $number: $*" >&2
  exit 1
}

[ -f "$table" ] || { echo "embed-verdicts: no $table" >&2; exit 1; }
mapfile -t listed < "$list"

# A fixture a row names must be there and be listed; fails the build otherwise. Runs in the main
# shell (never in $(...)), so that its exit ends the script.
need() {
  local name=$1 f
  [ -n "$name" ] && [ -f "$src/$name" ] || fail "no fixture '$name' in $src"
  for f in "${listed[@]}"; do
    [ "$f" = "$name" ] && return 0
  done
  fail "'$name' is not listed in qemu/cert-fixtures.txt"
}

# sha256:FILE and its kin: the openssl dgst option, or nothing.
digest_of() {
  case $1 in
    sha1:*) echo -sha1 ;;
    sha256:*) echo -sha256 ;;
    sha384:*) echo -sha384 ;;
    sha512:*) echo -sha512 ;;
    *) echo "" ;;
  esac
}

# The TBSCertificate of a DER certificate: its first element, located by OpenSSL.
tbs_of() {
  local at
  at=$(openssl asn1parse -inform DER -in "$1" | awk '$0 ~ /d=1 / { sub(/:.*/, "", $1); print $1; exit }')
  [ -n "$at" ] || fail "'$1' is no certificate"
  openssl asn1parse -inform DER -in "$1" -strparse "$at" -out "$2" -noout >/dev/null || fail "'$1' is no certificate"
}

# Writes the bytes a caller_data cell names to $2, or removes $2 for -.
caller_data() {
  local cell=$1 out=$2 option
  rm -f "$out"
  case $cell in
    -) ;;
    flipped:*)
      caller_data "${cell#flipped:}" "$out.unflipped"
      [ -s "$out.unflipped" ] || fail "'$cell' has no octet to flip"
      local size last
      size=$(stat -c %s "$out.unflipped")
      last=$(tail -c 1 "$out.unflipped" | od -An -tu1 | tr -d ' ')
      { head -c $((size - 1)) "$out.unflipped"; printf "\\$(printf '%03o' $((last ^ 1)))"; } > "$out"
      ;;
    hex:*)
      local hex=${cell#hex:}
      [[ "$hex" =~ ^([0-9a-fA-F]{2})+$ ]] || fail "'$cell' is not an even number of hex digits"
      printf '%b' "$(sed 's/../\\x&/g' <<< "$hex")" > "$out"
      ;;
    *)
      option=$(digest_of "$cell")
      if [ -n "$option" ]; then
        need "${cell#*:}"
        openssl dgst "$option" -binary "$src/${cell#*:}" > "$out" || fail "openssl dgst failed on '$cell'"
      else
        need "$cell"
        cp "$src/$cell" "$out"
      fi
      ;;
  esac
}

# Writes the bytes an anchor cell names to $2, or removes $2 for -.
anchor() {
  local cell=$1 out=$2 option
  rm -f "$out"
  case $cell in
    -) ;;
    tbs-*)
      option=$(digest_of "${cell#tbs-}")
      [ -n "$option" ] || fail "anchor '$cell' is no tbs-sha256/384/512:CERTIFICATE"
      need "${cell#tbs-*:}"
      tbs_of "$src/${cell#tbs-*:}" "$out.tbs"
      # The record's last 16 octets, a revocation time, are not read; the host tests fill them with EE.
      { openssl dgst "$option" -binary "$out.tbs"; printf '\xee%.0s' $(seq 16); } > "$out"
      ;;
    *)
      need "$cell"
      cp "$src/$cell" "$out"
      ;;
  esac
}

# The array holding a file's bytes, written once per distinct content; its name on stdout of the
# caller is in $blob.
declare -A blobs
blob=""
embed() {
  local key
  key=$(openssl dgst -sha256 -r "$1" | cut -c1-16)
  blob="Verdict_$key"
  [ -n "${blobs[$key]:-}" ] && return
  blobs[$key]=1
  od -An -v -tx1 "$1" | awk -v name="$blob" '
    BEGIN { printf "static const UINT8 %s[] = {", name }
    { for (i = 1; i <= NF; i++) printf "%s0x%s", (n++ % 16 ? ", " : (n > 1 ? ",\n    " : "\n    ")), $i }
    END { printf "};\n" }' >> "$tmp/blobs.h"
}

header=""
: > "$tmp/blobs.h"
: > "$tmp/rows.h"
while IFS= read -r line || [ -n "$line" ]; do
  number=$((number + 1))
  [ -z "$line" ] || [ "${line:0:1}" = "#" ] && continue
  if [ -z "$header" ]; then
    header=$line
    [ "$header" = $'fixture\tcodes\tanchor\tcaller_data\tstatus\treason' ] || fail "the header is not the six columns"
    continue
  fi
  IFS=$'\t' read -r -a cells <<< "$line"
  [ ${#cells[@]} -eq 6 ] || fail "${#cells[@]} cells, not 6 separated by tabs"
  [[ "$line" != *"|"* ]] || fail "a '|' would break the harness's report lines"
  name=${cells[0]} codes=${cells[1]} trusted=${cells[2]} caller=${cells[3]} status=${cells[4]}
  case $status in
    EFI_SUCCESS | EFI_SECURITY_VIOLATION) ;;
    *) fail "status '$status' is neither EFI_SUCCESS nor EFI_SECURITY_VIOLATION" ;;
  esac
  need "$name"
  embed "$src/$name"
  data="$blob, sizeof($blob)"
  trusted_bytes="nullptr, 0"
  anchor "$trusted" "$tmp/trusted"
  if [ -f "$tmp/trusted" ]; then
    embed "$tmp/trusted"
    trusted_bytes="$blob, sizeof($blob)"
  fi
  input="nullptr, 0, FALSE"
  input_size=0
  has_input=0
  caller_data "$caller" "$tmp/input"
  if [ -f "$tmp/input" ]; then
    embed "$tmp/input"
    input_size=$(stat -c %s "$tmp/input")
    input="$blob, sizeof($blob), TRUE"
    has_input=1
  fi
  IFS=',' read -r -a each <<< "$codes"
  [ ${#each[@]} -gt 0 ] || fail "no operation code"
  for code in "${each[@]}"; do
    [[ "$code" =~ ^[0-9]{1,3}$ ]] && [ "$code" -le 255 ] || fail "bad operation code '$code' in '$codes'"
    buffer=$input_size
    [ "$code" -eq 6 ] && [ $has_input -eq 0 ] && buffer=4
    [ "$code" -eq 9 ] && [ $has_input -eq 1 ] && [ "$buffer" -lt 32 ] && buffer=32
    printf '    {"CertificateOperation %s, %s under %s with %s", %s, %s, %s, %su, %s, %s},\n' \
      "$code" "$name" "$trusted" "$caller" "$data" "$trusted_bytes" "$input" "$buffer" "$code" "$status" >> "$tmp/rows.h"
  done
done < "$table"
[ -s "$tmp/rows.h" ] || { number=0; fail "no rows"; }

echo "// pkcs7/fixtures/verdicts.tsv, by qemu/embed-verdicts.sh: the bytes of its rows, each distinct run once"
cat "$tmp/blobs.h"
echo "// One call per code of a row: Operation, Data, TrustedData, the caller's data (HasInput FALSE: *Output"
echo "// null), the caller's buffer in octets, the code and the status the row expects"
echo "static const HARNESS_VERDICT Verdicts[] = {"
cat "$tmp/rows.h"
echo "};"
