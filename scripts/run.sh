#!/usr/bin/env bash
# The product's main job: boot OVMF in QEMU, load the driver with a trust anchor in the HOB list,
# call it at boot time and through the converted interface after the switch to runtime, and print
# the report. With --aa64, the same for the AArch64 image in AAVMF.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
name=CryptoService.efi
case " $* " in *" --aa64 "*) name=CryptoService.aa64.efi ;; esac
image="$top/build/bin/$name"
echo "driver image: build/bin/$name, $(stat -c %s "$image") bytes, sha256 $(sha256sum < "$image" | cut -d' ' -f1)"
exec bash "$top/qemu/run-harness.sh" "$@"
