#!/usr/bin/env bash
# Makes pkcs7/fixtures/chain-review/: genuine signatures whose certificates are named so that a
# lenient name comparison would call them self-issued (a sub-CA named as its root plus a serialNumber
# under a root with pathLenConstraint 0; a version 1 end entity named the same way that mints a
# signer), beside controls that pass: the same sub-CA under the root's twin with pathLenConstraint 1,
# and a version 1 root that really is self-issued. The signers sign ../data.bin detached (SHA-256).
# Keys are made anew in a temporary directory and never kept. OpenSSL's verdicts (cms -verify
# -partial_chain) are checked below; pkcs7/fixtures/chain-review/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/chain-review"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-chain-review-fixtures: $*" >&2; exit 1; }
command -v openssl >/dev/null || fail "openssl is not installed"

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
cat > "$w/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[ca-pathlen-0]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
[ca-pathlen-1]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
CNF

# A root with pathLenConstraint 0 and its twin (same name, same key) with 1; the sub-CA's name is the
# root's plus a serialNumber, so only an exact comparison of the Name octets tells them apart.
root_name="/O=CryptoService Fixtures/CN=Review Root"
cert root-pathlen-0 "$root_name" self ca-pathlen-0 sha256
cert root-pathlen-1 "$root_name" self ca-pathlen-1 sha256 root-pathlen-0
cert sub-named-as-root "$root_name/serialNumber=2" root-pathlen-0 ca sha256
cert sub-signer "/O=CryptoService Fixtures/CN=Review Sub Signer" sub-named-as-root leaf sha256
smime sub-named-as-root sub-signer sub-signer sub-named-as-root --

# A version 1 end entity the root issued under the root's name plus a serialNumber, and the signer it
# mints; beside it a version 1 root that is self-issued, issuing a signer directly.
cert v1-ee-named-as-root "$root_name/serialNumber=7" root-pathlen-1 none sha256
cert v1-minted "/O=CryptoService Fixtures/CN=Review Minted" v1-ee-named-as-root leaf sha256
smime v1-ee-named-as-root v1-minted v1-minted v1-ee-named-as-root --
cert v1-root "/O=CryptoService Fixtures/CN=Review V1 Root" self none sha256
cert v1-root-signer "/O=CryptoService Fixtures/CN=Review V1 Signer" v1-root leaf sha256
smime v1-root-issued v1-root-signer v1-root-signer v1-root --

# Codes 10 and 12 try every carried certificate: an intermediate that names the root as issuer but was
# signed by a look-alike root (the root's name, another key) is carried before or after the one the
# root issued.
any_root="/O=CryptoService Fixtures/CN=Review Any Root"
cert any-root "$any_root" self ca sha256
cert any-root-lookalike "$any_root" self ca sha256
cert other-int "/O=CryptoService Fixtures/CN=Review Other Int" any-root-lookalike ca sha256
cert any-int "/O=CryptoService Fixtures/CN=Review Any Int" any-root ca sha256
cert any-signer "/O=CryptoService Fixtures/CN=Review Any Signer" any-int leaf sha256
smime anchor-issued-first any-signer any-signer any-int other-int --
smime anchor-issued-second any-signer any-signer other-int any-int --
# Under an anchor the chain ends where the anchor meets it: a carried "root" with the real root's key
# and names but another serial and a signatureValue with its last octet changed links above the
# intermediate (it verifies it), yet nobody vouched for it; beside it the real root carried.
top_root="/O=CryptoService Fixtures/CN=Review Top Root"
cert top-root "$top_root" self ca sha256
cert top-int "/O=CryptoService Fixtures/CN=Review Top Int" top-root ca sha256
cert top-signer "/O=CryptoService Fixtures/CN=Review Top Signer" top-int leaf sha256
cert junk-root "$top_root" self ca sha256 top-root
python3 - "$out/junk-root.der" <<'PY'
import sys
path = sys.argv[1]
der = bytearray(open(path, "rb").read())
der[-1] ^= 0x01  # the signatureValue's last octet
open(path, "wb").write(der)
PY
openssl x509 -inform DER -in "$out/junk-root.der" -out "$w/junk-root.pem"
smime junk-root-carried top-signer top-signer top-int junk-root --
smime top-root-carried top-signer top-signer top-int top-root --
# Inputs only: the signers are carried in the SignedData.
rm -f "$out/sub-signer.der" "$out/v1-minted.der" "$out/v1-root-signer.der" "$out/any-signer.der" \
  "$out/any-root-lookalike.der" "$out/top-signer.der"

# --- Facts the tests rely on -----------------------------------------------------------------------

cms() {  # P7 ANCHOR-DER: exit status and, on failure, OpenSSL's first error on stdout
  openssl x509 -inform DER -in "$out/$2" -out "$w/anchor.pem"
  openssl cms -verify -inform DER -binary -in "$out/$1" -content "$content" -CAfile "$w/anchor.pem" \
    -partial_chain -purpose any -no_check_time -out /dev/null 2>&1
}
refused_with() {  # P7 ANCHOR TEXT
  local said
  if said=$(cms "$1" "$2"); then fail "openssl accepts $1 under $2"; fi
  grep -q "$3" <<<"$said" || fail "openssl refuses $1 under $2 but not with '$3': $said"
}
cms sub-named-as-root.p7 root-pathlen-1.der >/dev/null || fail "openssl refuses sub-named-as-root.p7 under root-pathlen-1.der"
refused_with sub-named-as-root.p7 root-pathlen-0.der "path length constraint exceeded"
refused_with v1-ee-named-as-root.p7 root-pathlen-1.der "invalid CA certificate"
cms v1-root-issued.p7 v1-root.der >/dev/null || fail "openssl refuses v1-root-issued.p7 under v1-root.der"
[ "$(openssl x509 -inform DER -in "$out/v1-ee-named-as-root.der" -noout -text | grep -c 'Version: 1')" = 1 ] \
  || fail "v1-ee-named-as-root.der is not version 1"
for p in anchor-issued-first anchor-issued-second; do
  cms $p.p7 any-root.der >/dev/null || fail "openssl refuses $p.p7 under any-root.der"
done
openssl x509 -inform DER -in "$out/other-int.der" -out "$w/other-int.check.pem"
openssl x509 -inform DER -in "$out/any-root.der" -out "$w/any-root.check.pem"
[ "$(openssl x509 -in "$w/other-int.check.pem" -noout -issuer)" = \
  "$(openssl x509 -in "$w/any-root.check.pem" -noout -subject | sed 's/^subject/issuer/')" ] \
  || fail "other-int.der does not name any-root.der as issuer"
! openssl verify -no_check_time -partial_chain -CAfile "$w/any-root.check.pem" "$w/other-int.check.pem" >/dev/null 2>&1 \
  || fail "any-root.der issued other-int.der"
for p in junk-root-carried top-root-carried; do
  cms $p.p7 top-root.der >/dev/null || fail "openssl refuses $p.p7 under top-root.der"
  cms $p.p7 top-int.der >/dev/null || fail "openssl refuses $p.p7 under top-int.der"
done
openssl x509 -inform DER -in "$out/top-root.der" -out "$w/top-root.check.pem"
[ "$(openssl x509 -in "$w/junk-root.pem" -noout -subject -issuer -pubkey)" = \
  "$(openssl x509 -in "$w/top-root.check.pem" -noout -subject -issuer -pubkey)" ] \
  || fail "junk-root.der does not bear top-root.der's names and key"
! cmp -s <(openssl x509 -in "$w/junk-root.pem" -noout -serial) <(openssl x509 -in "$w/top-root.check.pem" -noout -serial) \
  || fail "junk-root.der has top-root.der's serial"
! openssl verify -no_check_time -check_ss_sig -CAfile "$w/junk-root.pem" "$w/junk-root.pem" >/dev/null 2>&1 \
  || fail "junk-root.der's own signature verifies"
echo "make-chain-review-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
