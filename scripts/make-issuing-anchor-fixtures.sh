#!/usr/bin/env bash
# Makes pkcs7/fixtures/issuing-anchor/: trusted certificates that issue the signer themselves, not
# carried in the SignedData. A leaf (cA false, digitalSignature only) and a CA whose keyUsage lacks
# keyCertSign must not be able to vouch for a certificate they issue; a CA and a version 1 root are
# the controls. Each anchor is self-signed and issues one signer, which signs ../data.bin detached
# (SHA-256): once with only the signer's certificate carried, once with the anchor's copy after it.
# Keys are made anew in a temporary directory and never kept. OpenSSL's verdicts (cms -verify and
# verify, both with -partial_chain, the trust a firmware's own verifier sets up) are checked below.
# pkcs7/fixtures/issuing-anchor/README.md says what each file shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/pkcs7/fixtures"
out="$src/issuing-anchor"
edit="$top/scripts/pkcs7-der-edit.py"
w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
mkdir -p "$out"
find "$out" -maxdepth 1 -type f ! -name README.md -delete

fail() { echo "make-issuing-anchor-fixtures: $*" >&2; exit 1; }
for c in openssl python3; do
  command -v "$c" >/dev/null || fail "$c is not installed"
done

# shellcheck source=scripts/fixture_certs.sh
source "$top/scripts/fixture_certs.sh"
content="$src/data.bin"
cat > "$w/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
[no_certsign]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
CNF

# anchor, its section ("none": version 1), what it is
anchors=(leaf:leaf ca:ca no-certsign:no_certsign v1:none)
for entry in "${anchors[@]}"; do
  a=${entry%%:*}
  section=${entry#*:}
  cert "$a" "/O=CryptoService Fixtures/CN=Issuing Anchor $a" self "$section" sha256
  cert "$a-signer" "/O=CryptoService Fixtures/CN=Issuing Anchor $a Signer" "$a" signer sha256
  smime "$a-issued" "$a-signer" "$a-signer" --
  smime "$a-issued-with-anchor" "$a-signer" "$a-signer" "$a" --
done

# --- Facts the tests rely on -----------------------------------------------------------------------

pem() { openssl x509 -inform DER -in "$out/$1.der" -out "$w/$1.anchor.pem"; echo "$w/$1.anchor.pem"; }
cms_verifies() {  # P7 ANCHOR
  openssl cms -verify -inform DER -binary -in "$out/$1" -content "$content" -CAfile "$(pem "$2")" \
    -partial_chain -purpose any -no_check_time -out /dev/null 2>/dev/null
}
ext() { openssl x509 -inform DER -in "$out/$1.der" -noout -ext "$2" 2>/dev/null | sed -n '2p' | tr -d ' '; }
[ "$(ext leaf basicConstraints)" = CA:FALSE ] || fail "leaf.der is a CA"
[ "$(ext leaf keyUsage)" = DigitalSignature ] || fail "leaf.der: keyUsage is not digitalSignature alone"
[ "$(ext ca basicConstraints)" = CA:TRUE ] || fail "ca.der is not a CA"
[ "$(ext ca keyUsage)" = CertificateSign,CRLSign ] || fail "ca.der: keyUsage is not keyCertSign, cRLSign"
[ "$(ext no-certsign basicConstraints)" = CA:TRUE ] || fail "no-certsign.der is not a CA"
[ "$(ext no-certsign keyUsage)" = DigitalSignature ] || fail "no-certsign.der: keyUsage names more than digitalSignature"
openssl x509 -inform DER -in "$out/v1.der" -noout -text | grep -q 'Version: 1 (0x0)' || fail "v1.der is not version 1"
for entry in "${anchors[@]}"; do
  a=${entry%%:*}
  [ "$(python3 "$edit" cert-name "$out/$a.der" subject)" = "$(python3 "$edit" cert-name "$out/$a.der" issuer)" ] \
    || fail "$a.der is not self-issued"
  [ "$(python3 "$edit" cert-name "$out/$a-signer.der" issuer)" = "$(python3 "$edit" cert-name "$out/$a.der" subject)" ] \
    || fail "$a-signer.der is not issued by $a.der"
  # The signer's certificate is signed by the anchor's key: the only objections OpenSSL raises to a
  # leaf or a keyUsage without keyCertSign are that the anchor, at depth 1, is no CA or may not sign
  # certificates; never the signature.
  openssl x509 -inform DER -in "$out/$a-signer.der" -out "$w/$a-signer.check.pem"
  verdict=$(openssl verify -partial_chain -no_check_time -CAfile "$(pem "$a")" "$w/$a-signer.check.pem" 2>&1 || true)
  case $a in
    leaf | no-certsign)
      grep -Eq 'at 1 depth lookup: (invalid CA certificate|key usage does not include certificate signing)' \
        <<<"$verdict" || fail "openssl verify does not refuse $a-signer.der for its issuer: $verdict"
      ! grep -Eiq 'signature|at 0 depth' <<<"$verdict" || fail "openssl verify finds $a-signer.der spoilt: $verdict"
      for p in "$a-issued.p7" "$a-issued-with-anchor.p7"; do
        ! cms_verifies "$p" "$a" || fail "openssl accepts $p under $a.der"
      done ;;
    *)
      grep -q ': OK$' <<<"$verdict" || fail "openssl verify refuses $a-signer.der under $a.der: $verdict"
      for p in "$a-issued.p7" "$a-issued-with-anchor.p7"; do
        cms_verifies "$p" "$a" || fail "openssl refuses $p under $a.der"
      done ;;
  esac
done
# The signer's key is no CA's either: under its own certificate both signatures verify for OpenSSL.
for entry in "${anchors[@]}"; do
  a=${entry%%:*}
  cms_verifies "$a-issued.p7" "$a-signer" || fail "openssl refuses $a-issued.p7 under $a-signer.der"
done
echo "make-issuing-anchor-fixtures: $(find "$out" -maxdepth 1 -type f ! -name README.md | wc -l) files in $out"
