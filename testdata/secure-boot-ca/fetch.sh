#!/bin/sh
# Re-derives the two Secure Boot CA certificates of this folder from Debian's signed shim and checks
# them: each must have the SHA-256 fingerprint below, the Microsoft CA must be the one in the db of
# Debian's OVMF_VARS_4M.ms.fd (when installed) and must have issued shim's Microsoft signer, and the
# Debian CA must have issued the signer of Debian's signed GRUB. Usage: fetch.sh [OUTDIR] (default: a
# temporary folder whose files are compared with the committed ones). Validity periods are not
# checked: the Microsoft CA expired on 2026-06-27, and firmware does not read them either.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
edit="python3 $here/../../scripts/pkcs7-der-edit.py"
ms_sha256=48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507
debian_sha256=079646974bce09b1f04da67bd722d1fb0947ae4c4010bccdbba52d5b23cbf1a2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${1:-$work/out}
mkdir -p "$out"
cd "$work"
apt-get download shim-signed grub-efi-amd64-signed >/dev/null 2>&1
for p in *.deb; do dpkg-deb -x "$p" x; done
shim=x/usr/lib/shim/shimx64.efi.signed
grub=x/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed

fingerprint() { openssl x509 -inform DER -in "$1" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f; }

# The Microsoft Corporation UEFI CA 2011: carried by the SignedData of shim's first table entry.
$edit pe-extract "$shim" shim.p7
openssl pkcs7 -inform DER -in shim.p7 -print_certs -out carried.pem
csplit -s -z -f carried- carried.pem '/-----BEGIN CERTIFICATE-----/' '{*}'
for c in carried-*; do
  grep -q BEGIN "$c" || continue
  if openssl x509 -in "$c" -noout -subject | grep -q 'CN = Microsoft Corporation UEFI CA 2011$'; then
    openssl x509 -in "$c" -outform DER -out "$out/microsoft-uefi-ca-2011.der"
  elif openssl x509 -in "$c" -noout -subject | grep -q 'CN = Microsoft Windows UEFI Driver Publisher$'; then
    cp "$c" shim-signer.pem
  fi
done
test "$(fingerprint "$out/microsoft-uefi-ca-2011.der")" = "$ms_sha256"
openssl x509 -inform DER -in "$out/microsoft-uefi-ca-2011.der" -out ms.pem
openssl verify -partial_chain -no_check_time -purpose any -CAfile ms.pem shim-signer.pem >/dev/null
vars=/usr/share/OVMF/OVMF_VARS_4M.ms.fd
if [ -f "$vars" ]; then
  n=$($edit store-x509 "$vars" db d719b2cb-3d3a-4596-a3bc-dad00e67656f db)
  found=no
  i=0
  while [ "$i" -lt "$n" ]; do
    [ "$(fingerprint "db-$i.der")" = "$ms_sha256" ] && found=yes
    i=$((i + 1))
  done
  test "$found" = yes
fi

# The Debian Secure Boot CA: shim's built-in vendor certificate (.vendor_cert).
$edit pe-section "$shim" .vendor_cert vendor.bin
$edit vendor-cert vendor.bin "$out/debian-secure-boot-ca.der"
test "$(fingerprint "$out/debian-secure-boot-ca.der")" = "$debian_sha256"
openssl x509 -inform DER -in "$out/debian-secure-boot-ca.der" -out debian.pem
$edit pe-extract "$grub" grub.p7
openssl pkcs7 -inform DER -in grub.p7 -print_certs -out grub-signer.pem
openssl verify -partial_chain -no_check_time -purpose any -CAfile debian.pem grub-signer.pem >/dev/null

if [ $# -eq 0 ]; then
  cmp "$out/microsoft-uefi-ca-2011.der" "$here/microsoft-uefi-ca-2011.der"
  cmp "$out/debian-secure-boot-ca.der" "$here/debian-secure-boot-ca.der"
fi
echo "both certificates check out"
