#!/usr/bin/env bash
# Makes pkcs7/fixtures/trailing/: SignedData with one element (05 00, a NULL) more than its structure
# holds, each beside the genuine control it was made from. Where the NULL stands outside what is
# signed it is an edit of a committed fixture in pkcs7/fixtures/ (no key needed); where it stands
# inside the signed attributes or the SpcIndirectDataContent, the result is signed again by a small
# hierarchy made anew in a temporary directory and never kept (only its root's certificate is
# written, as the anchor). pkcs7/fixtures/trailing/README.md says what each file shows. The script
# checks with OpenSSL and osslsigncode that they refuse every forgery and accept every control.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/trailing"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-trailing-fixtures: $*" >&2; exit 1; }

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
extendedKeyUsage = codeSigning
CNF

OID_CONTENT_TYPE=1.2.840.113549.1.9.3
OID_MESSAGE_DIGEST=1.2.840.113549.1.9.4
OID_SIGNING_TIME=1.2.840.113549.1.9.5
OID_SMIME_CAPABILITIES=1.2.840.113549.1.9.15
OID_TOKEN=1.3.6.1.4.1.311.3.3.1

# --- Outside what is signed: edits of the genuine fixtures ---------------------------------------

null() {  # SOURCE PLACE NAME: SOURCE.p7 with 05 00 appended inside PLACE, as NAME.p7
  python3 "$edit" append-null "$src/$1.p7" "$2" "$out/$3.p7"
}
null detached-sha256 content-info-explicit content-info-explicit
null detached-sha256 content-info content-info
null detached-sha256 signed-data signed-data
null detached-sha256 digest-algorithm digest-algorithm
null detached-sha256 encap encap-id-data
null embedded-sha256 econtent-explicit econtent-id-data
null detached-sha256 signer-info signer-info
null detached-sha256 issuer-serial issuer-serial
null detached-sha256 signer-digest-algorithm signer-digest-algorithm
null detached-sha256 signature-algorithm signature-algorithm
null pss-sha256-salt32 pss-parameters pss-parameters
null pss-sha256-salt32 pss-hash pss-hash
null authenticode-sha256 encap encap-indirect-data
null authenticode-sha256 econtent-explicit econtent-indirect-data
null authenticode-ts-sha256 signer-info unsigned-attributes
null authenticode-ts-sha256 "unsigned-attribute:$OID_TOKEN" token-attribute
null authenticode-ts-sha256 "unsigned-values:$OID_TOKEN" token-values
null authenticode-ts-sha256 token-signer-info token-signer-info

# Images carrying the Authenticode ones (the image itself untouched), for osslsigncode and verify-pe.
for f in encap-indirect-data econtent-indirect-data; do
  python3 "$edit" pe-replace "$src/authenticode-sha256.efi" "$out/$f.p7" "$out/$f.efi"
done
for f in unsigned-attributes token-attribute token-values token-signer-info; do
  python3 "$edit" pe-replace "$src/authenticode-ts-sha256.efi" "$out/$f.p7" "$out/$f.efi"
done

# --- Inside what is signed: signed again by a hierarchy of our own ---------------------------------

cert trailing-root "/CN=Trailing Data Root CA" self root sha256
cert trailing-signer "/CN=Trailing Data Code Signer" trailing-root signer sha256
resign() {  # SOURCE OUT: SOURCE's first SignerInfo signed again over its (edited) attributes
  python3 "$edit" signed-attributes "$1" "$w/attrs.der"
  openssl dgst -sha256 -sign "$w/trailing-signer.key" -out "$w/attrs.sig" "$w/attrs.der"
  python3 "$edit" set-signature "$1" "$w/attrs.sig" "$2"
}

# id-data, detached, with contentType, signingTime, messageDigest and smimeCapabilities signed.
smime signed-attributes trailing-signer trailing-signer trailing-root --
signed_null() {  # PLACE NAME
  python3 "$edit" append-null "$out/signed-attributes.p7" "$1" "$w/edited.p7"
  resign "$w/edited.p7" "$out/$2.p7"
}
signed_null "attribute:$OID_MESSAGE_DIGEST" message-digest-attribute
signed_null "attribute:$OID_CONTENT_TYPE" content-type-attribute
signed_null "attribute:$OID_SMIME_CAPABILITIES" unknown-attribute
signed_null "attribute-values:$OID_SIGNING_TIME" signing-time-values

# Authenticode: the genuine image signed by our signer, then its SpcIndirectDataContent given a NULL
# after the DigestInfo or after the digest, messageDigest recomputed and the attributes signed again.
cat "$w/trailing-signer.pem" "$w/trailing-root.pem" > "$w/chain.pem"
osslsigncode sign -h sha256 -certs "$w/chain.pem" -key "$w/trailing-signer.key" -n "Fixture image" \
  -in "$src/image.efi" -out "$out/indirect-data-signed.efi" >/dev/null
python3 "$edit" pe-extract "$out/indirect-data-signed.efi" "$out/indirect-data-signed.p7"
for place in indirect-data digest-info; do
  python3 "$edit" append-null "$out/indirect-data-signed.p7" "$place" "$w/edited.p7"
  python3 "$edit" indirect-digest "$w/edited.p7" "$w/digested.p7"
  resign "$w/digested.p7" "$out/$place.p7"
  python3 "$edit" pe-replace "$out/indirect-data-signed.efi" "$out/$place.p7" "$out/$place.efi"
done
openssl x509 -in "$w/trailing-root.pem" -outform DER -out "$out/trailing-root.der"
rm -f "$out/trailing-signer.der"

# --- The facts the tests rely on ------------------------------------------------------------------

pem() { openssl x509 -inform DER -in "$1" -out "$2"; }
pem "$src/root.der" "$w/root.pem"
pem "$src/tsa-ca.der" "$w/tsa-ca.pem"
cms() {  # P7 ANCHOR_PEM [CONTENT]: 0 when openssl cms accepts it
  local with=()
  [ -n "${3:-}" ] && with=(-content "$3")
  openssl cms -verify -inform DER -binary -in "$1" "${with[@]}" -CAfile "$2" -partial_chain -purpose any \
    -out /dev/null 2>/dev/null
}
signcode() {  # EFI ANCHOR_PEM: 0 when osslsigncode accepts it, time-stamp included
  osslsigncode verify -in "$1" -CAfile "$2" -TSA-CAfile "$w/tsa-ca.pem" >/dev/null 2>&1
}
cms "$src/detached-sha256.p7" "$w/root.pem" "$content" || fail "detached-sha256.p7 does not verify"
cms "$src/embedded-sha256.p7" "$w/root.pem" || fail "embedded-sha256.p7 does not verify"
cms "$src/pss-sha256-salt32.p7" "$w/root.pem" "$content" || fail "pss-sha256-salt32.p7 does not verify"
for f in content-info-explicit content-info signed-data digest-algorithm encap-id-data signer-info issuer-serial \
         signer-digest-algorithm signature-algorithm pss-parameters pss-hash; do
  ! cms "$out/$f.p7" "$w/root.pem" "$content" || fail "openssl cms -verify accepts $f.p7"
done
! cms "$out/econtent-id-data.p7" "$w/root.pem" || fail "openssl cms -verify accepts econtent-id-data.p7"
cms "$out/signed-attributes.p7" "$w/trailing-root.pem" "$content" || fail "signed-attributes.p7 does not verify"
for f in message-digest-attribute content-type-attribute unknown-attribute signing-time-values; do
  ! cms "$out/$f.p7" "$w/trailing-root.pem" "$content" || fail "openssl cms -verify accepts $f.p7"
done
signcode "$src/authenticode-sha256.efi" "$w/root.pem" || fail "authenticode-sha256.efi does not verify"
signcode "$src/authenticode-ts-sha256.efi" "$w/root.pem" || fail "authenticode-ts-sha256.efi does not verify"
signcode "$out/indirect-data-signed.efi" "$w/trailing-root.pem" || fail "indirect-data-signed.efi does not verify"
stamped() {  # EFI: 0 when osslsigncode verifies the image's time-stamp token
  osslsigncode verify -in "$1" -CAfile "$w/root.pem" -TSA-CAfile "$w/tsa-ca.pem" 2>/dev/null |
    grep -q 'Timestamp Server Signature verification: ok'
}
stamped "$src/authenticode-ts-sha256.efi" || fail "authenticode-ts-sha256.efi: its token does not verify"
for f in encap-indirect-data econtent-indirect-data unsigned-attributes token-attribute; do
  ! signcode "$out/$f.efi" "$w/root.pem" || fail "osslsigncode accepts $f.efi"
done
# A token with a NULL after its encryptedDigest cannot be decoded: osslsigncode verifies the signature
# without it. A NULL after the token in its attribute's SET is passed over: it reads the first value.
signcode "$out/token-signer-info.efi" "$w/root.pem" || fail "osslsigncode refuses token-signer-info.efi"
! stamped "$out/token-signer-info.efi" || fail "osslsigncode takes the token of token-signer-info.efi"
stamped "$out/token-values.efi" || fail "osslsigncode refuses the token of token-values.efi"

for f in indirect-data digest-info; do
  ! signcode "$out/$f.efi" "$w/trailing-root.pem" || fail "osslsigncode accepts $f.efi"
done

echo "make-trailing-fixtures: wrote $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files to $out"
