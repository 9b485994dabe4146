#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (the OVMF platform build of make edk2 included) and
# unpacks LibTomMath into the build tree.
# Idempotent: a second run changes nothing. As a non-root user it prints the apt-get line to run; on
# another system it names each missing tool and what provides it.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  clang lld llvm cmake ninja-build make
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libmbedtls-dev libjsoncpp-dev libclang-rt-14-dev
  dpkg-dev xz-utils openssl osslsigncode sbsigntool efitools
  qemu-system-x86 ovmf
  qemu-system-arm qemu-efi-aarch64 qemu-user
  gcc g++ python3 uuid-dev nasm acpica-tools
)

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  # Not Debian: the packages cannot be named, but the commands can.
  need=(
    "clang:clang 14 or later" "ld.lld:lld" "lld-link:lld" "llvm-objcopy:llvm" "cmake:CMake 3.25 or later"
    "ninja:Ninja" "openssl:OpenSSL 3 (and its development files)" "osslsigncode:osslsigncode"
    "sbverify:sbsigntool" "sign-efi-sig-list:efitools" "python3:Python 3"
    "${QEMU:-qemu-system-x86_64}:QEMU for x86-64 (or set QEMU)"
    "${QEMU_AA64:-qemu-system-aarch64}:QEMU for AArch64 (or set QEMU_AA64)" "qemu-aarch64:QEMU user mode for AArch64"
    "gcc:GCC (EDK II's BaseTools and OVMF, make edk2)" "nasm:NASM (make edk2)" "iasl:ACPICA tools (make edk2)"
  )
  missing=()
  for entry in "${need[@]}"; do
    command -v "${entry%%:*}" >/dev/null || missing+=("  ${entry%%:*} (${entry#*:})")
  done
  for f in "${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}" "${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}"; do
    [ -f "$f" ] || missing+=("  $f (OVMF, 4 MiB build; or set OVMF_CODE and OVMF_VARS)")
  done
  for f in "${AAVMF_CODE:-/usr/share/AAVMF/AAVMF_CODE.fd}" "${AAVMF_VARS:-/usr/share/AAVMF/AAVMF_VARS.fd}"; do
    [ -f "$f" ] || missing+=("  $f (AAVMF, the AArch64 UEFI firmware for QEMU's virt machine; or set AAVMF_CODE and AAVMF_VARS)")
  done
  echo "setup: this is not a Debian system, so nothing is installed for you." >&2
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: missing commands and files:" >&2
    printf '%s\n' "${missing[@]}" >&2
  fi
  echo "setup: also needed: GoogleTest, Google Benchmark, mbedTLS, jsoncpp and libuuid development files." >&2
  if [ ! -f "$top/build/third_party/libtommath/.unpacked" ]; then
    echo "setup: LibTomMath is taken from Debian's source package (libtommath 1.2.0, bookworm) with apt;" >&2
    echo "  elsewhere, unpack that source with Debian's patches into build/third_party/libtommath and" >&2
    echo "  create build/third_party/libtommath/.unpacked." >&2
    exit 1
  fi
  [ ${#missing[@]} -eq 0 ] || exit 1
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages; run this, then make again:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

exec "$top/scripts/fetch-libtommath.sh"
