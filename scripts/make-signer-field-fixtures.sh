#!/usr/bin/env bash
# Makes pkcs7/fixtures/signer-fields/: SignedData over data.bin whose SignerInfo and SignedData fields
# are changed one at a time, each beside its genuine control. Where a change touches what the
# signature covers, the SignerInfo is signed anew over what it then covers, so that only the rule
# about the field decides. Keys are made anew in a temporary directory and never kept; only the root
# certificate is. OpenSSL's verdict on each file is checked here (openssl cms -verify -partial_chain
# -purpose any -no_check_time) and pinned in pkcs7/openssl_crosscheck_test.cpp.
# pkcs7/fixtures/signer-fields/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/signer-fields"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-signer-field-fixtures: $*" >&2; exit 1; }
for c in openssl python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

cert signer-fields-root "/CN=Signer Fields Root" self root sha256
cert signer "/CN=Signer Fields Signer" signer-fields-root signer sha256
cert tsa "/CN=Signer Fields TSA" signer-fields-root tsa sha256
mv "$out/signer.der" "$out/tsa.der" "$w/"

# Signs the attributes of $1 as they stand (or, with "sorted", their DER order) and writes $2.
resign() {
  if [ "${3:-}" = sorted ]; then
    python3 "$edit" der-signed-attributes "$1" "$w/attrs.der"
  else
    python3 "$edit" signed-attributes "$1" "$w/attrs.der"
  fi
  openssl dgst -sha256 -sign "$w/signer.key" -out "$w/attrs.sig" "$w/attrs.der"
  python3 "$edit" set-signature "$1" "$w/attrs.sig" "$2"
}
field() {  # SRC MODE DST [VALUE]: an edit of a field the signature does not cover
  python3 "$edit" signer-field "$out/$1.p7" "$2" "$out/$3.p7" ${4:+"$4"}
}
signed_field() {  # SRC MODE DST [VALUE]: an edit of the signed attributes, signed anew
  python3 "$edit" signer-field "$out/$1.p7" "$2" "$w/edited.p7" ${4:+"$4"}
  resign "$w/edited.p7" "$out/$3.p7"
}
cms_sign() {  # NAME OPTIONS...: SHA-256 over data.bin, the signer's certificate carried
  openssl cms -sign -binary -outform DER -in "$content" -md sha256 -signer "$w/signer.pem" \
    -inkey "$w/signer.key" "${@:2}" -out "$out/$1.p7"
}

# --- The genuine controls ----------------------------------------------------------------------

cms_sign detached
cms_sign embedded -nodetach
cms_sign embedded-noattr -nodetach -noattr
cms_sign keyid -keyid

# --- Embedded content that does not match (no key needed) ------------------------------------------

printf 'Not the content that was signed.\n' > "$w/other.bin"
field embedded econtent embedded-replaced "$w/other.bin"
field embedded-noattr econtent embedded-noattr-replaced "$w/other.bin"
openssl dgst -sha256 -binary "$w/other.bin" > "$out/other.sha256"

# --- digestAlgorithms without the signer's -----------------------------------------------------

field detached digest-set digest-set-sha512 2.16.840.1.101.3.4.2.3
field detached digest-set digest-set-sha512-sha256 2.16.840.1.101.3.4.2.3,2.16.840.1.101.3.4.2.1

# --- signingTime once, one value --------------------------------------------------------------

signed_field detached add-signing-time two-signing-times 300101000000Z
signed_field detached signing-time-values signing-time-two-values 300101000000Z
# The control: the same attributes signed anew with nothing changed, so that the re-signing is shown
# to verify.
resign "$out/detached.p7" "$out/detached-resigned.p7"

# --- INTEGERs in DER -------------------------------------------------------------------------------

field detached signed-data-version signed-data-version-padded 0001
field detached signer-version signer-version-padded 0001
field detached pad-serial serial-padded

# --- Signed attributes in DER ----------------------------------------------------------------------

signed_field detached unsort-attributes attributes-unsorted
python3 "$edit" signer-field "$out/detached.p7" unsort-attributes "$w/edited.p7"
resign "$w/edited.p7" "$out/attributes-unsorted-signed-sorted.p7" sorted
signed_field detached unsorted-values attribute-values-unsorted

# --- Signers named by subjectKeyIdentifier --------------------------------------------------------

field keyid keyid-flip keyid-other
field keyid signer-version keyid-signer-version-1 01
field keyid signed-data-version keyid-signed-data-version-1 01
# Our own edit of detached.p7 to the form -keyid writes: sid [0] and both versions 3.
field detached keyid detached-keyid "$w/signer.der"
python3 "$edit" signer-field "$out/detached-keyid.p7" signed-data-version "$out/detached-keyid.p7" 03

# A time-stamp token over detached.p7's signature, its signer named as issued and by keyid.
python3 "$edit" encdig "$out/detached.p7" "$w/sig.bin"
echo 01 > "$w/tsaserial"
cat > "$w/tsa.cnf" <<CNF
[tsa]
serial = $w/tsaserial
signer_cert = $w/tsa.pem
certs = $w/signer-fields-root.pem
signer_key = $w/tsa.key
default_policy = 1.3.6.1.4.1.601.10.3.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_alg = sha256
ess_cert_id_chain = no
signer_digest = sha256
CNF
openssl ts -query -data "$w/sig.bin" -sha256 -cert -no_nonce -out "$w/sig.tsq" 2>/dev/null
openssl ts -reply -config "$w/tsa.cnf" -section tsa -queryfile "$w/sig.tsq" -token_out -out "$w/token.der" 2>/dev/null \
  || fail "openssl ts -reply failed"
openssl ts -verify -token_in -in "$w/token.der" -queryfile "$w/sig.tsq" -CAfile "$w/signer-fields-root.pem" \
  >/dev/null 2>&1 || fail "openssl ts -verify refuses the token"
python3 "$edit" attach-token "$out/detached.p7" "$w/token.der" "$out/stamped.p7"
python3 "$edit" signer-field "$w/token.der" keyid "$w/token-keyid.der" "$w/tsa.der"
python3 "$edit" attach-token "$out/detached.p7" "$w/token-keyid.der" "$out/stamped-keyid.p7"
python3 "$edit" gentime "$w/token.der" | awk '{ print $1 }' > "$out/stamped.gentime"

# --- Facts the tests rely on -----------------------------------------------------------------------

openssl x509 -inform DER -in "$out/signer-fields-root.der" -out "$w/anchor.pem"
cms_verifies() {  # P7 [CONTENT]
  openssl cms -verify -inform DER -binary -in "$1" ${2:+-content "$2"} -CAfile "$w/anchor.pem" \
    -partial_chain -purpose any -no_check_time -out /dev/null 2>/dev/null
}
expect() {  # VERDICT FILE [CONTENT]: VERDICT pass or fail
  local f=$2 got
  if cms_verifies "$out/$f.p7" "${3:-}"; then got=pass; else got=fail; fi
  [ "$got" = "$1" ] || fail "openssl cms -verify: $f.p7${3:+ with $(basename "$3")}: $got, expected $1"
}
for f in detached detached-resigned digest-set-sha512-sha256 keyid detached-keyid stamped stamped-keyid; do
  expect pass "$f" "$content"
done
for f in embedded embedded-noattr; do
  expect pass "$f"
  expect pass "$f" "$content"
done
# OpenSSL hashes the embedded content when no other is given; given -content, it verifies that
# instead and never looks at the embedded octets.
for f in embedded-replaced embedded-noattr-replaced; do
  expect fail "$f"
  expect pass "$f" "$content"
  expect fail "$f" "$w/other.bin"
done
expect fail digest-set-sha512 "$content"
for f in two-signing-times signing-time-two-values; do expect fail "$f" "$content"; done
for f in signed-data-version-padded signer-version-padded serial-padded; do expect fail "$f" "$content"; done
# OpenSSL hashes the attributes as they are stored, sorted or not: a signature over the unsorted
# order verifies there (the driver refuses what is not DER), one over the sorted order does not. It
# refuses the values of one attribute out of order.
expect pass attributes-unsorted "$content"
expect fail attributes-unsorted-signed-sorted "$content"
expect fail attribute-values-unsorted "$content"
expect fail keyid-other "$content"
# OpenSSL does not compare the versions with the signer identifier's form (RFC 5652 5.1, 5.3).
expect pass keyid-signer-version-1 "$content"
expect pass keyid-signed-data-version-1 "$content"

# The fixtures are what they claim to be.
openssl cms -cmsout -inform DER -in "$out/keyid.p7" -print > "$w/keyid.txt"
grep -q 'subjectKeyIdentifier:' "$w/keyid.txt" || fail "keyid.p7 does not name its signer by subjectKeyIdentifier"
[ "$(grep -c 'version: 3' "$w/keyid.txt")" = 2 ] || fail "keyid.p7: SignedData and SignerInfo are not both version 3"
openssl cms -cmsout -inform DER -in "$out/embedded.p7" -print | grep -q 'eContent: <ABSENT>' && fail "embedded.p7 is detached"
python3 "$edit" token-of "$out/stamped-keyid.p7" "$w/t.der"
openssl cms -cmsout -inform DER -in "$w/t.der" -print | grep -q 'subjectKeyIdentifier:' \
  || fail "stamped-keyid.p7: the token's signer is not named by subjectKeyIdentifier"
openssl cms -verify -inform DER -in "$w/t.der" -CAfile "$w/anchor.pem" -partial_chain -purpose any -no_check_time \
  -out /dev/null 2>/dev/null || fail "openssl cms -verify refuses the keyid token"
