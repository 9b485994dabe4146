# Turns a NIST CAVP SHAVS ShortMsg response file into C arrays for the harness:
#   awk -v name=Sha256ShortMsg -f embed_sha_vectors.awk SHA256ShortMsg.rsp
# gives <name>Message<i>[], <name>Digest<i>[] and <name>[] of HARNESS_HASH_VECTOR {bytes, message, digest}.
function bytes(hex, n,    out, i) {
  out = ""
  for (i = 0; i < n; i++) out = out sprintf("%s0x%s", (i ? "," : ""), substr(hex, 2 * i + 1, 2))
  return out == "" ? "0" : out
}
BEGIN { count = 0 }
{ sub(/\r$/, "") }
$1 == "Len" { len = $3 / 8 }
$1 == "Msg" { msg = $3 }
$1 == "MD" {
  printf "static const UINT8 %sMessage%d[] = {%s};\n", name, count, bytes(msg, len)
  printf "static const UINT8 %sDigest%d[] = {%s};\n", name, count, bytes($3, length($3) / 2)
  lengths[count] = len
  count++
}
END {
  printf "static const HARNESS_HASH_VECTOR %s[] = {\n", name
  for (i = 0; i < count; i++) printf "    {%d, %sMessage%d, %sDigest%d},\n", lengths[i], name, i, name, i
  printf "};\n"
}
