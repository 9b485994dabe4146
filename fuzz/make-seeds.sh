#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into OUTDIR/<target>/ from the repository's fixtures:
# make-seeds.sh OUTDIR. Each target's input layout is described at the top of its source; the seeds
# put real signatures, certificates and keys in those layouts so that the fuzzer starts deep inside
# the verification paths. Needs only a shell and openssl.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
fx="$top/pkcs7/fixtures"
rm -rf "$out"
mkdir -p "$out"
for f in "$top"/fuzz/*_fuzzer.cpp; do
  f=${f##*/}
  mkdir -p "$out/${f%_fuzzer.cpp}"
done

hex() { printf '%s' "$1" | sed 's/../\\x&/g' | xargs -0 printf '%b'; }  # hex text to octets
u16() { printf '%b' "\\x$(printf '%02x' $(($1 >> 8)))\\x$(printf '%02x' $(($1 & 255)))"; }
u8() { printf '%b' "\\x$(printf '%02x' "$1")"; }
size() { stat -c %s "$1"; }
seed() { cat > "$(mktemp "$out/$1/seed-XXXXXX")"; }

# CertificateOperation: code, output mode, room, TrustedData, *Output input, Data.
certop() {  # certop CODE MODE ROOM TRUSTED-FILE|- INPUT-FILE|- DATA-FILE
  {
    u8 "$1"; u8 "$2"; u16 "$3"
    if [ "$4" = - ]; then u16 0; else u16 "$(size "$4")"; cat "$4"; fi
    if [ "$5" = - ]; then u16 0; else u16 "$(size "$5")"; cat "$5"; fi
    cat "$6"
  } | seed certificate_operation
}
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
openssl dgst -sha256 -binary "$fx/data.bin" > "$w/data.sha256"
openssl dgst -sha1 -binary "$fx/data.bin" > "$w/data.sha1"
for p7 in "$fx"/*.p7; do
  base=$(basename "$p7" .p7)
  digest="$w/data.sha256"
  [ -f "$fx/$base.digest" ] && digest="$fx/$base.digest"
  case "$base" in *sha1*) [ -f "$fx/$base.digest" ] || digest="$w/data.sha1" ;; esac
  for code in 1 2 3 6 7 9 10 13 16 17 18; do
    certop "$code" 2 64 "$fx/root.der" "$digest" "$p7"
  done
done
# The forged inputs, under the anchor and with the data each attack was made for.
for p7 in "$fx"/forged/*.p7; do
  for anchor in root attacker-root roles-root; do
    [ -f "$fx/$anchor.der" ] && a="$fx/$anchor.der" || a="$fx/forged/$anchor.der"
    [ -f "$a" ] || continue
    certop 1 2 64 "$a" "$w/data.sha256" "$p7"
    certop 16 2 64 "$a" "$fx/authenticode-ts-sha256.digest" "$p7"
  done
done
certop 4 0 0 "$fx/root.der" - "$fx/order-signer-int-root.p7"
certop 16 2 32 "$fx/tsa-ca.der" "$fx/authenticode-ts-sha256.digest" "$fx/authenticode-ts-sha256.p7"
certop 5 0 0 "$fx/intermediate.der" - "$fx/signer.der"
certop 19 3 64 - - "$fx/signer.der"
certop 19 3 3 - - "$fx/root.der"

# VerifySignature: flags, key type, digest type, key, digest, signature.
pss=$top/qemu/fixtures/pss-sha256-salt8.txt
field() { awk -v k="$1" '$1 == k { print $2 }' "$pss"; }
{ u8 1; u8 0; u8 0; u16 256; hex "$(field modulus)"; u8 32; hex "$(field digest)"; hex "$(field signature)"; } |
  seed verify_signature
{ u8 0; u8 0; u8 0; u16 256; hex "$(field modulus)"; u8 32; hex "$(field digest)"; hex "$(field signature)"; } |
  seed verify_signature

# A NIST PKCS#1 v1.5 SHA-256 signature: the digest of its message, by openssl.
nist=$top/testdata/nist-rsa/RSA2048-15_186-2.rsp
if [ -f "$nist" ]; then
  n_hex=$(awk '$1 == "n" { print $3; exit }' "$nist")
  awk '/SHAAlg = SHA256/ { getline m; getline s; split(m, a, " = "); split(s, b, " = "); print a[2], b[2]; exit }' \
    "$nist" > "$w/nist.txt"
  read -r msg sig < "$w/nist.txt"
  hex "$msg" > "$w/nist.msg"
  openssl dgst -sha256 -binary "$w/nist.msg" > "$w/nist.sha256"
  { u8 0; u8 0; u8 0; u16 256; hex "$n_hex"; u8 32; cat "$w/nist.sha256"; hex "$sig"; } | seed verify_signature
fi

# TBS-digest anchors (the EFI_CERT_X509_SHA256/384/512 records) of the signer, its issuer, the root and
# the token's root, for the trust codes.
for cert in signer intermediate root tsa-ca; do
  openssl asn1parse -inform DER -in "$fx/$cert.der" | sed "s/l= */l=/g" |
    awk '/d=1/ { split($1, o, ":"); h = $2; l = $3; sub("hl=", "", h); sub("l=", "", l); print o[1], h + l; exit }' |
    { read -r offset length; tail -c +$((offset + 1)) "$fx/$cert.der" | head -c "$length"; } > "$w/$cert.tbs"
  for alg in sha256 sha384 sha512; do
    { openssl dgst -"$alg" -binary "$w/$cert.tbs"; head -c 16 /dev/zero; } > "$w/$cert.tbs.$alg"
  done
done
for code in 1 4 10 12 16; do
  for anchor in "$w/signer.tbs.sha256" "$w/intermediate.tbs.sha384" "$w/root.tbs.sha512" "$w/tsa-ca.tbs.sha256"; do
    certop "$code" 2 0 "$anchor" "$fx/authenticode-ts-sha256.digest" "$fx/authenticode-ts-sha256.p7"
    certop "$code" 2 0 "$anchor" "$w/data.sha256" "$fx/order-signer-int-root.p7"
  done
  for anchor in signer intermediate tsa-ca tsa unrelated; do
    certop "$code" 2 0 "$fx/$anchor.der" "$fx/authenticode-ts-sha256.digest" "$fx/authenticode-ts-sha256.p7"
  done
done

# Hash: algorithm, fragment count, sizes, message.
for alg in 0 1 2 3 4 5 128 129 132 133; do
  { u8 "$alg"; u8 3; u16 5; u16 32768; u16 200; head -c 300 "$fx/data.bin"; } | seed hash
done

# Trust anchor: anchor type, anchor, room, selector choice, key type, key.
openssl x509 -inform DER -in "$fx/root.der" -noout -modulus | sed 's/^Modulus=//' > "$w/root.modulus.hex"
hex "$(cat "$w/root.modulus.hex")" > "$w/root.modulus"
openssl dgst -sha256 -binary "$w/root.modulus" > "$w/root.modulus.sha256"
{ u8 0; u16 32; cat "$w/root.modulus.sha256"; u16 64; u8 0; u8 2; cat "$w/root.modulus"; } | seed trust_anchor
{ u8 1; u16 "$(size "$fx/root.der")"; cat "$fx/root.der"; u16 0; u8 0; u8 2; cat "$w/root.modulus"; } | seed trust_anchor
{ u8 2; u16 256; cat "$w/root.modulus"; u16 300; u8 1; u8 2; cat "$w/root.modulus"; } | seed trust_anchor

# The parsers: the fixtures as they are.
for f in "$fx"/*.der; do seed x509_certificate < "$f"; seed der_reader < "$f"; done
for f in "$fx"/*.p7 "$fx"/forged/*.p7 "$top"/testdata/debian-shim/*.p7; do seed signed_data < "$f"; done
# The folders of forgeries beside their controls, each SignedData also under the root it was made
# with (the folder's own, or root.der for the edits of the genuine fixtures).
for dir in encoding trailing timestamps purpose certificate-fields issuing-anchor signer-fields pss-key wrapper; do
  [ -d "$fx/$dir" ] || continue
  anchor=$(find "$fx/$dir" -maxdepth 1 -name '*root*.der' | sort | head -n 1)
  [ -n "$anchor" ] || anchor="$fx/root.der"
  for f in "$fx/$dir"/*.p7; do
    [ -f "$f" ] || continue
    seed signed_data < "$f"
    certop 1 2 64 "$anchor" "$w/data.sha256" "$f"
  done
  for f in "$fx/$dir"/*.der; do [ -f "$f" ] && seed x509_certificate < "$f"; done
done
for f in detached-sha256 authenticode-ts-sha256 two-signers; do seed der_reader < "$fx/$f.p7"; done
for f in root signer tsa leaf-v1; do
  openssl x509 -inform DER -in "$fx/$f.der" -pubkey -noout | openssl rsa -pubin -RSAPublicKey_out -outform DER \
    2>/dev/null | seed rsa_key
done
# Montgomery form: a 2048-bit modulus with itself as the value (0 once reduced) and with a value eight
# octets longer, and a 60-bit modulus with the value one below it.
{ u16 256; cat "$w/root.modulus"; cat "$w/root.modulus"; } | seed montgomery_form
{ u16 256; cat "$w/root.modulus"; cat "$w/root.modulus"; head -c 8 "$w/root.modulus"; } | seed montgomery_form
{ u16 8; printf '\x0f\xff\xff\xff\xff\xff\xff\xf1'; printf '\x0f\xff\xff\xff\xff\xff\xff\xf0'; } | seed montgomery_form
# Names: the issuer and subject of each certificate (the second and fourth SEQUENCE at depth 2).
for f in "$fx"/*.der; do
  openssl asn1parse -inform DER -in "$f" | sed "s/l= */l=/g" | awk '/d=2/ && /SEQUENCE/ { split($1, o, ":"); h = $2; l = $3;
      sub("hl=", "", h); sub("l=", "", l); if (++k == 2 || k == 4) print o[1], h + l }' |
    while read -r offset length; do tail -c +$((offset + 1)) "$f" | head -c "$length" | seed x509_name; done
done
# Times: the tag pick, then the text.
for t in '\x00251231235959Z' '\x01''20991231235959.123Z' '\x00491231235959Z' '\x01''19691231235959Z'; do
  printf '%b' "$t" | seed x509_time
done

# The differential targets: one input per mutation kind, the corpora the host suite replays.
cp "$top"/fuzz/differential-corpus/* "$out/differential/"
cp "$top"/fuzz/timestamp-differential-corpus/* "$out/timestamp_differential/"
echo "seeds in $out"
