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

# --- Content binding, time-stamp tokens and signed attributes -------------------------------------


# --- Certificate roles: CA test, path length, key usage -------------------------------------------
# A version-1 certificate cannot say whether it is a CA. Here one that is not self-issued (an end
# entity in all but name) mints a signer below a genuine root; a v1 root, self-issued, is the
# control. A CA with pathlen 0 that has another CA below it is the path-length attack; the same CA
# with pathlen 1 (same key and subject, so the CA below verifies under either) is its control.
cat > "$w/roles.cnf" <<'CNF'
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
CNF

rkey() {  # NAME
  [ -f "$w/$1.key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$w/$1.key" 2>/dev/null
}

# rcert NAME SUBJECT ISSUER SECTION [KEY]: ISSUER "self" self-signs; SECTION "none" makes version 1.
rcert() {
  local name=$1 subject=$2 ca=$3 section=$4 k=${5:-$1}
  local ext=()
  [ "$section" = none ] || ext=(-extfile "$w/roles.cnf" -extensions "$section")
  rkey "$k"
  openssl req -new -key "$w/$k.key" -subj "$subject" -out "$w/$name.csr"
  if [ "$ca" = self ]; then
    openssl x509 -req -in "$w/$name.csr" -signkey "$w/$k.key" -days 7300 -sha256 "${ext[@]}" -out "$w/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$w/$name.csr" -CA "$w/$ca.pem" -CAkey "$w/$ca.key" -days 3650 -sha256 "${ext[@]}" \
      -out "$w/$name.pem" 2>/dev/null
  fi
  cp "$w/$k.key" "$w/$name.key" 2>/dev/null || true
  openssl x509 -in "$w/$name.pem" -outform DER -out "$out/$name.der"
}

# rsign OUT SIGNER CERT...: detached SHA-256 SignedData over data.bin carrying exactly CERT..., in order.
rsign() {
  local name=$1 signer=$2
  shift 2
  local c
  for c in "$@"; do cat "$w/$c.pem"; done > "$w/$name.certs"
  openssl smime -sign -binary -outform DER -in "$src/data.bin" -md sha256 -signer "$w/$signer.pem" \
    -inkey "$w/$signer.key" -nocerts -certfile "$w/$name.certs" -out "$out/$name.p7"
}

rcert roles-root "/CN=Forgery Roles Root/O=Forgery Org" self root
rcert v1-ee "/CN=Forgery Version 1 End Entity/O=Forgery Org" roles-root none
rcert v1-minted-signer "/CN=Forgery Signer Minted By A Version 1 End Entity/O=Forgery Org" v1-ee leaf_under_v1
rsign v1-minted v1-minted-signer v1-minted-signer v1-ee roles-root
rcert v1-root "/CN=Forgery Version 1 Root/O=Forgery Org" self none
rcert v1-root-signer "/CN=Forgery Signer Under A Version 1 Root/O=Forgery Org" v1-root leaf_under_v1
rsign v1-root-signed v1-root-signer v1-root-signer v1-root
rcert pathlen0-ca "/CN=Forgery Constrained CA/O=Forgery Org" roles-root len0 constrained
rcert pathlen1-ca "/CN=Forgery Constrained CA/O=Forgery Org" roles-root len1 constrained
rcert pathlen-sub "/CN=Forgery CA Below The Constrained CA/O=Forgery Org" pathlen1-ca ca
rcert pathlen-signer "/CN=Forgery Signer Two CAs Down/O=Forgery Org" pathlen-sub leaf
rsign pathlen0 pathlen-signer pathlen-signer pathlen-sub pathlen0-ca roles-root
rsign pathlen1 pathlen-signer pathlen-signer pathlen-sub pathlen1-ca roles-root

# The facts the tests rely on, as OpenSSL sees them.
rverify() {  # P7 ANCHOR: 0 when openssl cms accepts it
  openssl cms -verify -inform DER -binary -in "$out/$1.p7" -content "$src/data.bin" -CAfile "$w/$2.pem" \
    -partial_chain -purpose any -out /dev/null 2>/dev/null
}
rverify v1-minted roles-root && fail "openssl accepts a signer minted by a version 1 end entity"
# OpenSSL refuses v1-minted even under v1-ee itself (it CA-tests a partial chain's anchor too); the
# driver takes the caller's anchor as it is given.
rverify v1-minted v1-ee && fail "openssl accepts v1-minted under its own anchor"
rverify v1-root-signed v1-root || fail "openssl refuses v1-root-signed"
rverify pathlen0 roles-root && fail "openssl accepts pathlen0"
rverify pathlen1 roles-root || fail "openssl refuses pathlen1"



# --- Signature encodings and keys -----------------------------------------------------------------


echo "make-forged-fixtures: wrote $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files to $out"
