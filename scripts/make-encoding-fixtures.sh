#!/usr/bin/env bash
# Makes pkcs7/fixtures/encoding/: certificates and SignedData of the committed fixtures with octets
# outside every signature spelt another way (no key needed: the certificates of a SignedData are
# not signed by its signer, and a certificate's signature covers only its TBSCertificate). Each
# file keeps the TBSCertificate and the signature of its genuine control; README.md lists them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/encoding"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-encoding-fixtures: $*" >&2; exit 1; }

base="$src/detached-sha256.p7"
content="$src/data.bin"
openssl x509 -inform DER -in "$src/root.der" -out "$w/root.pem"

# OpenSSL's verdict on a SignedData under the root, as the cross-check test asks it.
cms_verifies() {
  openssl cms -verify -inform DER -binary -in "$1" -content "$content" -CAfile "$w/root.pem" \
    -partial_chain -purpose any -out /dev/null >/dev/null 2>&1
}
# The TBSCertificate of a certificate (its first element, whatever the outer length's form), to show
# an edit left it alone.
tbs_of() {
  python3 - "$1" "$2" <<'PY'
import sys
def header(data, at):
    tag = 1
    if data[at] & 0x1F == 0x1F:  # the high tag form, as some re-encodings spell the outer SEQUENCE
        while data[at + tag] & 0x80:
            tag += 1
        tag += 1
    n = data[at + tag]
    if n < 0x80:
        return tag + 1, n
    return tag + 1 + (n & 0x7F), int.from_bytes(data[at + tag + 1:at + tag + 1 + (n & 0x7F)], 'big')
data = open(sys.argv[1], 'rb').read()
at, _ = header(data, 0)
size, length = header(data, at)
open(sys.argv[2], 'wb').write(data[at:at + size + length])
PY
}

cms_verifies "$base" || fail "the genuine control does not verify"

# Ways to re-encode a certificate. The first six OpenSSL refuses too; it reads lengths and tag
# numbers as BER, so it takes the last five.
modes_refused_by_openssl="algorithm-without-null algorithm-other-hash after-signature signature-zero
  outer-primitive signature-constructed"
modes_accepted_by_openssl="outer-length algorithm-length signature-length outer-high-tag signature-high-tag"

for who in signer intermediate; do
  for mode in $modes_refused_by_openssl $modes_accepted_by_openssl; do
    python3 "$edit" reencode-cert "$base" "$src/$who.der" "$mode" "$out/$who-$mode.p7"
    python3 "$edit" reencode-cert "$src/$who.der" - "alone:$mode" "$out/$who-$mode.der"
    # The TBSCertificate is the genuine one, octet for octet.
    tbs_of "$src/$who.der" "$w/tbs-genuine"
    tbs_of "$out/$who-$mode.der" "$w/tbs-edited"
    cmp -s "$w/tbs-genuine" "$w/tbs-edited" || fail "$who-$mode: TBSCertificate changed"
    cmp -s "$src/$who.der" "$out/$who-$mode.der" && fail "$who-$mode: nothing changed"
    case " $modes_accepted_by_openssl " in
      *" $mode "*) cms_verifies "$out/$who-$mode.p7" || fail "$who-$mode.p7: OpenSSL was expected to accept it" ;;
      *) cms_verifies "$out/$who-$mode.p7" && fail "$who-$mode.p7: OpenSSL was expected to refuse it" ;;
    esac
  done
done

# The signer's certificate marked primitive (10) in an Authenticode image: the certificate table is
# not hashed, so the image digest and the signature are the genuine image's. OpenSSL refuses the
# SignedData, as it does the detached one.
python3 "$edit" pe-extract "$src/authenticode-sha256.efi" "$w/authenticode.p7"
python3 "$edit" reencode-cert "$w/authenticode.p7" "$src/signer.der" outer-primitive "$w/authenticode-retagged.p7"
python3 "$edit" pe-replace "$src/authenticode-sha256.efi" "$w/authenticode-retagged.p7" \
  "$out/authenticode-sha256-signer-outer-primitive.efi"
python3 "$edit" pe-replace "$src/authenticode-sha256.efi" "$w/authenticode.p7" "$w/authenticode-again.efi"
cmp -s "$src/authenticode-sha256.efi" "$w/authenticode-again.efi" || fail "pe-replace does not rebuild the genuine image"
python3 "$edit" pe-digest "$src/authenticode-sha256.efi" sha256 > "$w/digest-genuine"
python3 "$edit" pe-digest "$out/authenticode-sha256-signer-outer-primitive.efi" sha256 > "$w/digest-retagged"
cmp -s "$w/digest-genuine" "$w/digest-retagged" || fail "the re-tagged image's digest changed"
openssl cms -cmsout -inform DER -in "$w/authenticode-retagged.p7" -noout 2>/dev/null &&
  fail "OpenSSL was expected to refuse the re-tagged Authenticode SignedData"

# The ContentInfo's [0] EXPLICIT wrapper marked primitive (A0 -> 80): OpenSSL refuses it ("explicit
# tag not constructed").
python3 "$edit" retag-content-info "$base" 80 "$out/content-info-primitive.p7"
cms_verifies "$out/content-info-primitive.p7" && fail "content-info-primitive.p7: OpenSSL was expected to refuse it"

# id-data spelt two more ways in the eContentType (unsigned: the contentType attribute is signed).
python3 "$edit" set-content-type-octets "$base" 2a864886f70d01078001 "$out/id-data-padded-arc.p7"
python3 "$edit" set-content-type-octets "$base" 2a864886f70d01079080808001 "$out/id-data-wrapped-arc.p7"
python3 "$edit" set-content-type-octets "$base" 2a864886f70d010701 "$out/id-data-genuine.p7"
cmp -s "$base" "$out/id-data-genuine.p7" || fail "id-data-genuine.p7 differs from its source"
rm "$out/id-data-genuine.p7"
cms_verifies "$out/id-data-padded-arc.p7" && fail "id-data-padded-arc.p7: OpenSSL was expected to refuse it"
# OpenSSL reads the 33-bit arc as the arc it is, an OID other than id-data, and does not compare
# the eContentType with the signed contentType attribute: it accepts.
cms_verifies "$out/id-data-wrapped-arc.p7" || fail "id-data-wrapped-arc.p7: OpenSSL was expected to accept it"
# A SignerInfo's encryptedDigest with a zero octet in front (k + 1 octets, the same value), for a
# PKCS#1 v1.5 and a PSS signer.
for name in detached-sha256 pss-sha256-salt32; do
  python3 "$edit" encdig "$src/$name.p7" "$w/encdig"
  { printf '\0'; cat "$w/encdig"; } > "$w/encdig-zero"
  python3 "$edit" set-signature "$src/$name.p7" "$w/encdig-zero" "$out/$name-encrypted-digest-zero.p7"
  cms_verifies "$src/$name.p7" || fail "$name.p7 does not verify"
  cms_verifies "$out/$name-encrypted-digest-zero.p7" && fail "OpenSSL was expected to refuse $name-encrypted-digest-zero.p7"
done

# Two instances of basicConstraints (RFC 5280 4.2: MUST NOT), the first cA FALSE, the second the
# genuine cA TRUE: this needs a key, so a small hierarchy is made anew in $w each run. Its root,
# intermediate and leaf are kept beside the SignedData; the forged intermediate is the genuine one's
# TBSCertificate with the extra extension in front, signed anew by the same root key.
cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
[leaf]
keyUsage = critical, digitalSignature
CNF
# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
cert dup-root "/CN=Encoding Root CA" self root sha256
cert dup-intermediate "/CN=Encoding Intermediate CA" dup-root ca sha256
cert dup-signer "/CN=Encoding Signer" dup-intermediate leaf sha256
smime dup-genuine dup-signer dup-signer dup-intermediate --
# Extension { basicConstraints, OCTET STRING { SEQUENCE {} } }: the empty SEQUENCE is cA FALSE.
python3 "$edit" prepend-extension "$out/dup-intermediate.der" 30090603551d1304023000 "$w/tbs.der"
openssl dgst -sha256 -sign "$w/dup-root.key" -out "$w/tbs.sig" "$w/tbs.der"
python3 "$edit" assemble-cert "$out/dup-intermediate.der" "$w/tbs.der" "$w/tbs.sig" "$out/dup-intermediate-two-basic-constraints.der"
openssl x509 -inform DER -in "$out/dup-intermediate-two-basic-constraints.der" -noout -text |
  grep -c "X509v3 Basic Constraints" | grep -qx 2 || fail "the forged intermediate does not show two basicConstraints"
openssl verify -partial_chain -CAfile "$w/dup-root.pem" \
  <(openssl x509 -inform DER -in "$out/dup-intermediate.der") >/dev/null || fail "the genuine intermediate does not verify"
openssl x509 -in "$w/dup-root.pem" -pubkey -noout > "$w/dup-root.pub"
openssl dgst -sha256 -verify "$w/dup-root.pub" -signature "$w/tbs.sig" "$w/tbs.der" >/dev/null ||
  fail "the root's signature does not cover the forged intermediate's TBSCertificate"
python3 "$edit" replace-cert "$out/dup-genuine.p7" "$out/dup-intermediate.der" \
  "$out/dup-intermediate-two-basic-constraints.der" "$out/dup-two-basic-constraints.p7"
dup_verifies() {
  openssl cms -verify -inform DER -binary -in "$1" -content "$content" -CAfile "$w/dup-root.pem" \
    -partial_chain -purpose any -out /dev/null >/dev/null 2>&1
}
dup_verifies "$out/dup-genuine.p7" || fail "dup-genuine.p7 does not verify"
dup_verifies "$out/dup-two-basic-constraints.p7" && fail "OpenSSL was expected to refuse dup-two-basic-constraints.p7"

echo "make-encoding-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
