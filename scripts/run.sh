#!/usr/bin/env bash
# The product's main job: start the driver image's code and call the protocol at boot time and
# through the converted interface after the switch to runtime.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
image="$top/build/bin/CryptoService.efi"
tool="$top/build/bin/cryptosvc"

echo "driver image: $image ($(stat -c %s "$image") bytes, sha256 $(sha256sum < "$image" | cut -d' ' -f1))"
anchor=$(mktemp)
trap 'rm -f "$anchor"' EXIT
head -c 32 /dev/zero > "$anchor"
for phase in boot runtime; do
  flags=()
  [ "$phase" = runtime ] && flags=(--runtime)
  echo "$phase: $("$tool" "${flags[@]}" --anchor-type sha256 --anchor-file "$anchor" info)"
done
