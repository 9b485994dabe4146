#!/usr/bin/env bash
# edk2/add-to-ovmf.sh on copies of the unpacked edk2 tree's two OVMF layouts (the package's own DSC
# and FDF, kept as .orig once our build has edited them): our modules go where they run on both, and
# every placement where the PEIM or the driver cannot run is refused with a message and a non-zero
# exit, leaving the files as they were.
#   edk2/placement-test.sh WORK-DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$1
src="$top/build/edk2/src"
bash "$top/scripts/fetch-edk2.sh" >/dev/null
failures=0

pass() { echo "ok   $*"; }
bad() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# A tree of the two pairs as Debian's package ships them.
fresh_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/OvmfPkg"
  for p in OvmfPkgX64 OvmfPkgIa32X64; do
    for e in dsc fdf; do
      f="$src/OvmfPkg/$p.$e"
      [ -f "$f.orig" ] && f="$f.orig"
      cp "$f" "$work/tree/OvmfPkg/$p.$e"
    done
  done
}

# The DSC section holding a module line.
section_of() { awk -v inf="$2" '{ sub(/\r$/, "") } /^\[/ { s = $0 } $1 == inf { print s; exit }' "$1"; }

# Expects a refusal: non-zero exit, a message naming WORDS, DSC and FDF of the tree unchanged.
expect_refused() {
  local what=$1 words=$2 dsc=$3 fdf=$4
  shift 4
  local before after status=0
  before=$(cat "$dsc" "$fdf" | sha256sum)
  bash "$top/edk2/add-to-ovmf.sh" "$@" >"$work/out" 2>"$work/err" || status=$?
  after=$(cat "$dsc" "$fdf" | sha256sum)
  if [ $status -eq 0 ]; then
    bad "$what: accepted"
  elif ! grep -q -- "$words" "$work/err"; then
    bad "$what: refused, but the message lacks '$words': $(cat "$work/err")"
  elif [ "$before" != "$after" ]; then
    bad "$what: refused, but the files changed"
  else
    pass "$what: refused: $(cat "$work/err")"
  fi
}

fresh_tree
t="$work/tree/OvmfPkg"
for p in OvmfPkgX64 OvmfPkgIa32X64; do
  if bash "$top/edk2/add-to-ovmf.sh" "$work/tree" "$p" >"$work/out" 2>&1; then
    pass "$p: $(head -1 "$work/out")"
  else
    bad "$p: refused: $(cat "$work/out")"
  fi
done
[ "$(section_of "$t/OvmfPkgX64.dsc" CryptoServicePkg/TrustAnchorPei.inf)" = "[Components]" ] &&
  [ "$(section_of "$t/OvmfPkgIa32X64.dsc" CryptoServicePkg/TrustAnchorPei.inf)" = "[Components.IA32]" ] &&
  [ "$(section_of "$t/OvmfPkgIa32X64.dsc" CryptoServicePkg/CryptoService.inf)" = "[Components.X64]" ] ||
  bad "the DSC sections of the added lines"
awk '{ sub(/\r$/, "") } /^\[FV\./ { fv = $0 } $2 == "CryptoServicePkg/TrustAnchorPei.inf" { print fv }' "$t/OvmfPkgIa32X64.fdf" |
  grep -qx '\[FV.PEIFV\]' || bad "the PEIM is not in FV.PEIFV of OvmfPkgIa32X64.fdf"
# A second run changes nothing.
cp "$t/OvmfPkgIa32X64.dsc" "$work/good.dsc"
cp "$t/OvmfPkgIa32X64.fdf" "$work/good.fdf"
bash "$top/edk2/add-to-ovmf.sh" "$work/tree" OvmfPkgIa32X64 >/dev/null
cmp -s "$t/OvmfPkgIa32X64.dsc" "$work/good.dsc" && cmp -s "$t/OvmfPkgIa32X64.fdf" "$work/good.fdf" &&
  pass "a second run leaves the files as they are" || bad "a second run changed the files"

# The script told to put the PEIM among the X64 DXE modules of the IA32/X64 layout.
fresh_tree
expect_refused "OvmfPkgIa32X64, the PEIM placed in [Components.X64]" "never run" \
  "$t/OvmfPkgIa32X64.dsc" "$t/OvmfPkgIa32X64.fdf" \
  "$work/tree" OvmfPkgIa32X64 --peim-after "  MdeModulePkg/Core/RuntimeDxe/RuntimeDxe.inf"

# Placements made by hand, checked as they stand.
# The PEIM line moved to the end of the DSC, where a single-architecture guide would put it.
awk '{ line = $0; sub(/\r$/, "", line) } line == "  CryptoServicePkg/TrustAnchorPei.inf" { next } { print } END { printf "  CryptoServicePkg/TrustAnchorPei.inf\r\n" }' \
  "$work/good.dsc" > "$work/end.dsc"
expect_refused "OvmfPkgIa32X64, the PEIM at the end of the DSC" "never run" "$work/end.dsc" "$work/good.fdf" \
  --check "$work/end.dsc" "$work/good.fdf"
# The driver among the IA32 PEIMs.
awk '{ line = $0; sub(/\r$/, "", line) } line == "  CryptoServicePkg/CryptoService.inf" { next } { print } line == "  CryptoServicePkg/TrustAnchorPei.inf" { printf "  CryptoServicePkg/CryptoService.inf\r\n" }' \
  "$work/good.dsc" > "$work/driver.dsc"
expect_refused "OvmfPkgIa32X64, the driver in [Components.IA32]" "X64 alone" "$work/driver.dsc" "$work/good.fdf" \
  --check "$work/driver.dsc" "$work/good.fdf"
# The PEIM's FDF line in the DXE volume.
awk '{ line = $0; sub(/\r$/, "", line) } line == "INF  CryptoServicePkg/TrustAnchorPei.inf" { next } { print } line == "INF  CryptoServicePkg/CryptoService.inf" { printf "INF  CryptoServicePkg/TrustAnchorPei.inf\r\n" }' \
  "$work/good.fdf" > "$work/dxefv.fdf"
expect_refused "OvmfPkgIa32X64, the PEIM in FV.DXEFV" "FV.PEIFV" "$work/good.dsc" "$work/dxefv.fdf" \
  --check "$work/good.dsc" "$work/dxefv.fdf"

# The package folder: our INFs and images as build-edk2.sh places them, then broken copies.
package() {
  rm -rf "$work/pkg"
  mkdir -p "$work/pkg/IA32" "$work/pkg/X64"
  cp "$top"/edk2/*.inf "$top"/edk2/*.depex "$work/pkg/"
  cp "$top/build/bin/CryptoService.efi" "$work/pkg/"
  cp "$top/build/bin/TrustAnchorPeiIa32.efi" "$work/pkg/IA32/TrustAnchorPei.efi"
  cp "$top/build/bin/TrustAnchorPei.efi" "$work/pkg/X64/TrustAnchorPei.efi"
}
package
if bash "$top/edk2/add-to-ovmf.sh" --check "$work/good.dsc" "$work/good.fdf" "$work/pkg" >"$work/out" 2>&1; then
  pass "OvmfPkgIa32X64 with the package: $(cat "$work/out")"
else
  bad "OvmfPkgIa32X64 with the package refused: $(cat "$work/out")"
fi
cp "$top/build/bin/TrustAnchorPei.efi" "$work/pkg/IA32/TrustAnchorPei.efi"
expect_refused "the X64 image in the IA32 binaries" "built for X64, but TrustAnchorPei.inf lists it for IA32" "$work/good.dsc" "$work/good.fdf" \
  --check "$work/good.dsc" "$work/good.fdf" "$work/pkg"
package
# An INF with X64 binaries alone, as a single-architecture package would carry.
awk '/^\[Binaries.IA32\]/ { skip = 1; next } /^\[/ { skip = 0 } !skip' "$top/edk2/TrustAnchorPei.inf" > "$work/pkg/TrustAnchorPei.inf"
expect_refused "an INF without IA32 binaries" "none for the IA32 PEI" "$work/good.dsc" "$work/good.fdf" \
  --check "$work/good.dsc" "$work/good.fdf" "$work/pkg"

[ $failures -eq 0 ] || { echo "$failures placement check(s) failed"; exit 1; }
echo "placement checks passed"
