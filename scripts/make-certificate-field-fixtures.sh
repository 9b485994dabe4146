#!/usr/bin/env bash
# Makes pkcs7/fixtures/certificate-fields/: SignedData over data.bin whose intermediate's or signer's
# certificate has one field spelt or valued as a careful verifier refuses (or, for serials, as real
# issuers write it), each certificate genuinely signed by its issuer, beside the genuine control.
# A root, an intermediate (pathLen 1) and a signer are made anew each run; their keys live in a
# temporary directory and are never kept, only the root certificate is. Each mutated certificate is
# its genuine twin's TBSCertificate with the one field changed, signed anew by the issuer's key.
# OpenSSL's verdict on every SignedData is checked here; README.md lists the files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/certificate-fields"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-certificate-field-fixtures: $*" >&2; exit 1; }
for c in openssl python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

content="$src/data.bin"
cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[ca]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
CNF
# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"

# issue NAME SUBJECT CA SECTION SERIAL KEY: a certificate with the serial number given (decimal or
# 0x hex, as OpenSSL takes it), kept in $w only.
issue() {
  key "$6"
  openssl req -new -key "$w/$6.key" -subj "$2" -out "$w/$1.csr"
  openssl x509 -req -in "$w/$1.csr" -CA "$w/$3.pem" -CAkey "$w/$3.key" -set_serial "$5" -days 3650 -sha256 \
    -extfile "$w/ext.cnf" -extensions "$4" -out "$w/$1.pem" 2>/dev/null
  [ "$6" = "$1" ] || cp "$w/$6.key" "$w/$1.key"
  openssl x509 -in "$w/$1.pem" -outform DER -out "$w/$1.der"
}

cert root "/CN=Certificate Fields Root" self root sha256
issue ca "/CN=Certificate Fields Intermediate" root ca 0x1A2B ca
issue signer "/CN=Certificate Fields Signer" ca signer 0x2003 signer
smime genuine signer signer ca --

# mutate NAME WHO ISSUER EDIT: WHO's certificate (ca or signer) with its TBSCertificate edited (see
# pkcs7-der-edit.py edit-tbs) and signed anew by ISSUER's key, written to NAME.der, and the genuine
# SignedData with it in WHO's place to NAME.p7.
mutate() {
  local name=$1 who=$2 issuer=$3
  python3 "$edit" edit-tbs "$w/$who.der" "$4" "$w/$name.tbs"
  openssl dgst -sha256 -sign "$w/$issuer.key" -out "$w/$name.sig" "$w/$name.tbs"
  python3 "$edit" assemble-cert "$w/$who.der" "$w/$name.tbs" "$w/$name.sig" "$out/$name.der"
  openssl x509 -in "$w/$issuer.pem" -pubkey -noout > "$w/$issuer.pub"
  openssl dgst -sha256 -verify "$w/$issuer.pub" -signature "$w/$name.sig" "$w/$name.tbs" >/dev/null ||
    fail "$name: $issuer's signature does not cover the edited TBSCertificate"
  python3 "$edit" replace-cert "$out/genuine.p7" "$w/$who.der" "$out/$name.der" "$out/$name.p7"
}

ku=2.5.29.15
bc=2.5.29.19
eku=2.5.29.37
[ "$(python3 "$edit" cert-field "$w/ca.der" ext:$ku)" = 03020106 ] || fail "the intermediate's keyUsage is not 03 02 01 06"
[ "$(python3 "$edit" cert-field "$w/ca.der" ext:$bc)" = 30060101ff020101 ] || fail "the intermediate's basicConstraints is not cA TRUE, pathLen 1"
[ "$(python3 "$edit" cert-field "$w/signer.der" ext:$ku)" = 03020780 ] || fail "the signer's keyUsage is not 03 02 07 80"
[ "$(python3 "$edit" cert-field "$w/signer.der" serial)" = 2003 ] || fail "the signer's serial is not 20 03"
eku_value=$(python3 "$edit" cert-field "$w/signer.der" ext:$eku)

# pathLenConstraint: negative, and spelt with a padding octet.
mutate ca-pathlen-minus-1 ca root "ext:$bc:30060101ff0201ff"
mutate ca-pathlen-minus-128 ca root "ext:$bc:30060101ff020180"
mutate ca-pathlen-padded ca root "ext:$bc:30070101ff02020001"
# keyUsage: keyCertSign only among the declared-unused bits; an unused-bit count of 8; keyCertSign and
# cRLSign with the unused bit after them set; the signer's digitalSignature with an unused bit set.
mutate ca-key-usage-unused-cert-sign ca root "ext:$ku:03020304"
mutate ca-key-usage-unused-count-8 ca root "ext:$ku:03020806"
mutate ca-key-usage-unused-bit-set ca root "ext:$ku:03020107"
mutate signer-key-usage-unused-bit-set signer ca "ext:$ku:03020781"
# Octets after the value inside an extension's OCTET STRING.
mutate ca-key-usage-trailing ca root "ext:$ku:030201060500"
mutate ca-basic-constraints-trailing ca root "ext:$bc:30060101ff0201010500"
mutate signer-extended-key-usage-trailing signer ca "ext:$eku:${eku_value}0500"
# INTEGERs spelt in more octets than DER allows: the serial (the same value, so the SignerInfo still
# names it) and the version.
mutate signer-serial-padded signer ca "serial:002003"
mutate ca-version-padded ca root "version:02020002"
# Extensions in a version 1 certificate: without the version wrapper, and with an explicit v1.
mutate signer-v1-with-extensions signer ca no-version
mutate signer-explicit-v1-with-extensions signer ca "version:020100"

# Serial numbers as OpenSSL issues them, each signer signing its own SignedData: 20 value octets with
# the top bit set (21 encoded, a leading zero), 21 value octets, zero, and a negative one.
serial_20=0x$(printf '8%039x' 1)
serial_21=0x01$(printf '%040x' 1)
issue signer-serial-20-top-bit "/CN=Certificate Fields Signer" ca signer "$serial_20" signer
issue signer-serial-21 "/CN=Certificate Fields Signer" ca signer "$serial_21" signer
issue signer-serial-zero "/CN=Certificate Fields Signer" ca signer 0 signer
issue signer-serial-negative "/CN=Certificate Fields Signer" ca signer -5 signer
for s in signer-serial-20-top-bit signer-serial-21 signer-serial-zero signer-serial-negative; do
  cp "$w/$s.der" "$out/$s.der"
  smime "$s" "$s" "$s" ca --
done
[ "$(python3 "$edit" cert-field "$out/signer-serial-20-top-bit.der" serial)" = "00${serial_20#0x}" ] ||
  fail "signer-serial-20-top-bit: OpenSSL did not write 21 octets led by a zero"
[ "$(python3 "$edit" cert-field "$out/signer-serial-21.der" serial)" = "${serial_21#0x}" ] || fail "signer-serial-21: unexpected serial"
[ "$(python3 "$edit" cert-field "$out/signer-serial-zero.der" serial)" = 00 ] || fail "signer-serial-zero: unexpected serial"
[ "$(python3 "$edit" cert-field "$out/signer-serial-negative.der" serial)" = fb ] || fail "signer-serial-negative: unexpected serial"

# --- OpenSSL's verdicts ----------------------------------------------------------------------------

openssl x509 -inform DER -in "$out/root.der" -out "$w/root-anchor.pem"
cms_verifies() {
  openssl cms -verify -inform DER -binary -in "$out/$1.p7" -content "$content" -CAfile "$w/root-anchor.pem" \
    -partial_chain -purpose any -no_check_time -out /dev/null >/dev/null 2>&1
}
# OpenSSL 3.0 takes octets after an extension's value, an explicit or implied version 1 with
# extensions, a set unused bit that grants nothing it needs, and serials of any length or sign; it
# refuses negative and padded INTEGERs, keyCertSign read from unused bits and a count above 7.
accepted="genuine ca-key-usage-unused-bit-set signer-key-usage-unused-bit-set signer-v1-with-extensions
  signer-explicit-v1-with-extensions ca-key-usage-trailing ca-basic-constraints-trailing
  signer-extended-key-usage-trailing signer-serial-20-top-bit signer-serial-21 signer-serial-zero
  signer-serial-negative"
refused="ca-pathlen-minus-1 ca-pathlen-minus-128 ca-pathlen-padded ca-key-usage-unused-cert-sign
  ca-key-usage-unused-count-8 signer-serial-padded ca-version-padded"
for f in $accepted; do cms_verifies "$f" || fail "OpenSSL was expected to accept $f.p7"; done
for f in $refused; do ! cms_verifies "$f" || fail "OpenSSL was expected to refuse $f.p7"; done
[ "$(find "$out" -maxdepth 1 -name '*.p7' | wc -l)" = "$(echo $accepted $refused | wc -w)" ] ||
  fail "a SignedData has no pinned verdict"

echo "make-certificate-field-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
