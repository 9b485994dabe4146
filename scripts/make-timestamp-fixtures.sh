#!/usr/bin/env bash
# Makes pkcs7/fixtures/timestamps/: RFC 3161 tokens from TSAs of this script's own, each attached to a
# detached SHA-256 SignedData over ../data.bin, one field or rule per file, a genuine control beside
# each token that must be refused. Keys are made anew in a temporary directory each run and never
# kept; the committed files are one run's output. `openssl ts -verify -data` is the oracle: the script
# stops unless it accepts every token the README calls genuine and refuses every other one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/pkcs7/fixtures/timestamps"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-timestamp-fixtures: $*" >&2; exit 1; }

cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_noncritical]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$top/pkcs7/fixtures/data.bin"

cert root "/CN=Stamp Fixture Root" self root sha256
cert signer "/CN=Stamp Fixture Signer" root signer sha256
cert tsa-ca "/CN=Stamp Fixture TSA Root" self root sha256
cert tsa "/CN=Stamp Fixture TSA" tsa-ca tsa sha256
cert tsa-noncritical "/CN=Stamp Fixture TSA EKU not critical" tsa-ca tsa_noncritical sha256 tsa
rm "$out/tsa-noncritical.der"  # only the token carries it

# The outer signature every token stamps: its encryptedDigest value is what the imprints hash.
smime detached signer signer root --
python3 "$edit" encdig "$out/detached.p7" "$w/sig.bin"
python3 - "$w/sig.bin" "$w/sig-other.bin" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[0] ^= 0x80
open(sys.argv[2], 'wb').write(data)
PY

# The outer signer naming its hash in its signatureAlgorithm, paired (RFC 5754 3.2) and not.
python3 "$edit" set-sigalg "$out/detached.p7" 1.2.840.113549.1.1.11 "$out/outer-sha256withrsa.p7"
python3 "$edit" set-sigalg "$out/detached.p7" 1.2.840.113549.1.1.13 "$out/outer-sha512withrsa-over-sha256.p7"
for f in detached outer-sha256withrsa outer-sha512withrsa-over-sha256; do
  openssl cms -verify -inform DER -binary -in "$out/$f.p7" -content "$content" -CAfile "$w/root.pem" \
    -purpose any -out /dev/null 2>/dev/null || fail "openssl cms -verify refuses $f.p7"
done

# TSA sections: NAME then lines that differ from the default.
echo 01 > "$w/tsaserial"
tsa_section() {
  local name=$1
  shift
  declare -A v=([default_policy]=1.3.6.1.4.1.601.10.3.1 [accuracy]=secs:1 [ordering]=no [tsa_name]=yes
                [ess_cert_id_alg]=sha256 [clock_precision_digits]=0 [signer_digest]=sha256)
  for kv in "$@"; do v[${kv%%=*}]=${kv#*=}; done
  echo "[$name]"
  echo "serial = $w/tsaserial"
  echo "signer_cert = $w/tsa.pem"
  echo "certs = $w/tsa-ca.pem"
  echo "signer_key = $w/tsa.key"
  echo "digests = sha1, sha256, sha384, sha512"
  echo "ess_cert_id_chain = no"
  for k in "${!v[@]}"; do [ -z "${v[$k]}" ] || echo "$k = ${v[$k]}"; done
}
{
  tsa_section good
  tsa_section other_policy default_policy=1.3.6.1.4.1.311.3.2.1
  tsa_section no_accuracy accuracy=
  tsa_section ordering ordering=yes
  tsa_section no_tsa tsa_name=no
  tsa_section fraction clock_precision_digits=3 accuracy=millisecs:500
  tsa_section ess_v1 ess_cert_id_alg=sha1
  tsa_section ess_v2_sha512 ess_cert_id_alg=sha512
  tsa_section bare default_policy=1.2.3.4.1 accuracy= tsa_name=no
} > "$w/tsa.cnf"

# token OUT SECTION DATA-FILE [query options]: a token over the octets of DATA-FILE, checked against
# its query by openssl ts -verify.
token() {
  local tok=$1 section=$2 data=$3
  shift 3
  openssl ts -query -data "$data" -cert "$@" -out "$w/$tok.tsq" 2>/dev/null
  openssl ts -reply -config "$w/tsa.cnf" -section "$section" -queryfile "$w/$tok.tsq" -token_out \
    -out "$w/$tok.tok" 2>/dev/null || fail "$tok: openssl ts -reply failed"
  openssl ts -verify -token_in -in "$w/$tok.tok" -queryfile "$w/$tok.tsq" -CAfile "$w/tsa-ca.pem" \
    >/dev/null 2>&1 || fail "$tok: openssl ts -verify refuses the token against its query"
}
token good good "$w/sig.bin" -sha256 -no_nonce
token other-policy other_policy "$w/sig.bin" -sha256 -no_nonce
token no-accuracy no_accuracy "$w/sig.bin" -sha256 -no_nonce
token ordering ordering "$w/sig.bin" -sha256 -no_nonce
token nonce good "$w/sig.bin" -sha256
token no-tsa no_tsa "$w/sig.bin" -sha256 -no_nonce
token ess-v1 ess_v1 "$w/sig.bin" -sha256 -no_nonce
token ess-v2-sha512 ess_v2_sha512 "$w/sig.bin" -sha256 -no_nonce
token sha512-imprint good "$w/sig.bin" -sha512 -no_nonce
token bare bare "$w/sig.bin" -sha256 -no_nonce
token wrong-imprint good "$w/sig-other.bin" -sha256 -no_nonce
# A fraction of .000 would be left out; try again until the genTime carries one.
for _ in 1 2 3 4 5; do
  token fraction fraction "$w/sig.bin" -sha256 -no_nonce
  python3 "$edit" gentime "$w/fraction.tok" > "$w/fraction.time"
  grep -q '\.' "$w/fraction.time" && break
done

# What OpenSSL's TSA cannot be made to write. The signatureAlgorithm of a SignerInfo is not covered
# by its signature, so rewriting it in place is what a TSA naming it would have written.
python3 "$edit" set-sigalg "$w/good.tok" 1.2.840.113549.1.1.11 "$w/sha256withrsa.tok"
python3 "$edit" set-sigalg "$w/good.tok" 1.2.840.113549.1.1.13 "$w/sha512withrsa-over-sha256.tok"
python3 "$edit" flip-signature "$w/good.tok" "$w/bad-signature.tok"

# Tokens signed with openssl cms over a TSTInfo of our choosing, with signingCertificateV2 (-cades):
# the control re-signs the good TSTInfo under the good TSA certificate, the others change one thing.
cms_token() {  # OUT TSTINFO SIGNER-CERT
  openssl cms -sign -binary -nodetach -cades -nosmimecap -md sha256 -econtent_type 1.2.840.113549.1.9.16.1.4 \
    -in "$2" -signer "$w/$3.pem" -inkey "$w/tsa.key" -certfile "$w/tsa-ca.pem" -outform DER -out "$w/$1.tok"
}
python3 "$edit" tstinfo-der "$w/good.tok" "$w/good.tst"
python3 - "$w/good.tst" "$w/imprint-sha384.tst" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
sha256 = bytes.fromhex('0609608648016503040201')
sha384 = bytes.fromhex('0609608648016503040202')
assert data.count(sha256) == 1
open(sys.argv[2], 'wb').write(data.replace(sha256, sha384))
PY
cms_token cms-good "$w/good.tst" tsa
cms_token imprint-sha384-holding-sha256 "$w/imprint-sha384.tst" tsa
cms_token eku-not-critical "$w/good.tst" tsa-noncritical

# Each token attached to detached.p7, read back unchanged.
names=(good other-policy no-accuracy ordering nonce no-tsa fraction ess-v1 ess-v2-sha512 sha512-imprint bare
       sha256withrsa cms-good wrong-imprint bad-signature sha512withrsa-over-sha256 imprint-sha384-holding-sha256
       eku-not-critical)
for n in "${names[@]}"; do
  python3 "$edit" attach-token "$out/detached.p7" "$w/$n.tok" "$out/ts-$n.p7"
  python3 "$edit" token "$out/ts-$n.p7" "$w/$n.check"
  cmp -s "$w/$n.check" "$w/$n.tok" || fail "ts-$n: attached token reads back different"
done

# The oracle: openssl ts -verify over the outer signature value.
ts_verify() { openssl ts -verify -token_in -in "$w/$1.tok" -data "$w/sig.bin" -CAfile "$w/tsa-ca.pem" >/dev/null 2>&1; }
for n in good other-policy no-accuracy ordering nonce no-tsa fraction ess-v1 ess-v2-sha512 sha512-imprint bare \
         sha256withrsa cms-good; do
  ts_verify "$n" || fail "openssl ts -verify refuses ts-$n"
done
for n in wrong-imprint bad-signature imprint-sha384-holding-sha256 eku-not-critical; do
  ! ts_verify "$n" || fail "openssl ts -verify accepts ts-$n"
done
# OpenSSL verifies under the digestAlgorithm whatever the signatureAlgorithm names; the driver refuses
# this one (RFC 5754 3.2), and the tests state the disagreement.
ts_verify sha512withrsa-over-sha256 || fail "openssl ts -verify now refuses ts-sha512withrsa-over-sha256"

# The facts README.md states (grep reads whole files: with pipefail an early exit would fail the pipe).
for n in "${names[@]}"; do python3 "$edit" tstinfo "$w/$n.tok" > "$w/$n.info"; python3 "$edit" ess "$w/$n.tok" > "$w/$n.ess"; done
info() { cat "$w/$1.info"; }
has() { grep -q "$2" "$w/$1"; }
has good.info '^policy 1.3.6.1.4.1.601.10.3.1$' || fail "good: policy"
has other-policy.info '^policy 1.3.6.1.4.1.311.3.2.1$' || fail "other-policy: policy"
! has no-accuracy.info '^accuracy ' || fail "no-accuracy carries accuracy"
has ordering.info '^ordering ff$' || fail "ordering: not TRUE"
! has good.info '^ordering ' || fail "good: ordering written"
has nonce.info '^nonce ' || fail "nonce: no nonce"
! has good.info '^nonce ' || fail "good: a nonce"
! has no-tsa.info '^tsa ' || fail "no-tsa carries a tsa name"
has bare.info '^policy 1.2.3.4.1$' && ! has bare.info '^accuracy ' && ! has bare.info '^tsa ' || fail "bare: fields"
has fraction.info '^genTime [0-9]* [0-9]\{14\}\.[0-9]*[1-9]Z$' || fail "fraction: genTime"
has fraction.info '^accuracy 3004800201f4$' || fail "fraction: accuracy"
has sha512-imprint.info '^imprint 2.16.840.1.101.3.4.2.3 [0-9a-f]\{128\}$' || fail "sha512-imprint: imprint"
has imprint-sha384-holding-sha256.info '^imprint 2.16.840.1.101.3.4.2.2 [0-9a-f]\{64\}$' \
  || fail "imprint-sha384-holding-sha256: imprint"
has good.ess '^v2 sha256-default no-issuer-serial$' || fail "good: not v2 under SHA-256 without issuerSerial"
has ess-v1.ess '^v1 sha1 no-issuer-serial$' || fail "ess-v1: not v1 without issuerSerial"
has ess-v2-sha512.ess '^v2 2.16.840.1.101.3.4.2.3 no-issuer-serial$' || fail "ess-v2-sha512: ESS"
has cms-good.ess '^v2 sha256-default issuer-serial$' || fail "cms-good: not v2 with issuerSerial"
[ "$(python3 "$edit" sigalg "$w/good.tok")" = 1.2.840.113549.1.1.1 ] || fail "good: openssl ts wrote another signatureAlgorithm"
[ "$(python3 "$edit" sigalg "$w/sha256withrsa.tok")" = 1.2.840.113549.1.1.11 ] || fail "sha256withrsa: signatureAlgorithm"
openssl x509 -inform DER -in "$out/tsa.der" -noout -ext extendedKeyUsage > "$w/eku.txt"
has eku.txt critical || fail "tsa: EKU not critical"
openssl x509 -in "$w/tsa-noncritical.pem" -noout -ext extendedKeyUsage > "$w/eku.txt"
! has eku.txt critical || fail "tsa-noncritical: EKU critical"

# genTime of each token, seconds since 1970 and as written.
{
  for n in "${names[@]}"; do
    echo "ts-$n $(python3 "$edit" gentime "$w/$n.tok")"
  done
} > "$out/timestamps.txt"

echo "wrote $out ($(du -sk "$out" | cut -f1) KB)"
