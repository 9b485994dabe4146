#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and unpacks LibTomMath into the build tree.
# Idempotent: a second run changes nothing. As a non-root user it only prints the apt-get line.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  clang lld llvm cmake ninja-build make
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libmbedtls-dev libjsoncpp-dev libclang-rt-14-dev
  dpkg-dev xz-utils openssl osslsigncode sbsigntool
  qemu-system-x86 ovmf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages; run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

exec "$top/scripts/fetch-libtommath.sh"
