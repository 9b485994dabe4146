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

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
# Every extension section the hierarchies below use.
cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[len0]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[len1]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf_under_v1]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[plain]
basicConstraints = CA:FALSE
CNF

# --- Content binding, time-stamp tokens and signed attributes -------------------------------------

# Edits of genuine fixtures: no key is needed for any of these.
python3 "$edit" set-content-type "$src/authenticode-ts-sha256.p7" 1.3.6.1.4.1.311.2.1.5 "$out/authenticode-content-type.p7"
python3 "$edit" move-content "$src/detached-sha256.p7" "$src/data.bin" 1.2.3.4 "$out/detached-moved-content.p7"
python3 "$edit" cert-reuse "$src/signer.der" "$src/intermediate.der" "$out/cert-reuse.p7" "$src/root.der"
python3 "$edit" nest-token "$src/authenticode-ts-sha256.p7" 20300101000000Z "$out/nested-token-time.p7"
python3 "$edit" token "$src/authenticode-ts-sha256.p7" "$out/token-as-signed-data.p7"
# Tampered images (one bit of .text flipped) carrying the forgeries, for cryptosvc verify-pe.
python3 "$edit" pe-patch "$src/authenticode-ts-sha256.efi" 0x400 "$w/tampered-ts.efi"
python3 "$edit" pe-replace "$w/tampered-ts.efi" "$out/authenticode-content-type.p7" "$out/authenticode-content-type.efi"
python3 "$edit" pe-patch "$src/authenticode-sha256.efi" 0x400 "$w/tampered.efi"
python3 "$edit" pe-replace "$w/tampered.efi" "$out/cert-reuse.p7" "$out/cert-reuse.efi"

# The rest need a key, so they are signed by a hierarchy of the attacker's own, made here:
# attacker-root (CA, keyCertSign and cRLSign only) over a code signer, a time-stamping authority and
# a signer whose certificate has no keyUsage. Only the root's certificate is kept, as the anchor.
cert attacker-root "/CN=Attacker Root CA" self root sha256
cert attacker-signer "/CN=Attacker Code Signer" attacker-root signer sha256
cert attacker-tsa "/CN=Attacker TSA" attacker-root tsa sha256
cert attacker-plain "/CN=Attacker Signer Without Key Usage" attacker-root plain sha256
# A CA whose keyUsage allows certificate signing only, signing data itself; beside it a signer whose
# certificate has no keyUsage at all, which stays accepted.
smime ca-signs-data attacker-root attacker-root --
smime signer-without-key-usage attacker-plain attacker-plain attacker-root --

# Ambiguous signed attributes, signed again by the code signer so that the signature is good.
out="$w" smime base attacker-signer attacker-signer attacker-root --
other=$(printf 'other content\n' | openssl dgst -sha256 -r | cut -d' ' -f1)
resign() {  # OUT MODE VALUE
  python3 "$edit" edit-attributes "$w/base.p7" "$2" "$w/edited.p7" "$3"
  python3 "$edit" signed-attributes "$w/edited.p7" "$w/attrs.der"
  openssl dgst -sha256 -sign "$w/attacker-signer.key" -out "$w/attrs.sig" "$w/attrs.der"
  python3 "$edit" set-signature "$w/edited.p7" "$w/attrs.sig" "$1"
}
resign "$out/two-message-digests.p7" add-digest "$other"
resign "$out/message-digest-two-values.p7" digest-values "$other"
resign "$out/two-content-types.p7" add-content-type 1.2.3.4

# Time-stamp tokens made with openssl cms (openssl ts will not sign with a certificate that lacks
# timeStamping): the genuine token's TSTInfo with the imprint of this outer signature, signed by the
# code signer itself, and, as the control, by the attacker's TSA.
python3 "$edit" encdig "$w/base.p7" "$w/base.sig"
genuine_tok="$out/token-as-signed-data.p7"  # the genuine token, taken out above
python3 "$edit" tstinfo-for "$genuine_tok" "$w/base.sig" "$w/tstinfo.der"
for signer in attacker-signer attacker-tsa; do
  cat "$w/$signer.pem" "$w/attacker-root.pem" > "$w/certs.pem"
  openssl cms -sign -binary -nodetach -outform DER -in "$w/tstinfo.der" -econtent_type 1.2.840.113549.1.9.16.1.4 \
    -md sha256 -signer "$w/$signer.pem" -inkey "$w/$signer.key" -nocerts -certfile "$w/certs.pem" \
    -out "$w/$signer.tok"
done
python3 "$edit" attach-token "$w/base.p7" "$w/attacker-signer.tok" "$out/token-by-code-signer.p7"
python3 "$edit" attach-token "$w/base.p7" "$w/attacker-tsa.tok" "$out/token-by-tsa.p7"

# Facts the tests rely on.
rverify() {  # P7 ANCHOR: 0 when openssl cms accepts it
  openssl cms -verify -inform DER -binary -in "$out/$1.p7" -content "$src/data.bin" -CAfile "$w/$2.pem" \
    -partial_chain -purpose any -out /dev/null 2>/dev/null
}
[ "$(python3 "$edit" gentime "$genuine_tok" | cut -d' ' -f1)" = \
  "$(grep '^authenticode-ts-sha256 ' "$src/timestamps.txt" | cut -d' ' -f2)" ] || fail "genuine genTime changed"
python3 "$edit" token "$out/nested-token-time.p7" "$w/outer.tok"
cmp -s <(python3 "$edit" tstinfo "$w/outer.tok") <(python3 "$edit" tstinfo "$genuine_tok") \
  || fail "nested-token-time.p7: the first token changed"
for f in authenticode-content-type detached-moved-content two-message-digests message-digest-two-values \
         two-content-types; do
  ! rverify "$f" attacker-root || fail "openssl cms -verify accepts $f.p7"
done
rverify signer-without-key-usage attacker-root || fail "signer-without-key-usage.p7 does not verify"


# --- Certificate roles: CA test, path length, key usage -------------------------------------------
# A version-1 certificate cannot say whether it is a CA. Here one that is not self-issued (an end
# entity in all but name) mints a signer below a genuine root; a v1 root, self-issued, is the
# control. A CA with pathlen 0 that has another CA below it is the path-length attack; the same CA
# with pathlen 1 (same key and subject, so the CA below verifies under either) is its control.
cert roles-root "/CN=Forgery Roles Root/O=Forgery Org" self root sha256
cert v1-ee "/CN=Forgery Version 1 End Entity/O=Forgery Org" roles-root none sha256
cert v1-minted-signer "/CN=Forgery Signer Minted By A Version 1 End Entity/O=Forgery Org" v1-ee leaf_under_v1 sha256
smime v1-minted v1-minted-signer v1-minted-signer v1-ee roles-root --
cert v1-root "/CN=Forgery Version 1 Root/O=Forgery Org" self none sha256
cert v1-root-signer "/CN=Forgery Signer Under A Version 1 Root/O=Forgery Org" v1-root leaf_under_v1 sha256
smime v1-root-signed v1-root-signer v1-root-signer v1-root --
cert pathlen0-ca "/CN=Forgery Constrained CA/O=Forgery Org" roles-root len0 sha256 constrained
cert pathlen1-ca "/CN=Forgery Constrained CA/O=Forgery Org" roles-root len1 sha256 constrained
cert pathlen-sub "/CN=Forgery CA Below The Constrained CA/O=Forgery Org" pathlen1-ca ca sha256
cert pathlen-signer "/CN=Forgery Signer Two CAs Down/O=Forgery Org" pathlen-sub leaf sha256
smime pathlen0 pathlen-signer pathlen-signer pathlen-sub pathlen0-ca roles-root --
smime pathlen1 pathlen-signer pathlen-signer pathlen-sub pathlen1-ca roles-root --

# The facts the tests rely on, as OpenSSL sees them.
rverify v1-minted roles-root && fail "openssl accepts a signer minted by a version 1 end entity"
# OpenSSL refuses v1-minted even under v1-ee itself (it CA-tests a partial chain's anchor too); the
# driver takes the caller's anchor as it is given.
rverify v1-minted v1-ee && fail "openssl accepts v1-minted under its own anchor"
rverify v1-root-signed v1-root || fail "openssl refuses v1-root-signed"
rverify pathlen0 roles-root && fail "openssl accepts pathlen0"
rverify pathlen1 roles-root || fail "openssl refuses pathlen1"



# --- What a success deliberately does not mean --------------------------------------------------
# A self-signed signer of the attacker's beside a copy of the genuine intermediate: the any-certificate
# codes take it under the root, code 1 does not. A leaf of roles-root that expired in 2001 and carries
# an unknown critical extension: no clock and no extension policy, so it still verifies.
cert self-signer "/CN=Forgery Self-Signed Signer/O=Forgery Org" self leaf_under_v1 sha256
openssl x509 -inform DER -in "$src/intermediate.der" -out "$w/genuine-intermediate.pem"
smime any-trust-self-signed self-signer self-signer genuine-intermediate --
rverify any-trust-self-signed self-signer || fail "openssl refuses any-trust-self-signed under its signer"
mkdir -p "$w/ca"
touch "$w/ca/index.txt"
echo 01 > "$w/ca/serial"
cat > "$w/ca/ca.cnf" <<CNF
[ca]
default_ca = fixture
[fixture]
database = $w/ca/index.txt
new_certs_dir = $w/ca
serial = $w/ca/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[expired]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
1.3.6.1.4.1.55555.1 = critical, DER:05:00
CNF
key expired-leaf
openssl req -new -key "$w/expired-leaf.key" -subj "/CN=Forgery Expired Leaf/O=Forgery Org" -out "$w/expired-leaf.csr"
openssl ca -batch -notext -config "$w/ca/ca.cnf" -cert "$w/roles-root.pem" -keyfile "$w/roles-root.key" \
  -in "$w/expired-leaf.csr" -startdate 20000101000000Z -enddate 20010101000000Z -extfile "$w/ca/ca.cnf" \
  -extensions expired -out "$w/expired-leaf.pem" 2>/dev/null
openssl x509 -in "$w/expired-leaf.pem" -outform DER -out "$out/expired-critical-leaf.der"

# --- Signature encodings and keys -----------------------------------------------------------------


echo "make-forged-fixtures: wrote $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files to $out"
