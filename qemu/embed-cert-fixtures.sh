#!/usr/bin/env bash
# Writes, to standard output, the PKCS#7 fixtures the harness's CertificateOperation cases use, and
# the values OpenSSL computes from them: embed-cert-fixtures.sh FIXTURES_DIR
#
# The fixtures are copied first and checked against each other, so that a header is never made from
# two different runs of the fixture script.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "embed-cert-fixtures: $*" >&2
  exit 1
}

# The files, one a line, relative to FIXTURES_DIR; the build reads the same list for its dependencies,
# and qemu/embed-verdicts.sh requires every file pkcs7/fixtures/verdicts.tsv names to be in it.
mapfile -t files < "$(dirname "$0")/cert-fixtures.txt"
for f in "${files[@]}"; do
  mkdir -p "$tmp/$(dirname "$f")"
  cp "$src/$f" "$tmp/$f" 2>/dev/null || fail "$src/$f is missing"
done
cd "$tmp"

hex() { od -An -v -tx1 | tr -d ' \n'; }

# static const UINT8 NAME[] = {...}; from standard input, 16 octets a line.
bytes() {
  od -An -v -tx1 | awk -v name="$1" '
    BEGIN { printf "static const UINT8 %s[] = {", name }
    { for (i = 1; i <= NF; i++) printf "%s0x%s", (n++ % 16 ? ", " : (n > 1 ? ",\n    " : "\n    ")), $i }
    END { printf "};\n" }'
}

# The fixtures of one run: each certificate inside the SignedData that carries it, the digest of
# data.bin inside the ones that sign it, the image digest inside the Authenticode one.
contains() {
  [[ "$(hex < "$1")" == *"$(hex < "$2")"* ]] || fail "$2 is not inside $1 (were the fixtures remade during the build?)"
}
openssl dgst -sha256 -binary data.bin > data.sha256
for f in signer.der intermediate.der root.der data.sha256; do contains order-signer-int-root.p7 "$f"; done
for f in signer.der intermediate.der unrelated.der data.sha256; do contains with-unrelated.p7 "$f"; done
for f in signer.der intermediate.der root.der data.sha256; do contains detached-sha256.p7 "$f"; done
cmp -s authenticode-ts-sha256.digest authenticode-sha256.digest ||
  fail "authenticode-ts-sha256.digest and authenticode-sha256.digest differ"
contains authenticode-ts-sha256.p7 authenticode-ts-sha256.digest
contains purpose/pk-kek-write.p7 purpose/pk.der
contains purpose/pk-write-as-content.p7 purpose/pk.der
for f in purpose/tsa-only-data.p7 purpose/code-signer-data.p7; do
  contains "$f" purpose/purpose-root.der
  contains "$f" data.sha256
done
for s in tsa-only code-signer; do
  contains "purpose/$s-authenticode.p7" purpose/purpose-root.der
  contains "purpose/$s-authenticode.p7" "purpose/$s-authenticode.digest"
done
for f in pss-mgf1-sha1 pss-says-mgf1-sha1 pss-only-signs-pss pss-only-signs-pkcs1 signer-pkcs1; do
  contains "pss-key/$f.p7" pss-key/pss-root.der
done

# OFFSET HEADER-LENGTH LENGTH of the first depth-1 element of signer.der whose line matches $1, from
# lines such as "    4:d=1  hl=4 l= 591 cons: SEQUENCE".
element() {
  openssl asn1parse -inform DER -in signer.der | awk -v what="$1" '
    $0 ~ /d=1 / && $0 ~ what {
      at = $1; sub(/:.*/, "", at)
      h = $0; sub(/.*hl= */, "", h); sub(/ .*/, "", h)
      l = $0; sub(/.* l= */, "", l); sub(/ .*/, "", l)
      print at, h, l
      exit
    }'
}
# The TBSCertificate of signer.der, taken by OpenSSL and by offset as the first element of its
# content; it must be what the intermediate's signature covers.
read -r tbs_at tbs_hl tbs_l < <(element SEQUENCE)
openssl asn1parse -inform DER -in signer.der -strparse "$tbs_at" -out tbs.der -noout
dd if=signer.der of=tbs-by-offset.der bs=1 skip="$tbs_at" count=$((tbs_hl + tbs_l)) status=none
cmp -s tbs.der tbs-by-offset.der || fail "the TBSCertificate of signer.der is not its first element"
read -r sig_at sig_hl sig_l < <(element "BIT STRING")
dd if=signer.der of=signature.bin bs=1 skip=$((sig_at + sig_hl + 1)) count=$((sig_l - 1)) status=none
openssl x509 -inform DER -in intermediate.der -pubkey -noout > intermediate-key.pem
openssl dgst -sha256 -verify intermediate-key.pem -signature signature.bin tbs.der >/dev/null ||
  fail "the intermediate's signature does not cover the TBSCertificate taken from signer.der"

modulus=$(openssl x509 -inform DER -in signer.der -noout -modulus | sed 's/^Modulus=//')
[ ${#modulus} -eq 512 ] || fail "the signer's modulus is not 256 octets"
printf '%b' "$(sed 's/../\\x&/g' <<< "$modulus")" > modulus.bin
gentime=$(awk '$1 == "authenticode-ts-sha256" { print $2 }' timestamps.txt)
[[ "$gentime" =~ ^[0-9]+$ ]] && [ "$gentime" -lt 4294967296 ] || fail "no 32-bit genTime for authenticode-ts-sha256"

echo "// pkcs7/fixtures, by qemu/embed-cert-fixtures.sh"
bytes CertOrderSignerIntRoot < order-signer-int-root.p7
bytes CertWithUnrelated < with-unrelated.p7
bytes CertAuthenticodeTs < authenticode-ts-sha256.p7
bytes CertImageDigest < authenticode-ts-sha256.digest
bytes CertRoot < root.der
bytes CertIntermediate < intermediate.der
bytes CertSigner < signer.der
bytes CertUnrelated < unrelated.der
echo "// data.bin, the detached content of the id-data SignedData"
bytes CertData < data.bin
echo "// SHA-256 of data.bin, the detached content of the id-data SignedData"
bytes CertDataDigest < data.sha256
echo "// SHA-256 of the TBSCertificate of signer.der and a 16-octet revocation time of zeros"
{ openssl dgst -sha256 -binary tbs.der; head -c 16 /dev/zero; } | bytes CertSignerTbsRecord
echo "// SHA-256 of the signer's RSA modulus, as OpenSSL reads it"
openssl dgst -sha256 -binary modulus.bin | bytes CertSignerKeyHash
echo "// pkcs7/fixtures/forged: a forged token nested in the genuine one"
bytes CertForgedNestedToken < forged/nested-token-time.p7
for f in genuine ca-key-usage-unused-cert-sign ca-pathlen-minus-1 signer-v1-with-extensions signer-serial-20-top-bit; do
  contains "certificate-fields/$f.p7" data.sha256
done
for a in leaf ca; do
  contains "issuing-anchor/$a-issued.p7" data.sha256
  [ "$(openssl x509 -inform DER -in "issuing-anchor/$a.der" -noout -subject)" = \
    "$(openssl pkcs7 -inform DER -in "issuing-anchor/$a-issued.p7" -print_certs |
      openssl x509 -noout -issuer | sed 's/^issuer=/subject=/')" ] || fail "issuing-anchor/$a.der is not the issuer $a-issued.p7's signer names"
done
echo "// genTime of the token in authenticode-ts-sha256.p7, seconds since 1970"
echo "static const UINT32 CertTimestampGenTime = ${gentime}u;"
echo "// pkcs7/fixtures/timestamps: tokens of scripts/make-timestamp-fixtures.sh over detached.p7's signature"
for f in fraction sha512-imprint eku-not-critical imprint-sha384-holding-sha256; do contains "timestamps/ts-$f.p7" data.sha256; done
stamp_time=$(awk '$1 == "ts-fraction" { print $2 }' timestamps/timestamps.txt)
[[ "$stamp_time" =~ ^[0-9]+$ ]] && [ "$stamp_time" -lt 4294967296 ] || fail "no 32-bit genTime for ts-fraction"
for f in sha512-imprint eku-not-critical imprint-sha384-holding-sha256; do
  [ "$(awk -v n="ts-$f" '$1 == n { print $2 }' timestamps/timestamps.txt)" = "$stamp_time" ] ||
    fail "ts-$f has another genTime than ts-fraction"
done
bytes CertStampFraction < timestamps/ts-fraction.p7
bytes CertStampSha512Imprint < timestamps/ts-sha512-imprint.p7
bytes CertStampTsaRoot < timestamps/tsa-ca.der
echo "static const UINT32 CertStampGenTime = ${stamp_time}u;"
echo "// pkcs7/fixtures/signer-fields: embedded id-data and its replaced eContent; a signer and a token's signer named by subjectKeyIdentifier"
for f in embedded embedded-replaced keyid keyid-other stamped-keyid; do contains "signer-fields/$f.p7" data.sha256; done
field_time=$(cat signer-fields/stamped.gentime)
[[ "$field_time" =~ ^[0-9]+$ ]] && [ "$field_time" -lt 4294967296 ] || fail "no 32-bit genTime in signer-fields/stamped.gentime"
bytes CertSignerFieldsStampedKeyId < signer-fields/stamped-keyid.p7
bytes CertSignerFieldsRoot < signer-fields/signer-fields-root.der
echo "static const UINT32 CertSignerFieldsGenTime = ${field_time}u;"
echo "// pkcs7/fixtures/chain: a look-alike of the intermediate carried before it, and carried alone, over data.bin"
for f in lookalike-first lookalike-only; do contains "chain/$f.p7" data.sha256; done
bytes CertChainLookalikeFirst < chain/lookalike-first.p7
bytes CertChainLookalikeOnly < chain/lookalike-only.p7
bytes CertChainRoot < chain/root.der
