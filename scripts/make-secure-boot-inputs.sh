#!/usr/bin/env bash
# Makes the inputs of the Secure Boot side-by-side run into OUT (a build directory, never committed):
# the signed harness and driver, the db, dbx and dbt appends applied at boot, the image rows, the
# update rows, a manifest, and OUT/esp, the FAT drive to boot. qemu/secure-boot/INPUTS.md describes
# every row.
#
# usage: scripts/make-secure-boot-inputs.sh OUT [HARNESS_EFI [DRIVER_EFI]]
#   HARNESS_EFI, DRIVER_EFI (or SECURE_BOOT_HARNESS, SECURE_BOOT_DRIVER): default build/bin/...
#   SECURE_BOOT_DEBS: where Debian's signed packages are downloaded (build/third_party/secure-boot-debs)
#   SECURE_BOOT_EXTRA_IMAGES=DIR: every DIR/*.efi becomes an image row after the project's own
#   SECURE_BOOT_EXTRA_BOOT_UPDATES=DIR: every DIR/*.auth is applied at boot, in name order, after the
#     project's own boot writes and before the image rows
#   SECURE_BOOT_EXTRA_UPDATES=DIR: every DIR/*.auth becomes a runtime update row after the project's own
#   An update file NAME.VAR.auth appends to VAR (PK, KEK, db, dbx or dbt); NAME.auth appends to db.
# Running it again replaces what it made in OUT. Keys other than the snakeoil one are made in a
# temporary directory and never kept, so the rows signed by them differ from run to run; the db
# appends and the snakeoil-signed updates are the same every run.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
edit="$top/scripts/pkcs7-der-edit.py"
fail() { echo "make-secure-boot-inputs: $*" >&2; exit 1; }

[ $# -ge 1 ] || fail "usage: $0 OUT [HARNESS_EFI [DRIVER_EFI]]"
mkdir -p "$1"
out=$(cd "$1" && pwd)
harness=${2:-${SECURE_BOOT_HARNESS:-$top/build/bin/CryptoServiceHarness.efi}}
driver=${3:-${SECURE_BOOT_DRIVER:-$top/build/bin/CryptoService.efi}}
debs=${SECURE_BOOT_DEBS:-$top/build/third_party/secure-boot-debs}

ovmf_cert=/usr/share/ovmf/PkKek-1-snakeoil.pem
ovmf_key=/usr/share/ovmf/PkKek-1-snakeoil.key
ms_vars=/usr/share/OVMF/OVMF_VARS_4M.ms.fd
image="$top/pkcs7/fixtures/image.efi"
db_guid=d719b2cb-3d3a-4596-a3bc-dad00e67656f
global_guid=8be4df61-93ca-11d2-aa0d-00e098032b8c  # EFI_GLOBAL_VARIABLE: PK and KEK
# Owner of every EFI_SIGNATURE_DATA written here; fixed so the payloads are the same every run.
owner=1287b935-0df4-4315-9559-e6d4cf4006bd

for c in openssl sbsign sbverify osslsigncode cert-to-efi-sig-list sign-efi-sig-list dpkg-deb python3; do
  command -v "$c" >/dev/null || fail "$c is missing; run scripts/setup.sh"
done
for f in "$ovmf_cert" "$ovmf_key" "$ms_vars" "$image"; do
  [ -f "$f" ] || fail "$f is missing"
done

w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
trap 'echo "make-secure-boot-inputs: failed at line $LINENO" >&2' ERR

rm -rf "$out/private" "$out/db" "$out/boot" "$out/images" "$out/updates" "$out/esp" "$out/manifest.txt"
mkdir -p "$out/private" "$out/db" "$out/boot" "$out/images" "$out/updates" "$out/esp/EFI/BOOT" "$out/esp/sb"
chmod 700 "$out/private"

# Debian's signed binaries ---------------------------------------------------------------------------
# apt checks each package against the signed index; the lists may be missing on a fresh machine.
packages=(shim-signed grub-efi-amd64-signed fwupd-amd64-signed)
mkdir -p "$debs"
for p in "${packages[@]}"; do
  compgen -G "$debs/${p}_*.deb" >/dev/null && continue
  if ! (cd "$debs" && apt-get download "$p" >"$w/apt.log" 2>&1); then
    apt-get update -qq >>"$w/apt.log" 2>&1 || true
    (cd "$debs" && apt-get download "$p" >>"$w/apt.log" 2>&1) || { cat "$w/apt.log" >&2; fail "apt-get download $p failed"; }
  fi
done
mkdir -p "$w/debs"
for d in "$debs"/*.deb; do dpkg-deb -x "$d" "$w/debs"; done
find_one() {  # NAME...: the first file of one of these names in the unpacked packages
  local n f
  for n in "$@"; do
    f=$(find "$w/debs" -type f -name "$n" | sort | head -1)
    [ -n "$f" ] && { echo "$f"; return; }
  done
  fail "none of $* in ${packages[*]}"
}
shim=$(find_one shimx64.efi.signed shimx64.efi)
grub=$(find_one grubx64.efi.signed)
fwupd=$(find_one fwupdx64.efi.signed)

# Keys and certificates ------------------------------------------------------------------------------

openssl rsa -in "$ovmf_key" -passin pass:snakeoil -out "$out/private/snakeoil.key" 2>/dev/null
chmod 600 "$out/private/snakeoil.key"
sk="$out/private/snakeoil.key"

cat > "$w/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[pk_ca]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[db_leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
[int]
basicConstraints = critical, CA:TRUE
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
newkey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$w/$1.key" 2>/dev/null; }
selfsigned() {  # NAME SUBJECT
  newkey "$1"
  openssl req -new -key "$w/$1.key" -subj "$2" -out "$w/$1.csr"
  openssl x509 -req -in "$w/$1.csr" -signkey "$w/$1.key" -days 7300 -sha256 -extfile "$w/ext.cnf" \
    -extensions ca -out "$w/$1.pem" 2>/dev/null
}
leaf() {  # NAME SUBJECT CA-CERT CA-KEY [EXTENSIONS]
  newkey "$1"
  openssl req -new -key "$w/$1.key" -subj "$2" -out "$w/$1.csr"
  openssl x509 -req -in "$w/$1.csr" -CA "$3" -CAkey "$4" -set_serial "0x$(openssl rand -hex 8)" -days 3650 \
    -sha256 -extfile "$w/ext.cnf" -extensions "${5:-leaf}" -out "$w/$1.pem" 2>/dev/null
}
name_copy() {  # NAME CERT: a self-signed CA of a new key whose subject and issuer are CERT's subject,
  # octet for octet (x509toreq keeps the name's string types; -subj would write UTF8String)
  newkey "$1"
  openssl x509 -x509toreq -in "$2" -signkey "$w/$1.key" -out "$w/$1.csr" 2>/dev/null
  openssl x509 -req -in "$w/$1.csr" -signkey "$w/$1.key" -days 7300 -sha256 -extfile "$w/ext.cnf" \
    -extensions ca -out "$w/$1.pem" 2>/dev/null
  [ "$(python3 "$edit" cert-name "$w/$1.pem" subject)" = "$(python3 "$edit" cert-name "$2" subject)" ] \
    || fail "$1: subject is not an exact copy"
}
der() { openssl x509 -in "$1" -outform DER -out "$2"; }
pem_of_der() { openssl x509 -inform DER -in "$1" -out "$2"; }

leaf snakeoil-leaf "/CN=Secure Boot Inputs Snakeoil Leaf" "$ovmf_cert" "$sk"
selfsigned unrelated "/CN=Secure Boot Inputs Unrelated"

# db appends -----------------------------------------------------------------------------------------

mkdir -p "$w/ms"
count=$(python3 "$edit" store-x509 "$ms_vars" db "$db_guid" "$w/ms/db")
ms=""
for ((i = 0; i < count; i++)); do
  if openssl x509 -inform DER -in "$w/ms/db-$i.der" -noout -subject -nameopt multiline \
      | grep -qx ' *commonName *= Microsoft Corporation UEFI CA 2011'; then
    ms="$w/ms/db-$i.der"
  fi
done
[ -n "$ms" ] || fail "no Microsoft Corporation UEFI CA 2011 in the db of $ms_vars"
cp "$ms" "$out/db/01-microsoft-uefi-ca-2011.der"
# The same certificate issues the Microsoft signer of shim's first signature.
python3 "$edit" pe-extract "$shim" "$w/shim0.p7" 0
openssl pkcs7 -inform DER -in "$w/shim0.p7" -print_certs > "$w/shim0-certs.pem"
openssl x509 -inform DER -in "$ms" | grep -v '^-' | tr -d '\n' > "$w/ms.b64"
tr -d '\n' < "$w/shim0-certs.pem" | grep -qF "$(cat "$w/ms.b64")" \
  || fail "the db's Microsoft UEFI CA 2011 is not the one in shim's signature"

python3 "$edit" pe-section "$shim" .vendor_cert "$w/vendor_cert.bin"
python3 "$edit" vendor-cert "$w/vendor_cert.bin" "$out/db/02-debian-secure-boot-ca.der"
openssl x509 -inform DER -in "$out/db/02-debian-secure-boot-ca.der" -noout -subject -nameopt multiline \
  | grep -qx ' *commonName *= Debian Secure Boot CA' || fail "shim's .vendor_cert is not the Debian Secure Boot CA"

# auth NAME-IN-DIR ESL TIME CERT KEY [VAR]: an APPEND_WRITE payload for VAR (db, dbx) signed by CERT/KEY
auth() {
  sign-efi-sig-list -a -g "$owner" -t "$3" -c "$4" -k "$5" "${6:-db}" "$2" "$1" >/dev/null
}
for n in 01-microsoft-uefi-ca-2011 02-debian-secure-boot-ca; do
  pem_of_der "$out/db/$n.der" "$w/$n.pem"
  cert-to-efi-sig-list -g "$owner" "$w/$n.pem" "$w/$n.esl" >/dev/null
  auth "$out/db/$n.auth" "$w/$n.esl" "2026-01-01 00:00:0${n:1:1}" "$ovmf_cert" "$sk"
done
# A db entry that is a leaf: self-signed, cA false, digitalSignature only. It may sign images itself;
# what it issues is not vouched for.
newkey db-leaf
openssl req -new -key "$w/db-leaf.key" -subj "/CN=Secure Boot Inputs db Leaf" -out "$w/db-leaf.csr"
openssl x509 -req -in "$w/db-leaf.csr" -signkey "$w/db-leaf.key" -days 7300 -sha256 -extfile "$w/ext.cnf" \
  -extensions db_leaf -out "$w/db-leaf.pem" 2>/dev/null
der "$w/db-leaf.pem" "$out/db/03-db-leaf.der"
cert-to-efi-sig-list -g "$owner" "$w/db-leaf.pem" "$w/03-db-leaf.esl" >/dev/null
auth "$out/db/03-db-leaf.auth" "$w/03-db-leaf.esl" "2026-01-01 00:00:03" "$ovmf_cert" "$sk"
ms_pem="$w/01-microsoft-uefi-ca-2011.pem"
debian_pem="$w/02-debian-secure-boot-ca.pem"

# dbx and dbt appends --------------------------------------------------------------------------------
# One revocation of each kind, each of a key of its own that nothing else signs with, so every image
# row shows one thing. All are signed by the snakeoil KEK key and applied at boot after the db rows.

chain() { cat "$@" > "$w/chain.pem"; echo "$w/chain.pem"; }
# The signer certificate itself (EFI_CERT_X509_GUID).
leaf revoked-signer "/CN=Secure Boot Inputs Revoked Signer" "$ovmf_cert" "$sk"
# A sibling of it: the same subject and issuer, another key and serial.
leaf unrevoked-sibling "/CN=Secure Boot Inputs Revoked Signer" "$ovmf_cert" "$sk"
# An intermediate CA the snakeoil key issued (EFI_CERT_X509_GUID), and a signer it issued.
leaf revoked-int "/CN=Secure Boot Inputs Revoked Intermediate" "$ovmf_cert" "$sk" int
leaf under-revoked-int "/CN=Secure Boot Inputs Signer under the Revoked Intermediate" "$w/revoked-int.pem" \
  "$w/revoked-int.key"
# The TBSCertificate hash of a signer (EFI_CERT_X509_SHA256_GUID), revocation time zero: always.
leaf revoked-tbs "/CN=Secure Boot Inputs Signer Revoked by TBS Hash" "$ovmf_cert" "$sk"
# Time-stamped signers, revoked by TBS hash after and before the time-stamp's genTime, and the TSA.
selfsigned tsa-root "/CN=Secure Boot Inputs TSA Root"
leaf tsa "/CN=Secure Boot Inputs TSA" "$w/tsa-root.pem" "$w/tsa-root.key" tsa
leaf ts-after "/CN=Secure Boot Inputs Time-Stamped Signer Revoked Later" "$ovmf_cert" "$sk"
leaf ts-before "/CN=Secure Boot Inputs Time-Stamped Signer Revoked Earlier" "$ovmf_cert" "$sk"
# Revoked after the genTime too, but time-stamped by a TSA whose root is not in dbt.
selfsigned other-tsa-root "/CN=Secure Boot Inputs Other TSA Root"
leaf other-tsa "/CN=Secure Boot Inputs Other TSA" "$w/other-tsa-root.pem" "$w/other-tsa-root.key" tsa
leaf ts-other-tsa "/CN=Secure Boot Inputs Signer Time-Stamped by the Other TSA" "$ovmf_cert" "$sk"
gen_time="2026-01-15 00:00:00"
for n in revoked-signer revoked-int revoked-tbs ts-after ts-before ts-other-tsa tsa-root; do
  der "$w/$n.pem" "$w/$n.der"
done

# The image whose digest dbx holds: image.efi with one bit of the COFF TimeDateStamp flipped, so it
# hashes to its own digest, signed by the snakeoil key (which stays allowed).
lfanew=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
python3 "$edit" pe-patch "$image" $((lfanew + 8)) "$w/image-other.efi"
revoked_digest=$(python3 "$edit" pe-digest "$w/image-other.efi" sha256)

python3 "$edit" sha256-esl "$owner" "$revoked_digest" "$w/04.esl"
cert-to-efi-sig-list -g "$owner" "$w/revoked-signer.pem" "$w/05.esl" >/dev/null
cert-to-efi-sig-list -g "$owner" "$w/revoked-int.pem" "$w/06.esl" >/dev/null
python3 "$edit" x509-hash-esl "$owner" "$w/revoked-tbs.der" 0 "$w/07.esl"
python3 "$edit" x509-hash-esl "$owner" "$w/ts-after.der" "2026-06-01 00:00:00" "$w/08.esl"
python3 "$edit" x509-hash-esl "$owner" "$w/ts-before.der" "2026-01-14 00:00:00" "$w/09.esl"
python3 "$edit" x509-hash-esl "$owner" "$w/ts-other-tsa.der" "2026-06-01 00:00:00" "$w/10.esl"
cert-to-efi-sig-list -g "$owner" "$w/tsa-root.pem" "$w/11.esl" >/dev/null
boot_writes=(04-revoke-image-digest.dbx 05-revoke-signer.dbx 06-revoke-intermediate.dbx 07-revoke-tbs-always.dbx
  08-revoke-tbs-after-timestamp.dbx 09-revoke-tbs-before-timestamp.dbx 10-revoke-tbs-after-other-tsa.dbx)
for n in "${boot_writes[@]}"; do
  auth "$out/db/$n.auth" "$w/${n:0:2}.esl" "2026-01-01 00:00:${n:0:2}" "$ovmf_cert" "$sk" dbx
done
# efitools writes dbt under EFI_GLOBAL_VARIABLE: the payload is assembled here around a SignedData of
# openssl smime (detached, binary, no attributes, the signer's certificate only), as efitools signs.
dbt_auth() {  # OUT ESL TIME CERT KEY: an APPEND_WRITE payload for dbt
  python3 "$edit" auth-bundle dbt "$db_guid" 0x67 "$3" "$2" "$w/dbt.bundle"
  openssl smime -sign -binary -noattr -md sha256 -in "$w/dbt.bundle" -signer "$4" -inkey "$5" -outform DER \
    -out "$w/dbt.p7"
  python3 "$edit" auth-assemble "$3" "$w/dbt.p7" "$2" "$1"
}
dbt_auth "$out/db/11-tsa-root.dbt.auth" "$w/11.esl" "2026-01-01 00:00:11" "$ovmf_cert" "$sk"

# Images ---------------------------------------------------------------------------------------------

img="$out/images"
cp "$shim" "$img/shimx64.efi"
cp "$grub" "$img/grubx64.efi"
cp "$fwupd" "$img/fwupdx64.efi"

# One octet in the middle of .text, the signature kept.
text=$(python3 "$edit" pe-section-offset "$grub" .text)
python3 "$edit" pe-patch "$grub" $((text + 4096)) "$img/grubx64-tampered.efi"

cp "$image" "$img/unsigned.efi"
ossl() {  # OUT CERTS KEY DIGEST [IN]
  osslsigncode sign -h "$4" -certs "$2" -key "$3" -n "Secure Boot inputs" -in "${5:-$image}" -out "$1" >/dev/null
}
for md in sha1 sha256 sha384 sha512; do
  ossl "$img/snakeoil-$md.efi" "$ovmf_cert" "$sk" "$md"
done

cat "$w/snakeoil-leaf.pem" "$ovmf_cert" > "$w/snakeoil-leaf-chain.pem"
ossl "$img/snakeoil-leaf.efi" "$w/snakeoil-leaf-chain.pem" "$w/snakeoil-leaf.key" sha256

ossl "$img/db-leaf.efi" "$w/db-leaf.pem" "$w/db-leaf.key" sha256
leaf db-leaf-issued "/CN=Secure Boot Inputs Signer of the db Leaf" "$w/db-leaf.pem" "$w/db-leaf.key"
ossl "$img/db-leaf-issued.efi" "$w/db-leaf-issued.pem" "$w/db-leaf-issued.key" sha256

name_copy fake-debian-ca "$debian_pem"
leaf fake-debian-signer "/CN=Debian Secure Boot Signer 2022 - fake" "$w/fake-debian-ca.pem" "$w/fake-debian-ca.key"
cat "$w/fake-debian-signer.pem" "$w/fake-debian-ca.pem" > "$w/fake-debian-chain.pem"
ossl "$img/fake-debian-ca.efi" "$w/fake-debian-chain.pem" "$w/fake-debian-signer.key" sha256

# Two WIN_CERTIFICATE entries: the unrelated key's first, the snakeoil's second. Both sign the same
# digest, since the certificate table is outside what Authenticode hashes.
ossl "$w/unrelated.efi" "$w/unrelated.pem" "$w/unrelated.key" sha256
python3 "$edit" pe-extract "$img/snakeoil-sha256.efi" "$w/snakeoil-sha256.p7"
python3 "$edit" pe-append "$w/unrelated.efi" "$w/snakeoil-sha256.p7" "$img/two-entries.efi"

# Nested: outer snakeoil with the unrelated key's signature nested in it; nested-inner the other way.
osslsigncode sign -nest -h sha256 -certs "$w/unrelated.pem" -key "$w/unrelated.key" -n "Secure Boot inputs" \
  -in "$img/snakeoil-sha256.efi" -out "$w/nested.efi" >/dev/null
mv "$w/nested.efi" "$img/nested.efi"
osslsigncode sign -nest -h sha256 -certs "$ovmf_cert" -key "$sk" -n "Secure Boot inputs" \
  -in "$w/unrelated.efi" -out "$img/nested-inner.efi" >/dev/null

# Images under the revocations of the boot writes 04 to 10.
ossl "$img/revoked-digest.efi" "$ovmf_cert" "$sk" sha256 "$w/image-other.efi"
ossl "$img/revoked-signer.efi" "$(chain "$w/revoked-signer.pem" "$ovmf_cert")" "$w/revoked-signer.key" sha256
# The revoked signer's certificate with its outer identifier in the high-tag form: the certificate
# table is not hashed and the certificate's signature covers only its TBSCertificate.
python3 "$edit" pe-extract "$img/revoked-signer.efi" "$w/revoked-signer.p7"
python3 "$edit" reencode-cert "$w/revoked-signer.p7" "$w/revoked-signer.der" outer-high-tag "$w/reencoded.p7"
python3 "$edit" pe-replace "$img/revoked-signer.efi" "$w/reencoded.p7" "$img/revoked-signer-reencoded.efi"
ossl "$img/unrevoked-sibling.efi" "$(chain "$w/unrevoked-sibling.pem" "$ovmf_cert")" "$w/unrevoked-sibling.key" sha256
# The same re-encoding of a signer nothing revokes: what the firmware makes of such a certificate
# alone, beside what dbx makes of the revoked one.
der "$w/unrevoked-sibling.pem" "$w/unrevoked-sibling.der"
python3 "$edit" pe-extract "$img/unrevoked-sibling.efi" "$w/unrevoked-sibling.p7"
python3 "$edit" reencode-cert "$w/unrevoked-sibling.p7" "$w/unrevoked-sibling.der" outer-high-tag \
  "$w/sibling-reencoded.p7"
python3 "$edit" pe-replace "$img/unrevoked-sibling.efi" "$w/sibling-reencoded.p7" "$img/unrevoked-sibling-reencoded.efi"
ossl "$img/revoked-intermediate.efi" "$(chain "$w/under-revoked-int.pem" "$w/revoked-int.pem" "$ovmf_cert")" \
  "$w/under-revoked-int.key" sha256
ossl "$img/revoked-tbs.efi" "$(chain "$w/revoked-tbs.pem" "$ovmf_cert")" "$w/revoked-tbs.key" sha256
# osslsigncode's own TSA answers with a genuine RFC 3161 token (genTime $gen_time) in the
# SignerInfo's unsigned attribute 1.3.6.1.4.1.311.3.3.1.
timestamped() {  # OUT SIGNER TSA
  cat "$w/$3.pem" "$w/$3-root.pem" > "$w/tsa-chain.pem"
  osslsigncode sign -h sha256 -certs "$(chain "$w/$2.pem" "$ovmf_cert")" -key "$w/$2.key" -n "Secure Boot inputs" \
    -TSA-certs "$w/tsa-chain.pem" -TSA-key "$w/$3.key" -TSA-time "$(date -u -d "$gen_time" +%s)" \
    -in "$image" -out "$1" >/dev/null
}
timestamped "$img/timestamped-revoked-after.efi" ts-after tsa
timestamped "$img/timestamped-revoked-before.efi" ts-before tsa
timestamped "$img/timestamped-other-tsa.efi" ts-other-tsa other-tsa
# The snakeoil signature, then the revoked signer's, over the same digest.
python3 "$edit" pe-append "$img/snakeoil-sha256.efi" "$w/revoked-signer.p7" "$img/two-entries-one-revoked.efi"
# Layouts the firmware reads in its own way. sbsign signs a gap between sections, or after the headers,
# over the range the firmware hashes (FileSize - CertSize - SUM_OF_BYTES_HASHED octets from
# SUM_OF_BYTES_HASHED); an empty 8-octet entry after GRUB's signature ends the firmware's table walk.
python3 "$edit" pe-gap "$image" 0x600 0x200 "$w/gap-between-sections.efi"
python3 "$edit" pe-gap "$image" 0x400 0x200 "$w/gap-after-headers.efi"
for f in gap-between-sections gap-after-headers; do
  sbsign --key "$sk" --cert "$ovmf_cert" --output "$img/snakeoil-$f.efi" "$w/$f.efi" 2>/dev/null
  sbverify --cert "$ovmf_cert" "$img/snakeoil-$f.efi" >/dev/null 2>&1 || fail "snakeoil-$f.efi does not verify (sbverify)"
done
python3 "$edit" pe-append-empty "$grub" "$img/grubx64-empty-entry.efi"
# Header fields the firmware's PE loader reads (NumberOfRvaAndSizes 15 under a SizeOfOptionalHeader
# made for 16) or leaves unread (FileAlignment 0x300; .rdata's raw data at .text's), signed by sbsign.
python3 "$edit" pe-set "$image" 0xfc 4 15 "$w/rva-mismatch.efi"
python3 "$edit" pe-set "$image" 0xb4 4 0x300 "$w/file-alignment-0x300.efi"
python3 "$edit" pe-set "$image" 0x1bc 4 0x400 "$w/overlapping-sections.efi"
for f in rva-mismatch file-alignment-0x300 overlapping-sections; do
  sbsign --key "$sk" --cert "$ovmf_cert" --output "$img/snakeoil-$f.efi" "$w/$f.efi" 2>/dev/null
done
# The PE32 optional header (sbsign takes PE32 only for a 32-bit machine; osslsigncode signs it as is).
python3 "$edit" pe-to-pe32 "$image" "$w/pe32.efi"
ossl "$img/snakeoil-pe32.efi" "$ovmf_cert" "$sk" sha256 "$w/pe32.efi"

# Update rows ----------------------------------------------------------------------------------------
# Each appends one EFI_CERT_SHA256 list with a hash of its own to db; only the signer differs.

upd="$out/updates"
name_copy kek-name-copy "$ovmf_cert"
update() {  # NAME SECONDS CERT KEY
  python3 "$edit" sha256-esl "$owner" "$(printf 'secure boot inputs update %s' "$1" | sha256sum | cut -c1-64)" "$upd/$1.esl"
  auth "$upd/$1.auth" "$upd/$1.esl" "2026-01-02 00:00:0$2" "$3" "$4"
}
update changed-after-signing 1 "$ovmf_cert" "$sk"
update kek-leaf 2 "$w/snakeoil-leaf.pem" "$w/snakeoil-leaf.key"
update kek-name-copy 3 "$w/kek-name-copy.pem" "$w/kek-name-copy.key"
update kek-signed 4 "$ovmf_cert" "$sk"
update unrelated 5 "$w/unrelated.pem" "$w/unrelated.key"
# A dbx append by the KEK key and a dbt append by the unrelated key, at runtime.
python3 "$edit" sha256-esl "$owner" "$(printf 'secure boot inputs update revoke-at-runtime' | sha256sum | cut -c1-64)" \
  "$upd/revoke-at-runtime.dbx.esl"
auth "$upd/revoke-at-runtime.dbx.auth" "$upd/revoke-at-runtime.dbx.esl" "2026-01-02 00:00:06" "$ovmf_cert" "$sk" dbx
cp "$w/11.esl" "$upd/unrelated-tsa.dbt.esl"
dbt_auth "$upd/unrelated-tsa.dbt.auth" "$upd/unrelated-tsa.dbt.esl" "2026-01-02 00:00:07" "$w/unrelated.pem" \
  "$w/unrelated.key"
# The new data is the end of the payload: flip the last octet of its hash.
python3 "$edit" pe-patch "$upd/changed-after-signing.auth" $(($(stat -c %s "$upd/changed-after-signing.auth") - 1)) "$w/changed.auth"
mv "$w/changed.auth" "$upd/changed-after-signing.auth"

# A platform key that is a CA: the snakeoil PK hands over to a self-signed certificate whose keyUsage
# is keyCertSign and cRLSign only, which then signs a KEK append, as real platform keys sign.
newkey ca-pk
openssl req -new -key "$w/ca-pk.key" -subj "/CN=Secure Boot Inputs Platform Key CA" -out "$w/ca-pk.csr"
openssl x509 -req -in "$w/ca-pk.csr" -signkey "$w/ca-pk.key" -days 7300 -sha256 -extfile "$w/ext.cnf" \
  -extensions pk_ca -out "$w/ca-pk.pem" 2>/dev/null
selfsigned kek-by-ca-pk "/CN=Secure Boot Inputs KEK by the CA platform key"
cert-to-efi-sig-list -g "$owner" "$w/ca-pk.pem" "$w/ca-pk.esl" >/dev/null
cert-to-efi-sig-list -g "$owner" "$w/kek-by-ca-pk.pem" "$w/kek-by-ca-pk.esl" >/dev/null
sign-efi-sig-list -g "$owner" -t "2026-01-03 00:00:01" -c "$ovmf_cert" -k "$sk" PK "$w/ca-pk.esl" \
  "$upd/pk-ca.auth" >/dev/null
sign-efi-sig-list -a -g "$owner" -t "2026-01-03 00:00:02" -c "$w/ca-pk.pem" -k "$w/ca-pk.key" KEK \
  "$w/kek-by-ca-pk.esl" "$upd/kek-by-ca-pk.auth" >/dev/null

# Checks ---------------------------------------------------------------------------------------------

verifies() { sbverify --cert "$2" "$1" >/dev/null 2>&1; }
ossl_verifies() { osslsigncode verify -in "$1" -CAfile "$2" >/dev/null 2>&1; }
verifies "$img/shimx64.efi" "$ms_pem" || fail "shimx64.efi does not verify under the Microsoft UEFI CA 2011"
[ "$(python3 "$edit" pe-count "$img/shimx64.efi")" = 2 ] || fail "shimx64.efi does not carry two signatures"
python3 "$edit" pe-extract "$img/shimx64.efi" "$w/shim1.p7" 1
openssl pkcs7 -inform DER -in "$w/shim1.p7" -print_certs -noout | grep -q 'CN = Microsoft UEFI CA 2023' \
  || fail "shimx64.efi's second signature is not under the Microsoft UEFI CA 2023"
for f in grubx64 fwupdx64; do
  verifies "$img/$f.efi" "$debian_pem" || fail "$f.efi does not verify under the Debian Secure Boot CA"
done
! verifies "$img/grubx64-tampered.efi" "$debian_pem" || fail "grubx64-tampered.efi still verifies"
! sbverify --list "$img/unsigned.efi" 2>/dev/null | grep -q 'signature 1' || fail "unsigned.efi has a signature"
for md in sha1 sha256 sha384 sha512; do
  ossl_verifies "$img/snakeoil-$md.efi" "$ovmf_cert" || fail "snakeoil-$md.efi does not verify"
done
verifies "$img/snakeoil-sha256.efi" "$ovmf_cert" || fail "sbverify refuses snakeoil-sha256.efi"
ossl_verifies "$img/snakeoil-leaf.efi" "$ovmf_cert" || fail "snakeoil-leaf.efi does not verify"
[ "$(openssl x509 -in "$w/db-leaf.pem" -noout -ext basicConstraints,keyUsage | tr -d ' \n')" = \
  "X509v3BasicConstraints:CA:FALSEX509v3KeyUsage:criticalDigitalSignature" ] || fail "the db leaf is not a leaf"
ossl_verifies "$img/db-leaf.efi" "$w/db-leaf.pem" || fail "db-leaf.efi does not verify under the db leaf"
# The firmware's own verifier CA-tests the trusted certificate an image's signer chains to.
leaf_verdict=$(openssl verify -partial_chain -CAfile "$w/db-leaf.pem" "$w/db-leaf-issued.pem" 2>&1 || true)
grep -q 'at 1 depth lookup: invalid CA certificate' <<<"$leaf_verdict" \
  || fail "openssl does not refuse the db leaf as the issuer of db-leaf-issued: $leaf_verdict"
! ossl_verifies "$img/db-leaf-issued.efi" "$w/db-leaf.pem" || fail "db-leaf-issued.efi verifies under the db leaf"
! verifies "$img/fake-debian-ca.efi" "$debian_pem" || fail "fake-debian-ca.efi verifies under the Debian CA"
! ossl_verifies "$img/fake-debian-ca.efi" "$debian_pem" || fail "fake-debian-ca.efi verifies under the Debian CA"
[ "$(python3 "$edit" pe-count "$img/two-entries.efi")" = 2 ] || fail "two-entries.efi does not hold two entries"
python3 "$edit" pe-extract "$img/two-entries.efi" "$w/second.p7" 1
cmp -s "$w/second.p7" "$w/snakeoil-sha256.p7" || fail "two-entries.efi: second entry is not the snakeoil signature"
[ "$(python3 "$edit" spc-digest "$w/second.p7")" = "$(python3 "$edit" pe-digest "$img/two-entries.efi" sha256)" ] \
  || fail "two-entries.efi: the snakeoil signature's digest does not fit the image"
python3 "$edit" pe-extract "$w/unrelated.efi" "$w/unrelated.p7"
python3 "$edit" pe-extract "$img/two-entries.efi" "$w/first.p7" 0
cmp -s "$w/first.p7" "$w/unrelated.p7" || fail "two-entries.efi: first entry is not the unrelated signature"
# sbverify admits an image when any entry verifies, as a firmware that reads every entry would
verifies "$img/two-entries.efi" "$ovmf_cert" || fail "two-entries.efi: no entry verifies under snakeoil"
verifies "$img/nested.efi" "$ovmf_cert" || fail "nested.efi: outer signature is not the snakeoil one"
! verifies "$img/nested-inner.efi" "$ovmf_cert" || fail "nested-inner.efi: outer signature is the snakeoil one"
for f in nested nested-inner; do
  osslsigncode verify -in "$img/$f.efi" -CAfile "$ovmf_cert" 2>/dev/null | grep -q 'Number of verified signatures: 2' \
    || fail "$f.efi does not hold two signatures"
done
# OpenSSL with the snakeoil certificate as the only anchor: the verdicts INPUTS.md gives. auth-check
# reads the payload's layout before it verifies, so these also check it is an APPEND_WRITE for db.
# A boot write NAME.VAR.auth writes VAR (db, dbx, dbt), a plain NAME.auth db.
for f in "$out/db"/*.auth "$upd/kek-signed.auth" "$upd/kek-leaf.auth" "$upd/revoke-at-runtime.dbx.auth"; do
  var=${f%.auth}
  case ${var##*.} in dbx | dbt) var=${var##*.} ;; *) var=db ;; esac
  python3 "$edit" auth-check "$f" "$db_guid" verify "$ovmf_cert" "$var" 0x67 >/dev/null \
    || fail "${f##*/} does not verify"
done
python3 "$edit" auth-check "$upd/pk-ca.auth" "$global_guid" verify "$ovmf_cert" PK 0x27 >/dev/null \
  || fail "pk-ca.auth does not verify under the snakeoil PK"
python3 "$edit" auth-check "$upd/kek-by-ca-pk.auth" "$global_guid" verify "$w/ca-pk.pem" KEK 0x67 >/dev/null \
  || fail "kek-by-ca-pk.auth does not verify under the CA platform key"
openssl x509 -in "$w/ca-pk.pem" -noout -ext keyUsage | grep -qx ' *Certificate Sign, CRL Sign' \
  || fail "the CA platform key's keyUsage is not keyCertSign, cRLSign"
for f in changed-after-signing kek-name-copy unrelated; do
  python3 "$edit" auth-check "$upd/$f.auth" "$db_guid" >/dev/null || fail "$f.auth: not an APPEND_WRITE payload for db"
  ! python3 "$edit" auth-check "$upd/$f.auth" "$db_guid" verify "$ovmf_cert" >/dev/null 2>&1 || fail "$f.auth verifies"
done

# The revocations: every revoked image verifies under snakeoil, so only its revocation can refuse it,
# and each revocation fits the image it names.
python3 "$edit" auth-check "$upd/unrelated-tsa.dbt.auth" "$db_guid" verify "$w/unrelated.pem" dbt 0x67 >/dev/null \
  || fail "unrelated-tsa.dbt.auth does not verify under the unrelated key"
! python3 "$edit" auth-check "$upd/unrelated-tsa.dbt.auth" "$db_guid" verify "$ovmf_cert" dbt 0x67 >/dev/null 2>&1 \
  || fail "unrelated-tsa.dbt.auth verifies under snakeoil"
for f in revoked-digest revoked-signer unrevoked-sibling revoked-intermediate revoked-tbs; do
  ossl_verifies "$img/$f.efi" "$ovmf_cert" || fail "$f.efi does not verify under snakeoil"
done
[ "$revoked_digest" = "$(python3 "$edit" pe-digest "$img/revoked-digest.efi" sha256)" ] \
  || fail "revoked-digest.efi does not have the digest dbx holds"
[ "$revoked_digest" != "$(python3 "$edit" pe-digest "$img/snakeoil-sha256.efi" sha256)" ] \
  || fail "revoked-digest.efi has the digest of snakeoil-sha256.efi"
[ "$(python3 "$edit" cert-name "$w/unrevoked-sibling.pem" subject)" = \
  "$(python3 "$edit" cert-name "$w/revoked-signer.pem" subject)" ] || fail "the sibling has another subject"
python3 "$edit" pe-extract "$img/revoked-signer-reencoded.efi" "$w/reencoded-check.p7"
cmp -s "$w/reencoded-check.p7" "$w/reencoded.p7" || fail "revoked-signer-reencoded.efi holds another signature"
python3 "$edit" reencode-cert "$w/revoked-signer.der" - alone:outer-high-tag "$w/reencoded.der"
[ "$(head -c 2 "$w/reencoded.der" | od -An -tx1 | tr -d ' ')" = 3f10 ] \
  || fail "the re-encoded certificate does not start 3F 10"
[ "$(python3 "$edit" pe-digest "$img/revoked-signer-reencoded.efi" sha256)" = \
  "$(python3 "$edit" spc-digest "$w/revoked-signer.p7")" ] || fail "revoked-signer-reencoded.efi: digest changed"
[ "$(python3 "$edit" pe-digest "$img/unrevoked-sibling-reencoded.efi" sha256)" = \
  "$(python3 "$edit" spc-digest "$w/unrevoked-sibling.p7")" ] || fail "unrevoked-sibling-reencoded.efi: digest changed"
python3 "$edit" pe-extract "$img/unrevoked-sibling-reencoded.efi" "$w/reencoded-check.p7"
cmp -s "$w/reencoded-check.p7" "$w/sibling-reencoded.p7" \
  || fail "unrevoked-sibling-reencoded.efi holds another signature"
for n in revoked-after:tsa revoked-before:tsa other-tsa:other-tsa; do
  f="$img/timestamped-${n%%:*}.efi"
  osslsigncode verify -in "$f" -CAfile "$ovmf_cert" -TSA-CAfile "$w/${n#*:}-root.pem" >/dev/null 2>&1 \
    || fail "${f##*/} does not verify with its time-stamp"
  python3 "$edit" pe-extract "$f" "$w/ts.p7"
  python3 "$edit" token "$w/ts.p7" "$w/ts.tok"
  [ "$(python3 "$edit" gentime "$w/ts.tok" | cut -d' ' -f1)" = "$(date -u -d "$gen_time" +%s)" ] \
    || fail "${f##*/}: genTime is not $gen_time"
  # The token stamps the SignerInfo's signature; it verifies under the TSA root in dbt, or not.
  python3 "$edit" encdig "$w/ts.p7" "$w/ts.sig"
  if openssl ts -verify -token_in -in "$w/ts.tok" -data "$w/ts.sig" -CAfile "$w/tsa-root.pem" >/dev/null 2>&1; then
    [ "${n#*:}" = tsa ] || fail "${f##*/}: the time-stamp verifies under the TSA root of dbt"
  else
    [ "${n#*:}" != tsa ] || fail "${f##*/}: the time-stamp does not verify under the TSA root of dbt"
  fi
done
[ "$(python3 "$edit" pe-count "$img/two-entries-one-revoked.efi")" = 2 ] \
  || fail "two-entries-one-revoked.efi: not two entries"
python3 "$edit" pe-extract "$img/two-entries-one-revoked.efi" "$w/second.p7" 1
cmp -s "$w/second.p7" "$w/revoked-signer.p7" || fail "two-entries-one-revoked.efi: second entry is not the revoked one"
[ "$(python3 "$edit" spc-digest "$w/revoked-signer.p7")" = \
  "$(python3 "$edit" pe-digest "$img/two-entries-one-revoked.efi" sha256)" ] \
  || fail "two-entries-one-revoked.efi: the revoked signature's digest does not fit the image"

# The harness and the driver -------------------------------------------------------------------------

for pair in "$harness:EFI/BOOT/BOOTX64.EFI" "$driver:CryptoService.efi"; do
  src=${pair%%:*}
  if [ -f "$src" ]; then
    sbsign --key "$sk" --cert "$ovmf_cert" --output "$out/esp/${pair#*:}" "$src" 2>/dev/null
    verifies "$out/esp/${pair#*:}" "$ovmf_cert" || fail "${pair#*:} does not verify after signing"
  else
    echo "make-secure-boot-inputs: warning: $src is missing; esp/${pair#*:} is not made" >&2
  fi
done

# Extra rows, manifest, ESP --------------------------------------------------------------------------

own_images=(shimx64 grubx64 fwupdx64 grubx64-tampered unsigned snakeoil-sha1 snakeoil-sha256 snakeoil-sha384
  snakeoil-sha512 snakeoil-leaf db-leaf db-leaf-issued fake-debian-ca two-entries nested nested-inner
  revoked-digest revoked-signer revoked-signer-reencoded unrevoked-sibling unrevoked-sibling-reencoded
  revoked-intermediate revoked-tbs
  timestamped-revoked-after timestamped-revoked-before timestamped-other-tsa two-entries-one-revoked
  snakeoil-gap-between-sections snakeoil-gap-after-headers grubx64-empty-entry
  snakeoil-rva-mismatch snakeoil-file-alignment-0x300 snakeoil-overlapping-sections snakeoil-pe32)
own_updates=(changed-after-signing kek-leaf kek-name-copy kek-signed unrelated revoke-at-runtime.dbx unrelated-tsa.dbt)
extra_boot=()
extra_images=()
extra_updates=()
if [ -n "${SECURE_BOOT_EXTRA_BOOT_UPDATES:-}" ]; then
  for f in "$SECURE_BOOT_EXTRA_BOOT_UPDATES"/*.auth; do
    [ -f "$f" ] || continue
    cp "$f" "$out/boot/"
    extra_boot+=("${f##*/}")
  done
fi
if [ -n "${SECURE_BOOT_EXTRA_IMAGES:-}" ]; then
  for f in "$SECURE_BOOT_EXTRA_IMAGES"/*.efi; do
    [ -f "$f" ] || continue
    [ ! -e "$img/${f##*/}" ] || fail "extra image ${f##*/} has the name of another row"
    cp "$f" "$img/"
    extra_images+=("${f##*/}")
  done
fi
if [ -n "${SECURE_BOOT_EXTRA_UPDATES:-}" ]; then
  for f in "$SECURE_BOOT_EXTRA_UPDATES"/*.auth; do
    [ -f "$f" ] || continue
    [ ! -e "$upd/${f##*/}" ] || fail "extra update ${f##*/} has the name of another row"
    cp "$f" "$upd/"
    extra_updates+=("${f##*/}")
  done
fi

# One row a line: KIND FILE, FILE in the folder of its kind (db/, images/, updates/) beside the manifest.
{
  for f in "$out/db"/*.auth; do echo "db ${f##*/}"; done
  for f in "${extra_boot[@]}"; do echo "boot $f"; done
  for n in "${own_images[@]}"; do echo "image $n.efi"; done
  for f in "${extra_images[@]}"; do echo "image $f"; done
  for n in "${own_updates[@]}"; do echo "update $n.auth"; done
  for f in "${extra_updates[@]}"; do echo "update $f"; done
  echo "pk pk-ca.auth"
  echo "kek kek-by-ca-pk.auth"
} > "$out/manifest.txt"
while read -r kind file; do
  case $kind in db) d=db ;; boot) d=boot ;; image) d=images ;; update | pk | kek) d=updates ;; esac
  [ -f "$out/$d/$file" ] || fail "manifest row $kind $file has no file"
done < "$out/manifest.txt"
[ "$(ls "$img" | wc -l)" = "$(grep -c '^image ' "$out/manifest.txt")" ] || fail "images/ holds a file with no row"

cp "$out/manifest.txt" "$out/esp/sb/"
mkdir -p "$out/esp/sb/db" "$out/esp/sb/boot" "$out/esp/sb/images" "$out/esp/sb/updates"
cp "$out/db"/*.auth "$out/esp/sb/db/"
[ ${#extra_boot[@]} -eq 0 ] || cp "$out/boot"/*.auth "$out/esp/sb/boot/"
cp "$img"/*.efi "$out/esp/sb/images/"
cp "$upd"/*.auth "$out/esp/sb/updates/"
echo "make-secure-boot-inputs: $(wc -l < "$out/manifest.txt") rows in $out/manifest.txt; ESP $(du -sh "$out/esp" | cut -f1)"
