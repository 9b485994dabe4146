#!/usr/bin/env bash
# The product's main job: boot OVMF in QEMU, load the driver with a trust anchor in the HOB list,
# call it at boot time and through the converted interface after the switch to runtime, and print
# the report.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
image="$top/build/bin/CryptoService.efi"
echo "driver image: build/bin/CryptoService.efi, $(stat -c %s "$image") bytes, sha256 $(sha256sum < "$image" | cut -d' ' -f1)"
exec bash "$top/qemu/run-harness.sh" "$@"
