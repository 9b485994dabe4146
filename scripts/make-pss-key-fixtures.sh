#!/usr/bin/env bash
# Makes pkcs7/fixtures/pss-key/: detached SHA-256 SignedData over pkcs7/fixtures/data.bin whose
# RSASSA-PSS parameters or whose signer's key algorithm is the question, each beside a genuine
# control. PSS signatures under MGF1-SHA-1 and under defaults, parameters that name another MGF1 hash
# or another hash than the one used, trailerField 2; id-RSASSA-PSS keys (with and without parameters)
# signing PSS and PKCS#1 v1.5; certificates re-signed by their issuer whose SubjectPublicKeyInfo calls
# an RSA key id-ecPublicKey, leaves out rsaEncryption's NULL or declares unused bits. Only the root
# certificate is kept beside the SignedData; keys are made anew in a temporary directory and never
# kept. OpenSSL's verdict (cms -verify -partial_chain -purpose any -no_check_time) on each is checked
# here against the table below. pkcs7/fixtures/pss-key/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/pss-key"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-pss-key-fixtures: $*" >&2; exit 1; }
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
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
CNF

# cms NAME SIGNER MD CERT... -- OPTIONS: a detached SignedData over $content under digest MD whose
# certificates field is exactly CERT..., in that order.
cms() {
  local name=$1 signer=$2 md=$3
  shift 3
  : > "$w/certs.pem"
  while [ "$1" != -- ]; do
    cat "$w/$1.pem" >> "$w/certs.pem"
    shift
  done
  shift
  openssl cms -sign -binary -outform DER -in "$content" -md "$md" -signer "$w/$signer.pem" \
    -inkey "$w/$signer.key" -nocerts -certfile "$w/certs.pem" "$@" -out "$out/$name.p7"
}
pss=(-keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:32)

# resign-cert NAME ISSUER MODE [VALUE]: NAME's certificate with its SubjectPublicKeyInfo changed
# (pkcs7-der-edit.py spki-tbs), signed anew by ISSUER, as $w/NAME-MODE.der.
resign-cert() {
  python3 "$edit" spki-tbs "$out/$1.der" "$3" "$w/$1-$3.tbs" "${4:-}"
  openssl dgst -sha256 -sign "$w/$2.key" -out "$w/$1-$3.sig" "$w/$1-$3.tbs"
  python3 "$edit" assemble-cert "$out/$1.der" "$w/$1-$3.tbs" "$w/$1-$3.sig" "$w/$1-$3.der"
}

# resign-attributes NAME KEY OPTIONS...: the signed attributes of $out/NAME.p7 signed anew with KEY
# (a PKCS#8 DER file) under SHA-256 and OPTIONS, as $w/NAME.sig.
resign-attributes() {
  local name=$1 key=$2
  shift 2
  python3 "$edit" signed-attributes "$out/$name.p7" "$w/$name.attrs"
  openssl dgst -sha256 -keyform DER -sign "$key" "$@" -out "$w/$name.sig" "$w/$name.attrs"
}

cert pss-root "/CN=PSS Key Fixtures Root" self root sha256
cert signer "/CN=PSS Key Fixtures Signer" pss-root signer sha256
cert pss-ca "/CN=PSS Key Fixtures CA" pss-root ca sha256
cert ca-signer "/CN=PSS Key Fixtures CA Signer" pss-ca signer sha256
# PSS-only keys (RFC 4055): one without parameters, one bound to SHA-256, MGF1-SHA-256 and a salt of
# at least 32. Their rsaEncryption twins (the same numbers) sign what OpenSSL will not sign with them.
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out "$w/pss-only.key" 2>/dev/null
openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -pkeyopt rsa_pss_keygen_md:sha256 \
  -pkeyopt rsa_pss_keygen_mgf1_md:sha256 -pkeyopt rsa_pss_keygen_saltlen:32 -out "$w/pss-bound.key" 2>/dev/null
for k in pss-only pss-bound; do
  openssl pkey -in "$w/$k.key" -outform DER -out "$w/$k.p8"
  python3 "$edit" pkcs8-as-rsa "$w/$k.p8" "$w/$k-twin.p8"
done
cert pss-only "/CN=PSS Key Fixtures PSS-only Signer" pss-root signer sha256
cert pss-bound "/CN=PSS Key Fixtures Bound PSS Signer" pss-root signer sha256

# --- PSS parameters under an rsaEncryption key -----------------------------------------------------

cms pss-mgf1-sha256 signer sha256 signer pss-root -- "${pss[@]}"
cms pss-mgf1-sha1 signer sha256 signer pss-root -- "${pss[@]}" -keyopt rsa_mgf1_md:sha1
# Every field left out: SHA-1, MGF1-SHA-1, salt 20.
cms pss-sha1-defaults signer sha1 signer pss-root -- -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:20 \
  -keyopt rsa_mgf1_md:sha1
# The signature value covers the signed attributes only, not the parameters beside it: the one made
# with MGF1-SHA-256 stays good under MGF1-SHA-256 while the parameters say MGF1-SHA-1, by leaving
# maskGenAlgorithm out as OpenSSL does for MGF1-SHA-1 (the same parameters as pss-mgf1-sha1.p7).
python3 "$edit" set-pss "$out/pss-mgf1-sha256.p7" sha256 - 32 - "$out/pss-says-mgf1-sha1.p7"
python3 "$edit" set-pss "$out/pss-mgf1-sha256.p7" sha512 sha256 32 - "$out/pss-hash-sha512.p7"
python3 "$edit" set-pss "$out/pss-mgf1-sha256.p7" sha256 sha256 32 1 "$out/pss-trailer-1.p7"
python3 "$edit" set-pss "$out/pss-mgf1-sha256.p7" sha256 sha256 32 2 "$out/pss-trailer-2.p7"

# --- id-RSASSA-PSS keys ----------------------------------------------------------------------------

cms pss-only-signs-pss pss-only sha256 pss-only pss-root -- "${pss[@]}"
resign-attributes pss-only-signs-pss "$w/pss-only-twin.p8"
python3 "$edit" set-rsa-encryption "$out/pss-only-signs-pss.p7" "$w/pkcs1.p7"
python3 "$edit" set-signature "$w/pkcs1.p7" "$w/pss-only-signs-pss.sig" "$out/pss-only-signs-pkcs1.p7"
cms pss-bound-signs-pss pss-bound sha256 pss-bound pss-root -- "${pss[@]}"
resign-attributes pss-bound-signs-pss "$w/pss-bound-twin.p8" -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:20 -sigopt rsa_mgf1_md:sha256
python3 "$edit" set-pss "$out/pss-bound-signs-pss.p7" sha256 sha256 20 - "$w/salt20.p7"
python3 "$edit" set-signature "$w/salt20.p7" "$w/pss-bound-signs-pss.sig" "$out/pss-bound-salt-20.p7"
resign-attributes pss-bound-signs-pss "$w/pss-bound-twin.p8" -sigopt rsa_padding_mode:pss \
  -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha1
python3 "$edit" set-pss "$out/pss-bound-signs-pss.p7" sha256 sha1 32 - "$w/mgf1.p7"
python3 "$edit" set-signature "$w/mgf1.p7" "$w/pss-bound-signs-pss.sig" "$out/pss-bound-mgf1-sha1.p7"

# --- Key algorithms of certificates re-signed by their issuer --------------------------------------

cms signer-pkcs1 signer sha256 signer pss-root --
for mode in ec-label no-null; do
  resign-cert signer pss-root "$mode"
  python3 "$edit" replace-cert "$out/signer-pkcs1.p7" "$out/signer.der" "$w/signer-$mode.der" "$out/signer-$mode.p7"
done
resign-cert signer pss-root unused-bits 1
python3 "$edit" replace-cert "$out/signer-pkcs1.p7" "$out/signer.der" "$w/signer-unused-bits.der" \
  "$out/signer-unused-bits.p7"
python3 "$edit" replace-cert "$out/pss-mgf1-sha256.p7" "$out/signer.der" "$w/signer-ec-label.der" \
  "$out/signer-ec-label-pss.p7"
# The issuer's key: a CA whose RSA key is labelled id-ecPublicKey issues the signer.
cms ca-chain ca-signer sha256 ca-signer pss-ca --
resign-cert pss-ca pss-root ec-label
python3 "$edit" replace-cert "$out/ca-chain.p7" "$out/pss-ca.der" "$w/pss-ca-ec-label.der" "$out/ca-ec-label.p7"

# --- Facts the tests rely on -----------------------------------------------------------------------

openssl x509 -inform DER -in "$out/pss-root.der" -out "$w/root.anchor.pem"
cms_verifies() {  # P7
  openssl cms -verify -inform DER -binary -in "$out/$1" -content "$content" -CAfile "$w/root.anchor.pem" \
    -partial_chain -purpose any -no_check_time -out /dev/null 2>/dev/null
}
# name, then OpenSSL's verdict; the same table is pinned in pkcs7/openssl_crosscheck_test.cpp.
while read -r name verdict; do
  if cms_verifies "$name.p7"; then got=accepts; else got=refuses; fi
  [ "$got" = "$verdict" ] || fail "openssl $got $name.p7, expected it to be $verdict"
done <<'TABLE'
pss-mgf1-sha256 accepts
pss-mgf1-sha1 accepts
pss-sha1-defaults accepts
pss-says-mgf1-sha1 refuses
pss-hash-sha512 refuses
pss-trailer-1 accepts
pss-trailer-2 refuses
pss-only-signs-pss accepts
pss-only-signs-pkcs1 refuses
pss-bound-signs-pss accepts
pss-bound-salt-20 refuses
pss-bound-mgf1-sha1 refuses
signer-pkcs1 accepts
signer-ec-label refuses
signer-ec-label-pss refuses
signer-no-null accepts
signer-unused-bits refuses
ca-chain accepts
ca-ec-label refuses
TABLE

# The parameters as written.
params() { [ "$(python3 "$edit" pss-params "$out/$1.p7")" = "$2" ] || fail "$1.p7: parameters are not $2"; }
params pss-mgf1-sha256 "sha256 sha256 32 -"
params pss-mgf1-sha1 "sha256 - 32 -"
params pss-sha1-defaults "- - - -"
params pss-says-mgf1-sha1 "sha256 - 32 -"
params pss-hash-sha512 "sha512 sha256 32 -"
params pss-trailer-2 "sha256 sha256 32 2"
params pss-only-signs-pss "sha256 sha256 32 -"
params pss-bound-salt-20 "sha256 sha256 20 -"
params pss-bound-mgf1-sha1 "sha256 sha1 32 -"
[ "$(python3 "$edit" sigalg "$out/pss-only-signs-pkcs1.p7")" = 1.2.840.113549.1.1.1 ] \
  || fail "pss-only-signs-pkcs1.p7 does not name rsaEncryption"
# The forged parameters' signature is good under what was used: MGF1-SHA-256 over the attributes.
python3 "$edit" signed-attributes "$out/pss-says-mgf1-sha1.p7" "$w/check.attrs"
python3 "$edit" encdig "$out/pss-says-mgf1-sha1.p7" "$w/check.sig"
openssl x509 -inform DER -in "$out/signer.der" -pubkey -noout > "$w/signer.pub"
for mgf in sha256:0 sha1:1; do
  if openssl dgst -sha256 -verify "$w/signer.pub" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
    -sigopt "rsa_mgf1_md:${mgf%:*}" -signature "$w/check.sig" "$w/check.attrs" >/dev/null 2>&1; then
    [ "${mgf#*:}" = 0 ] || fail "pss-says-mgf1-sha1.p7 verifies under MGF1-${mgf%:*}"
  else
    [ "${mgf#*:}" = 1 ] || fail "pss-says-mgf1-sha1.p7 does not verify under MGF1-${mgf%:*}"
  fi
done
# The key algorithms as the signers' certificates state them.
spki() {  # CERT EXPECTED-TEXT
  openssl x509 -inform DER -in "$1" -noout -text 2>/dev/null | grep -q "$2" || fail "$1: key is not $2"
}
spki "$out/pss-only.der" "Public Key Algorithm: rsassaPss"
spki "$out/pss-bound.der" "Minimum Salt Length: 32"
spki "$w/signer-ec-label.der" "Public Key Algorithm: id-ecPublicKey"
spki "$w/pss-ca-ec-label.der" "Public Key Algorithm: id-ecPublicKey"
spki "$out/signer.der" "Public Key Algorithm: rsaEncryption"
for p7 in signer-ec-label signer-no-null signer-unused-bits signer-ec-label-pss ca-ec-label; do
  cmp -s "$out/$p7.p7" "$out/signer-pkcs1.p7" && fail "$p7.p7 is its control"
done

find "$out" -maxdepth 1 -name '*.der' ! -name pss-root.der -delete
echo "wrote $out"
