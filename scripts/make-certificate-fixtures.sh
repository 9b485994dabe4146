#!/usr/bin/env bash
# Makes asn1/fixtures/chain.pem with OpenSSL: a root, an intermediate CA with a path length, and
# leaves under it (RSA-2048 with subjectAltName and an e-mail address, RSA-3072, EC P-256), the kind of
# certificates signed images and variables carry beside the bundle's roots. The committed file was made
# by this script; running it again makes new keys.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/asn1/fixtures/chain.pem"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
cat > "$w/ext.cnf" <<CNF
[ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectAltName = DNS:firmware.example, email:signer@example.com
[plain]
keyUsage = digitalSignature, keyEncipherment
CNF
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$w/root.key" -out "$w/root.pem" -days 7300 -sha256 \
  -subj "/C=US/ST=Washington/O=Example Firmware/CN=Example Root CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$w/int.key" -out "$w/int.csr" \
  -subj "/C=US/O=Example Firmware/OU=Signing/CN=Example Intermediate CA" 2>/dev/null
openssl x509 -req -in "$w/int.csr" -CA "$w/root.pem" -CAkey "$w/root.key" -CAcreateserial -days 3650 -sha384 \
  -extfile "$w/ext.cnf" -extensions ca -out "$w/int.pem" 2>/dev/null
leaf() {  # name key-options extensions subject
  openssl req -newkey "$2" -nodes -keyout "$w/$1.key" -out "$w/$1.csr" -subj "$4" 2>/dev/null
  openssl x509 -req -in "$w/$1.csr" -CA "$w/int.pem" -CAkey "$w/int.key" -CAcreateserial -days 825 -sha256 \
    -extfile "$w/ext.cnf" -extensions "$3" -out "$w/$1.pem" 2>/dev/null
}
leaf rsa rsa:2048 leaf "/C=US/L=Redmond/O=Example Firmware/CN=Example Image Signer/emailAddress=signer@example.com"
leaf rsa3072 rsa:3072 plain "/DC=example/DC=com/CN=Example Capsule Signer"
openssl ecparam -name prime256v1 -out "$w/p256.param"
leaf ec "ec:$w/p256.param" leaf "/C=DE/O=Example Firmware/CN=Example EC Signer"
cat "$w/root.pem" "$w/int.pem" "$w/rsa.pem" "$w/rsa3072.pem" "$w/ec.pem" > "$out"
echo "wrote $out"
