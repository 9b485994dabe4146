#!/usr/bin/env bash
# Makes pkcs7/fixtures/ for the PKCS#7, Authenticode and time-stamp tests: certificate chains (good ones
# and ones with one fault each), SignedData over data.bin, a tiny signed EFI image, and RFC 3161 tokens
# attached by scripts/pkcs7-der-edit.py. Keys are made anew in a temporary directory each run and never
# kept, so running this again replaces every fixture; the committed files are one run's output.
# pkcs7/fixtures/README.md describes the files and, like verdicts.tsv, is kept by hand; the script checks the facts it
# states (certificate order, signature algorithms, TSTInfo fields) and stops if one no longer holds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/pkcs7/fixtures"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md ! -name verdicts.tsv -delete

fail() { echo "make-pkcs7-fixtures: $*" >&2; exit 1; }

# data.bin: the content every id-data SignedData signs; plain text so a test can print it.
{
  echo "Fixture content for the PKCS#7 SignedData tests."
  for i in $(seq 1 15); do
    printf 'Line %02d: the quick brown fox jumps over the lazy dog, again and again.\n' "$i"
  done
} > "$out/data.bin"

cat > "$w/ext.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[int]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[int_no_bc]
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[int_no_certsign]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[int_ca_false]
basicConstraints = critical, CA:FALSE
keyUsage = critical, keyCertSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[path_root0]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[path_root1]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$out/data.bin"

cert root "/CN=Fixture Root CA/O=Fixture Org" self root sha256
cert intermediate "/CN=Fixture Intermediate CA/O=Fixture Org" root int sha256
cert signer "/CN=Fixture Signer/O=Fixture Org" intermediate leaf sha256
cert signer2 "/CN=Fixture Second Signer/O=Fixture Org" intermediate leaf sha256
cert unrelated "/CN=Fixture Unrelated CA" self root sha256
cert int-no-bc "/CN=Fixture Intermediate Without Basic Constraints/O=Fixture Org" root int_no_bc sha256
cert signer-no-bc "/CN=Fixture Signer Under No Basic Constraints/O=Fixture Org" int-no-bc leaf sha256
cert int-no-certsign "/CN=Fixture Intermediate Without Cert Sign/O=Fixture Org" root int_no_certsign sha256
cert signer-no-certsign "/CN=Fixture Signer Under No Cert Sign/O=Fixture Org" int-no-certsign leaf sha256
cert int-ca-false "/CN=Fixture Intermediate CA False/O=Fixture Org" root int_ca_false sha256
cert signer-ca-false "/CN=Fixture Signer Under CA False/O=Fixture Org" int-ca-false leaf sha256
# Two roots with one key and one subject: a chain checker may pick either, and only pathlen differs.
cert path-root-len0 "/CN=Fixture Path Root" self path_root0 sha256 path-root
cert path-root-len1 "/CN=Fixture Path Root" self path_root1 sha256 path-root
cert path-int "/CN=Fixture Path Intermediate" path-root-len1 int sha256
cert path-leaf "/CN=Fixture Path Leaf" path-int leaf sha256
cert leaf-md5 "/CN=Fixture MD5 Leaf/O=Fixture Org" root leaf md5
cert leaf-sha1 "/CN=Fixture SHA-1 Leaf/O=Fixture Org" root leaf sha1
cert leaf-sha384 "/CN=Fixture SHA-384 Leaf/O=Fixture Org" root leaf sha384
cert leaf-sha512 "/CN=Fixture SHA-512 Leaf/O=Fixture Org" root leaf sha512
cert leaf-v1 "/CN=Fixture Version 1 Leaf/O=Fixture Org" root none sha256
cert tsa-ca "/CN=Fixture TSA Root" self root sha256
cert tsa "/CN=Fixture TSA" tsa-ca tsa sha256

for c in leaf-md5:md5WithRSAEncryption leaf-sha1:sha1WithRSAEncryption leaf-sha384:sha384WithRSAEncryption \
         leaf-sha512:sha512WithRSAEncryption root:sha256WithRSAEncryption; do
  openssl x509 -in "$w/${c%%:*}.pem" -noout -text | grep -q "Signature Algorithm: ${c#*:}" \
    || fail "${c%%:*} is not signed with ${c#*:}"
done
openssl x509 -in "$w/leaf-v1.pem" -noout -text | grep -q 'Version: 1 (0x0)' || fail "leaf-v1 is not version 1"

cat "$w/intermediate.pem" "$w/root.pem" > "$w/int-root.pem"

# SignedData over data.bin ---------------------------------------------------------------------------
# smime writes the -certfile certificates in the order given and then the signer's, unless -nocerts;
# so every smime fixture uses -nocerts and names all its certificates, in order. cms sorts them as a
# DER SET OF (in effect by length), so cms is used only where smime has no option for it (PSS, two
# signers).

cms() {  # OUT -- extra options; signed by signer with intermediate and root
  local name=$1
  shift 2
  openssl cms -sign -binary -outform DER -in "$out/data.bin" -signer "$w/signer.pem" -inkey "$w/signer.key" \
    -certfile "$w/int-root.pem" "$@" -out "$out/$name.p7"
}

chain=(signer intermediate root)
for md in sha1 sha256 sha384 sha512; do
  smime "detached-$md" signer "${chain[@]}" -- -md "$md"
done
smime embedded-sha256 signer "${chain[@]}" -- -nodetach
smime detached-noattr-sha256 signer "${chain[@]}" -- -noattr
smime embedded-noattr-sha256 signer "${chain[@]}" -- -noattr -nodetach

for pss in sha256:32 sha256:20 sha256:64 sha512:64; do
  cms "pss-${pss%%:*}-salt${pss#*:}" -- -md "${pss%%:*}" \
    -keyopt rsa_padding_mode:pss -keyopt "rsa_pss_saltlen:${pss#*:}"
done

for order in signer-int-root root-int-signer int-signer-root signer-root-int; do
  names=${order//-/ }
  smime "order-$order" signer ${names//int/intermediate} --
done
smime with-unrelated signer signer intermediate unrelated --
smime only-signer signer signer --
smime no-signer-cert signer intermediate root --
python3 "$edit" bare "$out/detached-sha256.p7" "$out/bare-sha256.p7"

cms two-signers -- -md sha256 -signer "$w/signer2.pem" -inkey "$w/signer2.key"
# signerInfos is a SET OF and cms sorts it, so the order depends on the run's bytes; put signer first.
signer_serial=$(python3 "$edit" cert-serial "$out/signer.der")
if [ "$(python3 "$edit" signer-serials "$out/two-signers.p7" | head -1)" != "$signer_serial" ]; then
  python3 "$edit" swap-signers "$out/two-signers.p7" "$w/two.p7"
  mv "$w/two.p7" "$out/two-signers.p7"
fi
[ "$(python3 "$edit" signer-serials "$out/two-signers.p7" | head -1)" = "$signer_serial" ] \
  || fail "two-signers.p7 does not start with signer"

for x in no-bc no-certsign ca-false; do
  smime "chain-$x" "signer-$x" "signer-$x" "int-$x" root --
done
smime path path-leaf path-leaf path-int path-root-len1 --

# Authenticode -------------------------------------------------------------------------------------------

cat > "$w/image.c" <<'C'
/* Writable data so the image has a .data section beside .text; volatile keeps the read. */
static volatile char banner[] = "Fixture EFI image for the Authenticode tests";

unsigned long long efi_main(void *image_handle, void *system_table) {
  (void)image_handle;
  (void)system_table;
  return (unsigned long long)(banner[0] - 'F');
}
C
clang --target=x86_64-unknown-windows -ffreestanding -nostdlib -fno-stack-protector -O2 -c "$w/image.c" \
  -o "$w/image.obj"
# /Brepro: no link time in the header, so the same compiler gives the same image.
lld-link /subsystem:efi_application /entry:efi_main /nodefaultlib /Brepro "/out:$out/image.efi" "$w/image.obj"

cat "$w/signer.pem" "$w/intermediate.pem" "$w/root.pem" > "$w/spc.pem"
unhex() { python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))' "$1"; }
digest_of() {  # EFI: the image digest osslsigncode calculates, as hex
  osslsigncode verify -in "$1" -CAfile "$w/root.pem" 2>/dev/null \
    | sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*/\1/p' | head -1 | tr 'A-F' 'a-f'
}
for md in sha1 sha256 sha384 sha512; do
  name="authenticode-$md"
  osslsigncode sign -h "$md" -certs "$w/spc.pem" -key "$w/signer.key" -n "Fixture image" \
    -in "$out/image.efi" -out "$out/$name.efi" >/dev/null
  python3 "$edit" pe-extract "$out/$name.efi" "$out/$name.p7"
  osslsigncode extract-signature -in "$out/$name.efi" -out "$w/$name.extracted" >/dev/null
  cmp -s "$out/$name.p7" "$w/$name.extracted" || fail "$name: extract-signature differs from the table"
  hex=$(digest_of "$out/$name.efi")
  [ -n "$hex" ] || fail "$name: no digest from osslsigncode verify"
  [ "$hex" = "$(python3 "$edit" spc-digest "$out/$name.p7")" ] || fail "$name: SpcIndirectDataContent digest differs"
  [ "$hex" = "$(python3 "$edit" pe-digest "$out/$name.efi" "$md")" ] || fail "$name: own image digest differs"
  unhex "$hex" > "$out/$name.digest"
done

# RFC 3161 tokens ----------------------------------------------------------------------------------------

echo 01 > "$w/tsaserial"
tsa_section() {  # NAME POLICY ACCURACY-LINE
  cat <<TSA
[$1]
serial = $w/tsaserial
signer_cert = $w/tsa.pem
certs = $w/tsa-ca.pem
signer_key = $w/tsa.key
signer_digest = sha256
default_policy = $2
digests = sha1, sha256, sha384, sha512
$3
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
TSA
}
{
  tsa_section good 1.3.6.1.4.1.601.10.3.1 'accuracy = secs:1'
  tsa_section other_policy 1.2.3.4.1 'accuracy = secs:1'
  tsa_section no_accuracy 1.3.6.1.4.1.601.10.3.1 ''
} > "$w/tsa.cnf"

token() {  # OUT SECTION DATA-FILE -- query options
  local tok=$1 section=$2 data=$3
  shift 4
  openssl ts -query -data "$data" -cert "$@" -out "$w/$tok.tsq" 2>/dev/null
  openssl ts -reply -config "$w/tsa.cnf" -section "$section" -queryfile "$w/$tok.tsq" -token_out \
    -out "$w/$tok.tok" 2>/dev/null
  openssl ts -verify -token_in -in "$w/$tok.tok" -queryfile "$w/$tok.tsq" -CAfile "$w/tsa-ca.pem" \
    -untrusted "$w/tsa.pem" >/dev/null 2>&1 || fail "$tok: openssl ts -verify refuses the token"
}

python3 "$edit" encdig "$out/authenticode-sha256.p7" "$w/ac.sig"
python3 "$edit" encdig "$out/detached-sha256.p7" "$w/detached.sig"
python3 - "$w/ac.sig" "$w/ac-other.sig" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[0] ^= 0x80  # other bytes for the wrong-imprint token
open(sys.argv[2], 'wb').write(data)
PY

token good good "$w/ac.sig" -- -sha256 -no_nonce
token sha1-imprint good "$w/ac.sig" -- -sha1 -no_nonce
token wrong-imprint good "$w/ac-other.sig" -- -sha256 -no_nonce
token nonce good "$w/ac.sig" -- -sha256
token other-policy other_policy "$w/ac.sig" -- -sha256 -no_nonce
token no-accuracy no_accuracy "$w/ac.sig" -- -sha256 -no_nonce
token detached good "$w/detached.sig" -- -sha256 -no_nonce

ts_sigalg=$(python3 "$edit" sigalg "$w/good.tok")
case $ts_sigalg in
  1.2.840.113549.1.1.1) alt_oid=1.2.840.113549.1.1.11 alt_name=sha256withrsa ;;
  1.2.840.113549.1.1.11) alt_oid=1.2.840.113549.1.1.1 alt_name=rsaencryption ;;
  *) fail "openssl ts wrote digestEncryptionAlgorithm $ts_sigalg" ;;
esac
[ "$ts_sigalg" = 1.2.840.113549.1.1.1 ] || fail "README says openssl ts writes rsaEncryption; it wrote $ts_sigalg"
python3 "$edit" set-sigalg "$w/good.tok" "$alt_oid" "$w/$alt_name.tok"
python3 "$edit" flip-signature "$w/good.tok" "$w/bad-signature.tok"

attach() {  # NAME BASE TOKEN
  python3 "$edit" attach-token "$out/$2.p7" "$w/$3.tok" "$out/$1.p7"
  python3 "$edit" token "$out/$1.p7" "$w/$1.check"
  cmp -s "$w/$1.check" "$w/$3.tok" || fail "$1: attached token reads back different"
}
attach authenticode-ts-sha256 authenticode-sha256 good
attach authenticode-ts-sha1-imprint authenticode-sha256 sha1-imprint
attach authenticode-ts-bad-signature authenticode-sha256 bad-signature
attach authenticode-ts-wrong-imprint authenticode-sha256 wrong-imprint
attach authenticode-ts-nonce authenticode-sha256 nonce
attach authenticode-ts-other-policy authenticode-sha256 other-policy
attach authenticode-ts-no-accuracy authenticode-sha256 no-accuracy
attach "authenticode-ts-$alt_name" authenticode-sha256 "$alt_name"
attach detached-ts-sha256 detached-sha256 detached

python3 "$edit" pe-replace "$out/authenticode-sha256.efi" "$out/authenticode-ts-sha256.p7" \
  "$out/authenticode-ts-sha256.efi"
python3 "$edit" pe-extract "$out/authenticode-ts-sha256.efi" "$w/ts-efi.p7"
cmp -s "$w/ts-efi.p7" "$out/authenticode-ts-sha256.p7" || fail "authenticode-ts-sha256.efi holds another signature"
hex=$(digest_of "$out/authenticode-ts-sha256.efi")
cmp -s <(unhex "$hex") "$out/authenticode-sha256.digest" \
  || fail "time-stamped image has another digest"
cp "$out/authenticode-sha256.digest" "$out/authenticode-ts-sha256.digest"

# osslsigncode's built-in TSA: its own policy, a nonce and no TSA name.
cat "$w/tsa.pem" "$w/tsa-ca.pem" > "$w/tsa-chain.pem"
builtin_time=$(date -u +%s)
osslsigncode sign -h sha256 -certs "$w/spc.pem" -key "$w/signer.key" -n "Fixture image" \
  -TSA-certs "$w/tsa-chain.pem" -TSA-key "$w/tsa.key" -TSA-time "$builtin_time" \
  -in "$out/image.efi" -out "$w/builtin.efi" >/dev/null
python3 "$edit" pe-extract "$w/builtin.efi" "$out/authenticode-builtin-ts.p7"
python3 "$edit" token "$out/authenticode-builtin-ts.p7" "$w/builtin.tok"

# Checks: the facts README.md states, and that the good fixtures verify -------------------------------

certs_in() {  # P7: the certificates' common names, in stored order, separated by "|"
  openssl pkcs7 -inform DER -in "$1" -print_certs -noout | sed -n 's/^subject=CN = \([^,]*\).*/\1/p' | paste -sd'|'
}
expect_certs() {  # NAME CERT...: the fixture holds exactly these certificates, in this order
  local name=$1 want="" c
  shift
  for c in "$@"; do
    want+="${want:+|}$(openssl x509 -inform DER -in "$out/$c.der" -noout -subject | sed 's/^subject=CN = \([^,]*\).*/\1/')"
  done
  [ "$(certs_in "$out/$name.p7")" = "$want" ] || fail "$name.p7 holds $(certs_in "$out/$name.p7"), not $want"
}
for f in detached-sha1 detached-sha256 detached-sha384 detached-sha512 embedded-sha256 detached-noattr-sha256 \
         embedded-noattr-sha256 order-signer-int-root detached-ts-sha256; do
  expect_certs "$f" signer intermediate root
done
expect_certs order-root-int-signer root intermediate signer
expect_certs order-int-signer-root intermediate signer root
expect_certs order-signer-root-int signer root intermediate
expect_certs with-unrelated signer intermediate unrelated
expect_certs only-signer signer
expect_certs no-signer-cert intermediate root
for x in no-bc no-certsign ca-false; do expect_certs "chain-$x" "signer-$x" "int-$x" root; done
expect_certs path path-leaf path-int path-root-len1
python3 "$edit" token "$out/authenticode-ts-sha256.p7" "$w/t.tok"
[ "$(certs_in "$w/t.tok")" = "Fixture TSA|Fixture TSA Root" ] || fail "the token does not carry tsa, tsa-ca"
python3 "$edit" token "$out/authenticode-builtin-ts.p7" "$w/t.tok"
[ "$(certs_in "$w/t.tok")" = "Fixture TSA|Fixture TSA|Fixture TSA Root" ] \
  || fail "the built-in TSA's token now carries $(certs_in "$w/t.tok")"
python3 "$edit" tstinfo "$w/t.tok" > "$w/builtin.info"
grep -q '^nonce ' "$w/builtin.info" && ! grep -q '^tsa ' "$w/builtin.info" \
  && grep -q '^policy 1.2.3.4.1$' "$w/builtin.info" || fail "the built-in TSA's TSTInfo changed"

for f in "$out"/*.p7; do
  case $(basename "$f") in
    pss-*) want=1.2.840.113549.1.1.10 ;;
    *) want=1.2.840.113549.1.1.1 ;;
  esac
  [ "$(python3 "$edit" sigalg "$f")" = "$want" ] || fail "$(basename "$f"): digestEncryptionAlgorithm is not $want"
done

cms_verify() {  # P7 CAFILE [options]: succeeds when openssl cms -verify does
  openssl cms -verify -inform DER -in "$1" -binary -CAfile "$2" -purpose any "${@:3}" -out "$w/content" \
    >/dev/null 2>&1
}
for f in detached-sha1 detached-sha256 detached-sha384 detached-sha512 detached-noattr-sha256 pss-sha256-salt32 \
         pss-sha256-salt20 pss-sha256-salt64 pss-sha512-salt64 order-signer-int-root order-root-int-signer \
         order-int-signer-root order-signer-root-int with-unrelated two-signers detached-ts-sha256; do
  cms_verify "$out/$f.p7" "$w/root.pem" -content "$out/data.bin" || fail "$f.p7 does not verify"
done
for f in embedded-sha256 embedded-noattr-sha256; do
  cms_verify "$out/$f.p7" "$w/root.pem" && cmp -s "$w/content" "$out/data.bin" || fail "$f.p7 does not verify"
done
cms_verify "$out/path.p7" "$w/path-root-len1.pem" -content "$out/data.bin" || fail "path.p7 does not verify"
# The faults must be the ones the names say: OpenSSL refuses each of these.
for f in chain-no-bc chain-no-certsign chain-ca-false; do
  ! cms_verify "$out/$f.p7" "$w/root.pem" -content "$out/data.bin" || fail "$f.p7 verifies"
done
! cms_verify "$out/path.p7" "$w/path-root-len0.pem" -content "$out/data.bin" || fail "path.p7 verifies under pathlen:0"

for f in authenticode-sha1 authenticode-sha256 authenticode-sha384 authenticode-sha512 authenticode-ts-sha256; do
  osslsigncode verify -in "$out/$f.efi" -CAfile "$w/root.pem" -TSA-CAfile "$w/tsa-ca.pem" > "$w/verify.log" 2>&1 \
    || fail "$f.efi does not verify"
done
grep -q 'Timestamp Server Signature verification: ok' "$w/verify.log" || fail "the time-stamp does not verify"

ts_verify() {  # TOKEN-HOLDER SIGNATURE-BYTES: succeeds when openssl ts -verify does
  python3 "$edit" token "$out/$1.p7" "$w/t.tok"
  openssl ts -verify -token_in -in "$w/t.tok" -data "$2" -CAfile "$w/tsa-ca.pem" >/dev/null 2>&1
}
for f in authenticode-ts-sha256 authenticode-ts-sha1-imprint authenticode-ts-nonce authenticode-ts-other-policy \
         authenticode-ts-no-accuracy "authenticode-ts-$alt_name"; do
  ts_verify "$f" "$w/ac.sig" || fail "the token of $f.p7 does not verify"
done
ts_verify detached-ts-sha256 "$w/detached.sig" || fail "the token of detached-ts-sha256.p7 does not verify"
for f in authenticode-ts-bad-signature authenticode-ts-wrong-imprint; do
  ! ts_verify "$f" "$w/ac.sig" || fail "the token of $f.p7 verifies"
done

# genTime of each token, seconds since 1970
{
  for f in authenticode-ts-sha256 authenticode-ts-sha1-imprint authenticode-ts-bad-signature \
           authenticode-ts-wrong-imprint authenticode-ts-nonce authenticode-ts-other-policy \
           authenticode-ts-no-accuracy "authenticode-ts-$alt_name" detached-ts-sha256 authenticode-builtin-ts; do
    python3 "$edit" token "$out/$f.p7" "$w/t.tok"
    echo "$f $(python3 "$edit" gentime "$w/t.tok" | cut -d' ' -f1)"
  done
} > "$out/timestamps.txt"

echo "wrote $out ($(du -sk "$out" | cut -f1) KB)"
