#!/usr/bin/env bash
# Makes pkcs7/fixtures/purpose/: signers whose certificates restrict their keys' purpose, each beside
# a control. A platform key's authenticated write to KEK, signed as firmware tools sign it by a
# self-signed CA whose keyUsage is keyCertSign and cRLSign only; and a time-stamping authority's leaf
# (extendedKeyUsage timeStamping alone) signing detached id-data and an Authenticode image, beside a
# code signer of the same CA. Keys are made anew in a temporary directory and never kept.
# pkcs7/fixtures/purpose/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/purpose"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-purpose-fixtures: $*" >&2; exit 1; }
for c in openssl osslsigncode sbverify sign-efi-sig-list cert-to-efi-sig-list python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
cat > "$w/ext.cnf" <<'CNF'
[pk]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
CNF

# --- A platform key's write to KEK -----------------------------------------------------------------

# The write a KEK update carries: EFI_VARIABLE_AUTHENTICATION_2 (EFI_TIME, the PKCS#7 signature) and
# one EFI_CERT_X509 list, signed with no signed attributes over VariableName (UTF-16, no NUL) ||
# VendorGuid || Attributes (NV, BS, RT, time-based; UINT32 LE) || TimeStamp || data.
global=8be4df61-93ca-11d2-aa0d-00e098032b8c
cert pk "/CN=Purpose Fixtures Platform Key" self pk sha256
cert kek "/CN=Purpose Fixtures KEK" self root sha256
cert-to-efi-sig-list -g 11111111-2222-3333-4444-555555555555 "$w/kek.pem" "$w/kek.esl" >/dev/null
sign-efi-sig-list -t "2026-03-01 12:00:00" -c "$w/pk.pem" -k "$w/pk.key" KEK "$w/kek.esl" "$out/pk-kek-write.auth" \
  >/dev/null
chmod 644 "$out/pk-kek-write.auth"
python3 - "$out/pk-kek-write.auth" "$out" "$global" <<'PY'
import hashlib, struct, sys, uuid
auth, out, vendor = sys.argv[1:]
data = open(auth, 'rb').read()
length = struct.unpack_from('<I', data, 16)[0]
open(out + '/pk-kek-write.p7', 'wb').write(data[40:16 + length])
signed = 'KEK'.encode('utf-16-le') + uuid.UUID(vendor).bytes_le + struct.pack('<I', 0x27) + data[:16] + data[16 + length:]
open(out + '/pk-kek-write.bin', 'wb').write(signed)
open(out + '/pk-kek-write.digest', 'wb').write(hashlib.sha256(signed).digest())
PY
# --- A time-stamping authority's leaf as a code signer ---------------------------------------------

cert purpose-root "/CN=Purpose Fixtures Root" self root sha256
cert tsa-only "/CN=Purpose Fixtures TSA" purpose-root tsa sha256
cert code-signer "/CN=Purpose Fixtures Code Signer" purpose-root signer sha256
for s in tsa-only code-signer; do
  smime "$s-data" "$s" "$s" purpose-root --
  cat "$w/$s.pem" "$w/purpose-root.pem" > "$w/$s-chain.pem"
  osslsigncode sign -h sha256 -certs "$w/$s-chain.pem" -key "$w/$s.key" -n "Purpose fixtures" \
    -in "$src/image.efi" -out "$out/$s.efi" >/dev/null
  python3 "$edit" pe-extract "$out/$s.efi" "$out/$s-authenticode.p7"
  python3 "$edit" pe-digest "$out/$s.efi" sha256 | xxd -r -p > "$out/$s-authenticode.digest"
done

# --- Facts the tests rely on -----------------------------------------------------------------------

pem() { openssl x509 -inform DER -in "$out/$1.der" -out "$w/$1.anchor.pem"; echo "$w/$1.anchor.pem"; }
cms_verifies() {  # P7 CONTENT ANCHOR [PURPOSE]
  openssl cms -verify -inform DER -binary -in "$out/$1" ${2:+-content "$2"} -CAfile "$(pem "$3")" \
    -partial_chain -purpose "${4:-any}" -out /dev/null 2>/dev/null
}
openssl x509 -inform DER -in "$out/pk.der" -noout -ext keyUsage | grep -qx ' *Certificate Sign, CRL Sign' \
  || fail "pk.der: keyUsage is not keyCertSign, cRLSign"
openssl x509 -inform DER -in "$out/pk.der" -noout -ext basicConstraints | grep -qx ' *CA:TRUE' \
  || fail "pk.der is not a CA"
[ "$(python3 "$edit" cert-name "$out/pk.der" subject)" = "$(python3 "$edit" cert-name "$out/pk.der" issuer)" ] \
  || fail "pk.der is not self-signed"
# The write carries a bare SignedData, as firmware tools write it; OpenSSL reads it in a ContentInfo.
python3 - "$out/pk-kek-write.p7" "$w/pk-kek-write.p7" <<'PY'
import sys
sd = open(sys.argv[1], 'rb').read()
if sd[:1] != b'\x30' or sd[2:13] == bytes.fromhex('06092a864886f70d010702'):
    sys.exit('not a bare SignedData')
def length(n):
    return bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')
inner = b'\xa0' + length(len(sd)) + sd
body = bytes.fromhex('06092a864886f70d010702') + inner
open(sys.argv[2], 'wb').write(b'\x30' + length(len(body)) + body)
PY
# The refusal beside it, needing no key: the write's own signature with the signed octets moved into
# the SignedData as content of type 1.2.3.4, so that the caller passes nothing.
python3 "$edit" move-content "$w/pk-kek-write.p7" "$out/pk-kek-write.bin" 1.2.3.4 "$out/pk-write-as-content.p7"
openssl cms -cmsout -inform DER -in "$w/pk-kek-write.p7" -print > "$w/pk.txt"
grep -A1 'signedAttrs:' "$w/pk.txt" | grep -q '<ABSENT>' || fail "pk-kek-write.p7 carries signed attributes"
grep -q 'eContent: <ABSENT>' "$w/pk.txt" || fail "pk-kek-write.p7 is not detached"
[ "$(grep -c 'algorithm: sha256 ' "$w/pk.txt")" = 2 ] || fail "pk-kek-write.p7 is not SHA-256"
grep -A1 'signatureAlgorithm:' "$w/pk.txt" | grep -q rsaEncryption || fail "pk-kek-write.p7 does not name rsaEncryption"
python3 "$edit" auth-check "$out/pk-kek-write.auth" "$global" verify "$w/pk.pem" KEK 0x27 >/dev/null \
  || fail "pk-kek-write.auth does not verify under pk"
cp "$w/pk-kek-write.p7" "$out/.wrapped.p7"
cms_verifies .wrapped.p7 "$out/pk-kek-write.bin" pk || fail "openssl refuses pk-kek-write.p7"
# OpenSSL's S/MIME purpose checks keyUsage too: it refuses a CA's certificate-signing key.
! cms_verifies .wrapped.p7 "$out/pk-kek-write.bin" pk smimesign || fail "smimesign accepts pk-kek-write.p7"
rm "$out/.wrapped.p7"
for s in tsa-only code-signer; do
  cms_verifies "$s-data.p7" "$content" purpose-root || fail "openssl -purpose any refuses $s-data.p7"
done
# OpenSSL 3.0 has no code-signing purpose; its time-stamping purpose takes the TSA only.
cms_verifies tsa-only-data.p7 "$content" purpose-root timestampsign || fail "timestampsign refuses tsa-only-data.p7"
! cms_verifies code-signer-data.p7 "$content" purpose-root timestampsign || fail "timestampsign accepts code-signer"
# The Authenticode verifiers refuse the TSA's leaf as a code signer and take the control.
osslsigncode verify -in "$out/code-signer.efi" -CAfile "$w/purpose-root.pem" >/dev/null 2>&1 \
  || fail "osslsigncode refuses code-signer.efi"
! osslsigncode verify -in "$out/tsa-only.efi" -CAfile "$w/purpose-root.pem" >/dev/null 2>&1 \
  || fail "osslsigncode accepts tsa-only.efi"
sbverify --cert "$w/purpose-root.pem" "$out/code-signer.efi" >/dev/null 2>&1 || fail "sbverify refuses code-signer.efi"
! sbverify --cert "$w/purpose-root.pem" "$out/tsa-only.efi" >/dev/null 2>&1 || fail "sbverify accepts tsa-only.efi"
for s in tsa-only code-signer; do
  [ "$(python3 "$edit" spc-digest "$out/$s-authenticode.p7")" = "$(xxd -p -c 64 "$out/$s-authenticode.digest")" ] \
    || fail "$s-authenticode.digest is not the digest $s.efi's signature carries"
done
echo "make-purpose-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
