# Turns the SHA-256 entries of the NIST CAVP PKCS#1 v1.5 SigGen file into C arrays for the harness:
#   awk -f embed_rsa_vectors.awk RSA2048-15_186-2.rsp
# gives RsaModulus[], RsaMessage<i>[], RsaSignature<i>[] and RsaVectors[] of HARNESS_RSA_VECTOR.
function bytes(hex,    out, i) {
  out = ""
  for (i = 0; i < length(hex) / 2; i++) out = out sprintf("%s0x%s", (i ? "," : ""), substr(hex, 2 * i + 1, 2))
  return out
}
BEGIN { count = 0 }
{ sub(/\r$/, "") }
$1 == "n" && modulus == "" { modulus = $3; printf "static const UINT8 RsaModulus[] = {%s};\n", bytes($3) }
$1 == "SHAAlg" { algorithm = $3 }
$1 == "Msg" { message = $3 }
$1 == "S" && algorithm == "SHA256" {
  printf "static const UINT8 RsaMessage%d[] = {%s};\n", count, bytes(message)
  printf "static const UINT8 RsaSignature%d[] = {%s};\n", count, bytes($3)
  sizes[count] = length(message) / 2
  count++
}
END {
  printf "static const HARNESS_RSA_VECTOR RsaVectors[] = {\n"
  for (i = 0; i < count; i++) printf "    {RsaMessage%d, %d, RsaSignature%d},\n", i, sizes[i], i
  printf "};\n"
}
