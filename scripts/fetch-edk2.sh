#!/usr/bin/env bash
# Debian's edk2 source package, patches applied, in build/edk2/src.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$top/scripts/fetch-debian-source.sh" edk2 "$top/build/edk2/src" "$top/build/edk2/apt"
