#!/usr/bin/env bash
# Debian's libtommath source package, patches applied, in build/third_party/libtommath.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$top/scripts/fetch-debian-source.sh" libtommath "$top/build/third_party/libtommath" \
  "$top/build/third_party/apt"
