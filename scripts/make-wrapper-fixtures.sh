#!/usr/bin/env bash
# Makes pkcs7/fixtures/wrapper/, mostly with no key: edits of committed genuine fixtures. The SignedData
# wrapper (the ContentInfo's type, the certificates field's tag and the CertificateChoices in it),
# each forgery beside its control; and SignedData whose signature is a certificate's own
# signatureValue, which a CA's certificate-signing key made over the digest of that certificate's
# TBSCertificate (one pair of them under a platform key renewed with its key, made anew in a temporary
# directory and never kept). pkcs7/fixtures/wrapper/README.md says what each file shows. The script checks with
# OpenSSL that it refuses every wrapper forgery, accepts every control and verifies every replayed
# signature over the TBSCertificate it covers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/wrapper"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-wrapper-fixtures: $*" >&2; exit 1; }
for c in openssl python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

# --- The wrapper -----------------------------------------------------------------------------------

# The attribute certificate (v1AttrCert, [1]) a Microsoft time-stamp token carries after its
# certificates, as the token on Debian's signed shim has it.
python3 "$edit" certificate-choice "$top/testdata/debian-shim/shimx64-microsoft.p7" a1 "$out/v1-attribute-certificate.der"
genuine="$src/detached-sha256.p7"
python3 "$edit" wrapper-edit "$genuine" certs-prepend "$out/v1-attribute-certificate.der" "$out/attribute-certificate-first.p7"
# An empty [1] and then an OCTET STRING "junk": nothing a certificates field holds.
python3 "$edit" wrapper-edit "$genuine" certs-append a10004046a756e6b "$out/empty-choice-then-junk.p7"
python3 "$edit" wrapper-edit "$genuine" certs-tag a3 "$out/certificates-under-3.p7"
python3 "$edit" wrapper-edit "$genuine" content-type 1.2.3.4 "$out/content-type-other.p7"
# A ContentInfo of type 1.2.3.4 whose content is the SignedData's fields themselves, unwrapped.
python3 "$edit" wrapper-edit "$genuine" oid-first 1.2.3.4 "$out/content-type-other-flat.p7"

# --- Replayed certificate signatures ---------------------------------------------------------------

purpose="$src/purpose"
# purpose-root's signature on code-signer.der, as a signature by purpose-root of SHA-256 over
# code-signer's TBSCertificate; then the same with code-signer.der carried, and pk.der's signature on
# itself.
python3 "$edit" replay-signature "$purpose/pk-kek-write.p7" "$purpose/purpose-root.der" "$purpose/code-signer.der" \
  "$out/ca-replay.p7"
python3 "$edit" replay-signature "$purpose/pk-kek-write.p7" "$purpose/purpose-root.der" "$purpose/code-signer.der" \
  "$out/ca-replay-carried.p7" "$purpose/code-signer.der"
python3 "$edit" replay-signature "$purpose/pk-kek-write.p7" "$purpose/pk.der" "$purpose/pk.der" "$out/pk-self-replay.p7"
# A platform key renewed with the same key and name: the old certificate's self-signature replayed
# beside the renewed certificate, under the old one as the anchor, which the call does not carry.
# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
cat > "$w/ext.cnf" <<'CNF'
[pk]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF
cert renewed-pk-old "/CN=Wrapper Fixtures Platform Key" self pk sha256
cert renewed-pk "/CN=Wrapper Fixtures Platform Key" self pk sha256 renewed-pk-old
python3 "$edit" replay-signature "$purpose/pk-kek-write.p7" "$out/renewed-pk.der" "$out/renewed-pk-old.der" \
  "$out/renewed-pk-replay.p7"
python3 "$edit" tbs-digest "$out/renewed-pk-old.der" "$out/renewed-pk-old-tbs.digest"
python3 "$edit" tbs-digest "$purpose/code-signer.der" "$out/code-signer-tbs.digest"
python3 "$edit" tbs-digest "$purpose/pk.der" "$out/pk-tbs.digest"

# --- Facts the tests rely on -----------------------------------------------------------------------

pem() { openssl x509 -inform DER -in "$1" -out "$w/anchor.pem"; echo "$w/anchor.pem"; }
cms_verifies() {  # P7 CONTENT ANCHOR
  openssl cms -verify -inform DER -binary -in "$out/$1" -content "$2" -CAfile "$(pem "$3")" \
    -partial_chain -purpose any -out /dev/null 2>/dev/null
}
cms_verifies attribute-certificate-first.p7 "$src/data.bin" "$src/root.der" \
  || fail "openssl refuses attribute-certificate-first.p7"
for f in empty-choice-then-junk certificates-under-3 content-type-other content-type-other-flat; do
  ! cms_verifies "$f.p7" "$src/data.bin" "$src/root.der" || fail "openssl accepts $f.p7"
done
openssl asn1parse -inform DER -in "$out/v1-attribute-certificate.der" >/dev/null || fail "v1-attribute-certificate.der is not DER"
# Without signed attributes the signature covers SHA-256 of the content: here the TBSCertificate.
python3 "$edit" tbs "$purpose/code-signer.der" "$w/code-signer.tbs"
python3 "$edit" tbs "$purpose/pk.der" "$w/pk.tbs"
cms_verifies ca-replay.p7 "$w/code-signer.tbs" "$purpose/purpose-root.der" || fail "openssl refuses ca-replay.p7"
cms_verifies ca-replay-carried.p7 "$w/code-signer.tbs" "$purpose/purpose-root.der" || fail "openssl refuses ca-replay-carried.p7"
cms_verifies pk-self-replay.p7 "$w/pk.tbs" "$purpose/pk.der" || fail "openssl refuses pk-self-replay.p7"
python3 "$edit" tbs "$out/renewed-pk-old.der" "$w/renewed-pk-old.tbs"
# OpenSSL takes the carried self-signed certificate as the top of its chain and so refuses it under
# the old certificate; under the renewed one it verifies the replayed signature.
! cms_verifies renewed-pk-replay.p7 "$w/renewed-pk-old.tbs" "$out/renewed-pk-old.der" \
  || fail "openssl accepts renewed-pk-replay.p7 under renewed-pk-old.der"
cms_verifies renewed-pk-replay.p7 "$w/renewed-pk-old.tbs" "$out/renewed-pk.der" \
  || fail "openssl refuses renewed-pk-replay.p7 under renewed-pk.der"
[ "$(openssl dgst -sha256 -binary "$w/code-signer.tbs" | xxd -p -c 64)" = "$(xxd -p -c 64 "$out/code-signer-tbs.digest")" ] \
  || fail "code-signer-tbs.digest is not SHA-256 of its TBSCertificate"
echo "make-wrapper-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
