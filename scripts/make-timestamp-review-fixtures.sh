#!/usr/bin/env bash
# Makes pkcs7/fixtures/timestamp-review/: who may date a signature, and which certificate a signed
# signingCertificate attribute names. Beside each genuine control: a token signed by a code-signing
# certificate that lists timeStamping as a second purpose; a token and a signature whose
# signingCertificateV2 certHash names no certificate (attributes signed again, so every signature is
# valid); a token behind a nested signature attribute, where DER's order puts one. Keys are made anew
# in a temporary directory and never kept. `openssl ts -verify` and `openssl cms -verify -cades` are
# the oracles: the script stops unless they agree with what README.md says of each file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/pkcs7/fixtures/timestamp-review"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-timestamp-review-fixtures: $*" >&2; exit 1; }
command -v openssl >/dev/null || fail "openssl is not installed"

cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[code-and-time]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning, timeStamping
CNF

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$top/pkcs7/fixtures/data.bin"

cert root "/CN=Stamp Review Root" self root sha256
cert signer "/CN=Stamp Review Signer" root signer sha256
cert tsa-ca "/CN=Stamp Review TSA Root" self root sha256
cert tsa "/CN=Stamp Review TSA" tsa-ca tsa sha256
cert code-and-time "/CN=Stamp Review Code And Time" tsa-ca code-and-time sha256

smime detached signer signer root --
python3 "$edit" encdig "$out/detached.p7" "$w/sig.bin"

cat > "$w/tsa.cnf" <<CNF
[good]
serial = $w/tsaserial
signer_cert = $w/tsa.pem
certs = $w/tsa-ca.pem
signer_key = $w/tsa.key
default_policy = 1.3.6.1.4.1.601.10.3.1
digests = sha256
signer_digest = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
CNF
echo 01 > "$w/tsaserial"
openssl ts -query -data "$w/sig.bin" -sha256 -no_nonce -cert -out "$w/good.tsq" 2>/dev/null
openssl ts -reply -config "$w/tsa.cnf" -section good -queryfile "$w/good.tsq" -token_out -out "$w/good.tok" \
  2>"$w/reply.log" || { cat "$w/reply.log" >&2; fail "openssl ts -reply failed"; }
python3 "$edit" tstinfo-der "$w/good.tok" "$w/good.tst"

# cms_token OUT SIGNER: the good TSTInfo signed again by SIGNER's key, with signingCertificateV2.
cms_token() {
  openssl cms -sign -binary -nodetach -cades -nosmimecap -md sha256 -econtent_type 1.2.840.113549.1.9.16.1.4 \
    -in "$w/good.tst" -signer "$w/$2.pem" -inkey "$w/$2.key" -certfile "$w/tsa-ca.pem" -outform DER \
    -out "$w/$1.tok"
}
# resign IN OUT KEY: the first SignerInfo's signed attributes signed again with KEY (SHA-256, PKCS #1).
resign() {
  python3 "$edit" signed-attributes "$1" "$w/attributes.der"
  openssl dgst -sha256 -sign "$w/$3.key" -out "$w/attributes.sig" "$w/attributes.der"
  python3 "$edit" set-signature "$1" "$w/attributes.sig" "$2"
}
cms_token cms-good tsa
cms_token code-and-time code-and-time
python3 "$edit" zero-cert-hash "$w/cms-good.tok" "$w/zeroed.tok"
resign "$w/zeroed.tok" "$w/cert-hash-names-none.tok" tsa
# The control for the re-signing itself: nothing changed, signed again.
resign "$w/cms-good.tok" "$w/resigned.tok" tsa

for n in good cms-good resigned code-and-time cert-hash-names-none; do
  python3 "$edit" attach-token "$out/detached.p7" "$w/$n.tok" "$out/ts-$n.p7"
done
python3 "$edit" nest-before-token "$out/ts-good.p7" "$out/detached.p7" "$out/ts-behind-nested-signature.p7"

ts_verify() { openssl ts -verify -token_in -in "$w/$1.tok" -data "$w/sig.bin" -CAfile "$w/tsa-ca.pem" >/dev/null 2>&1; }
for n in good cms-good resigned; do ts_verify "$n" || fail "openssl ts -verify refuses $n"; done
for n in code-and-time cert-hash-names-none; do ! ts_verify "$n" || fail "openssl ts -verify accepts $n"; done

# A plain signature with signingCertificateV2 (-cades), and the same with its certHash zeroed.
openssl cms -sign -binary -cades -md sha256 -in "$content" -signer "$w/signer.pem" -inkey "$w/signer.key" \
  -nocerts -certfile "$w/signer.pem" -outform DER -out "$out/cades.p7"
python3 "$edit" zero-cert-hash "$out/cades.p7" "$w/cades-zeroed.p7"
resign "$w/cades-zeroed.p7" "$out/cades-cert-hash-names-none.p7" signer
cms_verify() {
  openssl cms -verify -cades -inform DER -binary -in "$out/$1.p7" -content "$content" -CAfile "$w/root.pem" \
    -purpose any -out /dev/null >/dev/null 2>&1
}
cms_verify cades || fail "openssl cms -verify -cades refuses cades.p7"
! cms_verify cades-cert-hash-names-none || fail "openssl cms -verify -cades accepts cades-cert-hash-names-none.p7"
openssl cms -verify -inform DER -binary -in "$out/cades-cert-hash-names-none.p7" -content "$content" \
  -CAfile "$w/root.pem" -purpose any -out /dev/null >/dev/null 2>&1 ||
  fail "without -cades, openssl refuses cades-cert-hash-names-none.p7: its signature is not valid"

rm "$out/code-and-time.der" "$out/tsa.der"  # only the tokens carry them
echo "wrote $out ($(du -sk "$out" | cut -f1) KB)"
