#!/usr/bin/env bash
# Builds the firmware image a second time in a fresh build tree and requires the same bytes.
#   check-reproducible.sh [IMAGE [TOOLCHAIN]]   (TOOLCHAIN: cmake/firmware-aa64-toolchain.cmake for the AArch64 image)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
image=${1:-$top/build/bin/CryptoService.efi}
toolchain=${2:-$top/cmake/firmware-toolchain.cmake}
[ -f "$image" ] || { echo "no image at $image; run make" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$top" -B "$scratch/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCRYPTO_PRODUCT_DIR="$scratch/bin" >/dev/null
cmake --build "$scratch/build" >/dev/null
if cmp "$image" "$scratch/bin/$(basename "$image")"; then
  echo "reproducible: $(sha256sum < "$image" | cut -d' ' -f1)"
else
  echo "the image differs between two builds" >&2
  exit 1
fi
