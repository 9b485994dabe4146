#!/usr/bin/env bash
# Makes pkcs7/fixtures/chain/: genuine signatures whose certificates field carries, before the real
# intermediate, certificates that bear the intermediate's name but did not issue the signer (a CA
# with another key, a leaf), beside controls in signer-first and root-first order, one with only the
# look-alike, and one with more look-alikes than a chain may spend signature checks on. The signer
# signs ../data.bin detached (SHA-256). Keys are made anew in a temporary directory and never kept.
# OpenSSL's verdicts (cms -verify -partial_chain under root.der) are checked below;
# pkcs7/fixtures/chain/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/chain"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-chain-fixtures: $*" >&2; exit 1; }
for c in openssl python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
# authorityKeyIdentifier lets OpenSSL tell the look-alikes from the issuer; the driver does not read it
# and must find the issuer by trying the candidates.
cat > "$w/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

int_name="/O=CryptoService Fixtures/CN=Chain Intermediate"
cert root "/O=CryptoService Fixtures/CN=Chain Root" self ca sha256
cert intermediate "$int_name" root ca sha256
cert signer "/O=CryptoService Fixtures/CN=Chain Signer" intermediate leaf sha256
# Look-alikes: the intermediate's name, issued by the root, with keys of their own.
cert lookalike-ca "$int_name" root ca sha256
cert lookalike-leaf "$int_name" root leaf sha256
for n in $(seq 1 16); do
  cert "lookalike-ca-$n" "$int_name" root ca sha256 lookalike-ca
done

smime genuine signer signer intermediate root --
smime root-first signer root intermediate signer --
smime lookalike-first signer signer lookalike-ca intermediate root --
smime lookalike-leaf-first signer signer lookalike-leaf intermediate root --
smime lookalike-only signer signer lookalike-ca root --
many=()
for n in $(seq 1 16); do many+=("lookalike-ca-$n"); done
smime lookalikes-beyond-bound signer signer "${many[@]}" intermediate root --
# The per-look-alike DER files are only inputs of the last one.
for n in $(seq 1 16); do rm -f "$out/lookalike-ca-$n.der"; done

# --- Facts the tests rely on -----------------------------------------------------------------------

openssl x509 -inform DER -in "$out/root.der" -out "$w/root.anchor.pem"
cms_verifies() {  # P7
  openssl cms -verify -inform DER -binary -in "$out/$1" -content "$content" -CAfile "$w/root.anchor.pem" \
    -partial_chain -purpose any -no_check_time -out /dev/null 2>/dev/null
}
name() { python3 "$edit" cert-name "$out/$1.der" "$2"; }
for l in lookalike-ca lookalike-leaf; do
  [ "$(name $l subject)" = "$(name intermediate subject)" ] || fail "$l.der does not bear the intermediate's name"
  [ "$(name $l issuer)" = "$(name root subject)" ] || fail "$l.der is not issued by the root"
done
[ "$(name signer issuer)" = "$(name intermediate subject)" ] || fail "signer.der is not named as issued by the intermediate"
openssl x509 -inform DER -in "$out/signer.der" -out "$w/signer.check.pem"
cat "$w/root.pem" "$w/lookalike-ca.pem" > "$w/lookalike.chain.pem"
! openssl verify -no_check_time -CAfile "$w/lookalike.chain.pem" "$w/signer.check.pem" >/dev/null 2>&1 \
  || fail "the look-alike CA verifies signer.der"
cat "$w/root.pem" "$w/intermediate.pem" > "$w/genuine.chain.pem"
openssl verify -no_check_time -CAfile "$w/genuine.chain.pem" "$w/signer.check.pem" >/dev/null \
  || fail "signer.der does not verify under the intermediate"
for p in genuine root-first lookalike-first lookalike-leaf-first lookalikes-beyond-bound; do
  cms_verifies "$p.p7" || fail "openssl refuses $p.p7 under root.der"
done
! cms_verifies lookalike-only.p7 || fail "openssl accepts lookalike-only.p7 under root.der"
echo "make-chain-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
