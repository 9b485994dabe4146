#!/usr/bin/env bash
# make secure-boot: the Secure Boot firmware and the driver decide the same images and key-database
# updates, row by row (qemu/secure_boot_rows.h). Makes the inputs first (scripts/make-secure-boot-
# inputs.sh, into build/secure-boot/inputs), then runs qemu/run-harness.sh --secure-boot on them;
# further arguments go to the runner (--work, --quiet, --config, --expect-disagreement).
# SECURE_BOOT_EXTRA_IMAGES=DIR, SECURE_BOOT_EXTRA_BOOT_UPDATES=DIR and SECURE_BOOT_EXTRA_UPDATES=DIR add
# rows of your own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
inputs="$top/build/secure-boot/inputs"
work="$top/build/qemu/secure-boot"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
mkdir -p "$(dirname "$inputs")"
bash "$top/scripts/make-secure-boot-inputs.sh" "$inputs" >"$(dirname "$inputs")/inputs.log" 2>&1 ||
  { cat "$(dirname "$inputs")/inputs.log" >&2; exit 1; }
exec bash "$top/qemu/run-harness.sh" --secure-boot "$inputs" --work "$work" "${args[@]}"
