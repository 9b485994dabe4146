#!/usr/bin/env bash
# Builds OVMF from Debian's edk2 source package with our trust-anchor PEIM and the driver in its
# flash: fetches and unpacks the package (scripts/fetch-edk2.sh), builds BaseTools, adds our modules
# to OvmfPkg/OvmfPkgX64.dsc and .fdf (edk2/add-to-ovmf.sh), places the binary modules' files where
# the INFs name them, and runs the build with the flags of the package's 4 MiB OVMF, RELEASE.
# Leaves OVMF_CODE.fd and OVMF_VARS.fd in build/edk2/src/Build/OvmfX64/RELEASE_GCC5/FV. A lock
# serialises concurrent callers; a stamp of the inputs makes an unchanged rebuild a no-op, and a
# change to our images alone regenerates only the flash images (the build's fds target).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
edk="$top/build/edk2"
src="$edk/src"
pkg="$edk/packages/CryptoServicePkg"
out="$src/Build/OvmfX64/RELEASE_GCC5"
mkdir -p "$edk"
exec 9>"$edk/.lock"
flock 9

for f in CryptoService.efi TrustAnchorPei.efi TrustAnchorPei.anchor.bin; do
  [ -f "$top/build/bin/$f" ] || { echo "build-edk2: build/bin/$f is missing (run make firmware)" >&2; exit 2; }
done

seconds() { awk -v ns=$(( $(date +%s%N) - $1 )) 'BEGIN { printf "%.1f", ns / 1e9 }'; }

t=$(date +%s%N)
bash "$top/scripts/fetch-edk2.sh"
echo "build-edk2: source package ready in $(seconds "$t") s"

# Debian's python3, whatever python3 comes first on PATH.
export PYTHON_COMMAND=/usr/bin/python3
if [ ! -f "$src/BaseTools/.built" ]; then
  t=$(date +%s%N)
  make -C "$src/BaseTools" -j "$(nproc)" >"$edk/basetools.log" 2>&1 || { tail -40 "$edk/basetools.log" >&2; exit 1; }
  touch "$src/BaseTools/.built"
  echo "build-edk2: BaseTools built in $(seconds "$t") s"
fi

bash "$top/edk2/add-to-ovmf.sh" "$src"

# The binary modules: our INFs beside the images they name.
mkdir -p "$pkg"
cp -p "$top"/edk2/*.inf "$pkg/"
cp -p "$top/build/bin/CryptoService.efi" "$top/build/bin/TrustAnchorPei.efi" "$top/build/bin/TrustAnchorPei.anchor.bin" "$pkg/"
# Dependency expressions: PUSH (02) a GUID in its in-memory byte order, END (08).
# EFI_RUNTIME_ARCH_PROTOCOL_GUID B7DFB4E1-052F-449F-87BE-9818FC91B733
printf '%b' '\x02\xe1\xb4\xdf\xb7\x2f\x05\x9f\x44\x87\xbe\x98\x18\xfc\x91\xb7\x33\x08' > "$pkg/CryptoService.depex.new"
# EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID F894643D-C449-42D1-8EA8-85BDD8C65BDE
printf '%b' '\x02\x3d\x64\x94\xf8\x49\xc4\xd1\x42\x8e\xa8\x85\xbd\xd8\xc6\x5b\xde\x08' > "$pkg/TrustAnchorPei.depex.new"
for d in CryptoService TrustAnchorPei; do
  if cmp -s "$pkg/$d.depex.new" "$pkg/$d.depex"; then rm "$pkg/$d.depex.new"; else mv "$pkg/$d.depex.new" "$pkg/$d.depex"; fi
done

flags=(-DNETWORK_HTTP_BOOT_ENABLE=TRUE -DNETWORK_IP6_ENABLE=TRUE -DNETWORK_TLS_ENABLE -DSECURE_BOOT_ENABLE=TRUE
       -DTPM2_ENABLE=TRUE -DFD_SIZE_4MB)
# What the platform build reads (our fragments and INFs, the flags) and what only goes into the flash
# images (our binaries).
platform=$(cat "$top"/edk2/*.inf "$top"/edk2/*.inc "$top/edk2/add-to-ovmf.sh" "$pkg"/*.depex <(echo "${flags[*]}") | sha256sum)
images=$(cat "$pkg"/*.efi "$pkg"/*.bin | sha256sum)
if [ -f "$out/FV/OVMF_CODE.fd" ] && [ "$(cat "$edk/.platform-stamp" 2>/dev/null)" = "$platform" ] &&
   [ "$(cat "$edk/.images-stamp" 2>/dev/null)" = "$images" ]; then
  echo "build-edk2: OVMF is up to date"
  exit 0
fi
target=()
[ "$(cat "$edk/.platform-stamp" 2>/dev/null)" = "$platform" ] && [ -f "$out/FV/OVMF_CODE.fd" ] && target=(fds)

t=$(date +%s%N)
(
  cd "$src"
  export WORKSPACE="$src" PACKAGES_PATH="$src:$edk/packages" EDK_TOOLS_PATH="$src/BaseTools"
  # edksetup.sh reads the caller's arguments.
  set --
  set +u
  . ./edksetup.sh >/dev/null
  build -a X64 -t GCC5 -p OvmfPkg/OvmfPkgX64.dsc -b RELEASE -n "$(nproc)" \
    "${flags[@]}" "${target[@]}"
) >"$edk/build.log" 2>&1 || { tail -40 "$edk/build.log" >&2; exit 1; }
echo "$platform" > "$edk/.platform-stamp"
echo "$images" > "$edk/.images-stamp"
echo "build-edk2: OVMF built (${target[*]:-all}) in $(seconds "$t") s: $(stat -c %s "$out/FV/OVMF_CODE.fd") octets of code, $(stat -c %s "$out/FV/OVMF_VARS.fd") of variables"
