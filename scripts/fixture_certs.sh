# Sourced by the fixture scripts: RSA-2048 keys, certificates and detached SignedData made with
# OpenSSL. Keys and PEM files live in the scratch directory $w and are never kept; each certificate is
# also written as DER to $out, and each SignedData to $out/NAME.p7. Extension sections come from
# $w/ext.cnf; smime signs the file $content.

key() {  # NAME
  [ -f "$w/$1.key" ] || openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$w/$1.key" 2>/dev/null
}

# cert NAME SUBJECT CA SECTION DIGEST [KEY]: CA "self" self-signs; SECTION "none" makes a
# version-1 certificate. KEY defaults to NAME; certificates that share one key may issue alike.
cert() {
  local name=$1 subject=$2 ca=$3 section=$4 md=$5 k=${6:-$1}
  local ext=()
  [ "$section" = none ] || ext=(-extfile "$w/ext.cnf" -extensions "$section")
  key "$k"
  [ "$k" = "$name" ] || cp "$w/$k.key" "$w/$name.key"
  openssl req -new -key "$w/$k.key" -subj "$subject" -out "$w/$name.csr"
  if [ "$ca" = self ]; then
    openssl x509 -req -in "$w/$name.csr" -signkey "$w/$k.key" -days 7300 "-$md" "${ext[@]}" \
      -out "$w/$name.pem" 2>/dev/null
  else
    openssl x509 -req -in "$w/$name.csr" -CA "$w/$ca.pem" -CAkey "$w/$ca.key" -days 3650 "-$md" \
      "${ext[@]}" -out "$w/$name.pem" 2>/dev/null
  fi
  openssl x509 -in "$w/$name.pem" -outform DER -out "$out/$name.der"
}

# smime NAME SIGNER CERT... -- OPTIONS: a detached SHA-256 SignedData over $content whose
# certificates field is exactly CERT..., in that order (smime would put the signer's last unless
# -nocerts).
smime() {
  local name=$1 signer=$2
  shift 2
  : > "$w/certs.pem"
  while [ "$1" != -- ]; do
    cat "$w/$1.pem" >> "$w/certs.pem"
    shift
  done
  shift
  openssl smime -sign -binary -outform DER -in "$content" -md sha256 \
    -signer "$w/$signer.pem" -inkey "$w/$signer.key" -nocerts -certfile "$w/certs.pem" "$@" -out "$out/$name.p7"
}
