#!/usr/bin/env bash
# Builds OVMF from Debian's edk2 source package with our trust-anchor PEIM and the driver in its
# flash, in both layouts: OvmfPkgX64 (PEI and DXE X64) and OvmfPkgIa32X64 (PEI IA32, DXE X64, the
# layout of Debian's own 4 MiB OVMF and of most Intel platforms). Fetches and unpacks the package
# (scripts/fetch-edk2.sh), builds BaseTools, adds our modules to each DSC and FDF
# (edk2/add-to-ovmf.sh, which refuses a placement where a module cannot run), places the binary
# modules' files where the INFs name them, checks them against the INFs' architectures, and runs the
# build with the flags of the package's 4 MiB OVMF, RELEASE. Leaves OVMF_CODE.fd and OVMF_VARS.fd in
# build/edk2/src/Build/OvmfX64/RELEASE_GCC5/FV and build/edk2/src/Build/Ovmf3264/RELEASE_GCC5/FV.
# A lock serialises concurrent callers; a stamp of the inputs per platform makes an unchanged
# rebuild a no-op, and a change to our images alone regenerates only the flash images (the build's
# fds target). JOBS in the environment caps the build's threads.
#   scripts/build-edk2.sh [PLATFORM...]     (default: OvmfPkgX64 OvmfPkgIa32X64)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
edk="$top/build/edk2"
src="$edk/src"
pkg="$edk/packages/CryptoServicePkg"
mkdir -p "$edk"
exec 9>"$edk/.lock"
flock 9

platforms=("$@")
[ ${#platforms[@]} -gt 0 ] || platforms=(OvmfPkgX64 OvmfPkgIa32X64)
for p in "${platforms[@]}"; do
  case $p in OvmfPkgX64 | OvmfPkgIa32X64) ;; *) echo "build-edk2: unknown platform $p" >&2; exit 2 ;; esac
done

for f in CryptoService.efi TrustAnchorPei.efi TrustAnchorPeiIa32.efi TrustAnchorPei.anchor.bin; do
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
  make -C "$src/BaseTools" -j "${JOBS:-$(nproc)}" >"$edk/basetools.log" 2>&1 || { tail -40 "$edk/basetools.log" >&2; exit 1; }
  touch "$src/BaseTools/.built"
  echo "build-edk2: BaseTools built in $(seconds "$t") s"
fi

# The binary modules: our INFs and depex files beside the images they name, one image per PEI
# architecture. Unchanged files keep their time stamps.
place() {
  mkdir -p "$(dirname "$2")"
  cmp -s "$1" "$2" || cp -p "$1" "$2"
}
mkdir -p "$pkg"
rm -f "$pkg/TrustAnchorPei.efi" "$edk/.platform-stamp" "$edk/.images-stamp"  # the single-platform layout of earlier builds
for f in CryptoService.inf TrustAnchorPei.inf CryptoService.depex TrustAnchorPei.depex; do
  place "$top/edk2/$f" "$pkg/$f"
done
place "$top/build/bin/CryptoService.efi" "$pkg/CryptoService.efi"
place "$top/build/bin/TrustAnchorPei.efi" "$pkg/X64/TrustAnchorPei.efi"
place "$top/build/bin/TrustAnchorPeiIa32.efi" "$pkg/IA32/TrustAnchorPei.efi"
place "$top/build/bin/TrustAnchorPei.anchor.bin" "$pkg/TrustAnchorPei.anchor.bin"

flags=(-DNETWORK_HTTP_BOOT_ENABLE=TRUE -DNETWORK_IP6_ENABLE=TRUE -DNETWORK_TLS_ENABLE -DSECURE_BOOT_ENABLE=TRUE
       -DTPM2_ENABLE=TRUE -DFD_SIZE_4MB)
for p in "${platforms[@]}"; do
  case $p in
    OvmfPkgX64) arches=(-a X64); out="$src/Build/OvmfX64/RELEASE_GCC5" ;;
    OvmfPkgIa32X64) arches=(-a IA32 -a X64); out="$src/Build/Ovmf3264/RELEASE_GCC5" ;;
  esac
  bash "$top/edk2/add-to-ovmf.sh" "$src" "$p"
  bash "$top/edk2/add-to-ovmf.sh" --check "$src/OvmfPkg/$p.dsc" "$src/OvmfPkg/$p.fdf" "$pkg" >/dev/null

  # What the platform build reads (our fragments, INFs and depex files, the flags) and what only goes
  # into the flash images (our binaries).
  platform=$(cat "$top"/edk2/*.inf "$top"/edk2/*.inc "$top"/edk2/*.depex "$top/edk2/add-to-ovmf.sh" \
    <(echo "$p ${arches[*]} ${flags[*]}") | sha256sum)
  images=$(cat "$pkg"/*.efi "$pkg"/*/*.efi "$pkg"/*.bin | sha256sum)
  stamp="$edk/.stamp-$p"
  if [ -f "$out/FV/OVMF_CODE.fd" ] && [ "$(sed -n 1p "$stamp" 2>/dev/null)" = "$platform" ] &&
     [ "$(sed -n 2p "$stamp" 2>/dev/null)" = "$images" ]; then
    echo "build-edk2: $p is up to date"
    continue
  fi
  target=()
  [ "$(sed -n 1p "$stamp" 2>/dev/null)" = "$platform" ] && [ -f "$out/FV/OVMF_CODE.fd" ] && target=(fds)

  t=$(date +%s%N)
  (
    cd "$src"
    export WORKSPACE="$src" PACKAGES_PATH="$src:$edk/packages" EDK_TOOLS_PATH="$src/BaseTools"
    # edksetup.sh reads the caller's arguments.
    set --
    set +u
    . ./edksetup.sh >/dev/null
    build "${arches[@]}" -t GCC5 -p "OvmfPkg/$p.dsc" -b RELEASE -n "${JOBS:-$(nproc)}" \
      "${flags[@]}" "${target[@]}"
  ) >"$edk/build-$p.log" 2>&1 || { tail -40 "$edk/build-$p.log" >&2; exit 1; }
  printf '%s\n%s\n' "$platform" "$images" > "$stamp"
  echo "build-edk2: $p built (${target[*]:-all}) in $(seconds "$t") s: $(stat -c %s "$out/FV/OVMF_CODE.fd") octets of code, $(stat -c %s "$out/FV/OVMF_VARS.fd") of variables"
done
