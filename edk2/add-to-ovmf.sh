#!/usr/bin/env bash
# The platform guide of README.md ("Adding the driver to your platform") run as a script, on an
# unpacked edk2 tree's OvmfPkg/PLATFORM.dsc and .fdf (OvmfPkgX64: PEI and DXE X64; OvmfPkgIa32X64:
# PEI IA32, DXE X64):
#   1. the DSC: the PEIM after PlatformPei (in the components section that builds the PEI core, so it
#      is built for the PEI core's architecture), the driver at the end (an X64 section on both);
#   2. the FDF: the PEIM into FV.PEIFV after PlatformPei (which installs permanent memory), the driver
#      into FV.DXEFV after RuntimeDxe, the binary rules at the end;
#   3. the placement check below, before anything is written.
# The files use CRLF line endings, and so do the lines added. Each run starts again from the
# package's own copy (kept beside each file as .orig), so changed fragments replace the old lines.
#
#   edk2/add-to-ovmf.sh EDK2-TREE [PLATFORM] [--peim-after LINE]
#   edk2/add-to-ovmf.sh --check DSC FDF [PACKAGE-DIR]
#
# --peim-after names the DSC line the PEIM goes after (default "  OvmfPkg/PlatformPei/PlatformPei.inf").
# --check checks a platform's DSC and FDF as they are, for a platform that added the lines by hand:
# the PEIM must be in a DSC components section of the PEI core's architecture and in the FDF volume
# that holds the PEI core, TrustAnchorPei.inf must carry binaries for that architecture, the driver
# must be in an X64 section and in the DXE core's volume; with PACKAGE-DIR (the folder holding the
# INFs), the PE32 images the INFs name there must be of the architecture their section names. A
# platform that breaks a rule builds without a word and then runs without the module, so each one
# fails here, loudly, with a non-zero exit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
marker="# CryptoService modules"
peim_inf=CryptoServicePkg/TrustAnchorPei.inf
driver_inf=CryptoServicePkg/CryptoService.inf

fail() {
  echo "add-to-ovmf: $*" >&2
  exit 1
}

# The architectures of the DSC components sections that list module INF (one per line). A plain
# [Components] section builds for every SUPPORTED_ARCHITECTURES entry.
dsc_arches() {
  awk -v inf="$2" '
    { sub(/\r$/, "") }
    /^[ \t]*SUPPORTED_ARCHITECTURES[ \t]*=/ { v = $0; sub(/^[^=]*=[ \t]*/, "", v); gsub(/[ \t]/, "", v); supported = v }
    /^[ \t]*\[/ {
      in_components = 0; arches = ""
      v = $0; sub(/^[ \t]*\[/, "", v); sub(/\].*/, "", v); gsub(/[ \t]/, "", v)
      n = split(v, parts, ",")
      for (i = 1; i <= n; i++) {
        split(parts[i], name, ".")
        if (tolower(name[1]) != "components") continue
        in_components = 1
        if (name[2] == "" || tolower(name[2]) == "common") { m = split(supported, s, "|"); for (j = 1; j <= m; j++) arches = arches " " s[j] }
        else arches = arches " " toupper(name[2])
      }
      next
    }
    in_components && $1 == inf { m = split(arches, a, " "); for (j = 1; j <= m; j++) print a[j] }
  ' "$1" | sort -u
}

# The FDF volumes ([FV.NAME]) whose INF statements name module INF.
fdf_volumes() {
  awk -v inf="$2" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { fv = ""; v = $0; sub(/^[ \t]*\[/, "", v); sub(/\].*/, "", v); if (toupper(v) ~ /^FV\./) fv = substr(v, 4); next }
    fv != "" && toupper($1) == "INF" && $NF == inf { print fv }
  ' "$1" | sort -u
}

# The architectures an INF carries binaries for ([Binaries.ARCH] sections; "common" for [Binaries]).
inf_binary_arches() {
  sed -n 's/\r$//; s/^[ \t]*\[[ \t]*Binaries\.\([A-Za-z0-9]*\)[ \t]*\].*/\1/Ip; s/^[ \t]*\[[ \t]*Binaries[ \t]*\].*/common/Ip' "$1" |
    tr '[:lower:]' '[:upper:]' | sort -u
}

# The PE32 images an INF names, as "ARCH PATH" lines.
inf_images() {
  awk '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { arch = ""; v = toupper($0); if (v ~ /^[ \t]*\[[ \t]*BINARIES/) { arch = "COMMON"; if (match(v, /BINARIES\.[A-Z0-9]+/)) arch = substr(v, RSTART + 9, RLENGTH - 9) } next }
    arch != "" { v = $1; if (split(v, f, "|") >= 2 && toupper(f[1]) == "PE32") print arch, f[2] }
  ' "$1"
}

# The machine of a PE image: IA32 (0x014C), X64 (0x8664) or the number.
pe_machine() {
  local lfanew machine
  lfanew=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j"$lfanew" -N4 "$1" | tr -d ' ')" = 'PE\0\0' ] || { echo "not-PE"; return; }
  machine=$(od -An -tx2 -j$((lfanew + 4)) -N2 "$1" | tr -d ' ')
  case $machine in 014c) echo IA32 ;; 8664) echo X64 ;; *) echo "0x$machine" ;; esac
}

one_line() { tr '\n' ' ' | sed 's/ *$//'; }

# The placement rules, on DSC and FDF as given.
check() {
  local dsc=$1 fdf=$2 package=${3:-} name pei_arch peim_arches driver_arches pei_fv dxe_fv inf binaries
  name=$(basename "$dsc")
  pei_arch=$(dsc_arches "$dsc" MdeModulePkg/Core/Pei/PeiMain.inf | one_line)
  [ -n "$pei_arch" ] && [ "${pei_arch// /}" = "$pei_arch" ] ||
    fail "$name: cannot tell the PEI architecture (the sections listing MdeModulePkg/Core/Pei/PeiMain.inf build it for '${pei_arch:-nothing}')"
  peim_arches=$(dsc_arches "$dsc" "$peim_inf" | one_line)
  [ -n "$peim_arches" ] || fail "$name: $peim_inf is in no [Components] section"
  [ "$peim_arches" = "$pei_arch" ] ||
    fail "$name builds the PEI core for $pei_arch, but $peim_inf is in a section built for $peim_arches: that PEIM would sit in the $pei_arch PEI volume and never run. List it in [Components.$pei_arch], beside the platform's other PEIMs."
  driver_arches=$(dsc_arches "$dsc" "$driver_inf" | one_line)
  [ "$driver_arches" = X64 ] ||
    fail "$name: $driver_inf must be in a section built for X64 alone (the driver is X64), not '${driver_arches:-none}'"

  pei_fv=$(fdf_volumes "$fdf" MdeModulePkg/Core/Pei/PeiMain.inf | one_line)
  dxe_fv=$(fdf_volumes "$fdf" MdeModulePkg/Core/Dxe/DxeMain.inf | one_line)
  [ -n "$pei_fv" ] && [ -n "$dxe_fv" ] || fail "$(basename "$fdf"): no volume holds the PEI core and the DXE core"
  [ "$(fdf_volumes "$fdf" "$peim_inf" | one_line)" = "$pei_fv" ] ||
    fail "$(basename "$fdf"): $peim_inf must be in FV.$pei_fv alone, the volume of the $pei_arch PEI core"
  [ "$(fdf_volumes "$fdf" "$driver_inf" | one_line)" = "$dxe_fv" ] ||
    fail "$(basename "$fdf"): $driver_inf must be in FV.$dxe_fv alone, the volume of the DXE core"

  inf=${package:+$package/TrustAnchorPei.inf}
  [ -n "$inf" ] || inf="$here/TrustAnchorPei.inf"
  binaries=$(inf_binary_arches "$inf" | one_line)
  grep -qw -e "$pei_arch" -e COMMON <<< "$binaries" ||
    fail "$inf carries binaries for ${binaries:-nothing}, none for the $pei_arch PEI of $name"
  if [ -n "$package" ]; then
    local arch image got
    for inf in "$package/TrustAnchorPei.inf" "$package/CryptoService.inf"; do
      while read -r arch image; do
        # Binaries for an architecture this platform does not build (the driver's AArch64 image) need not be there.
        [ "$arch" = COMMON ] || [ "$arch" = X64 ] || [ "$arch" = "$pei_arch" ] || continue
        [ -f "$package/$image" ] || fail "$inf names $image, which is not in $package"
        got=$(pe_machine "$package/$image")
        [ "$arch" = COMMON ] || [ "$got" = "$arch" ] ||
          fail "$package/$image is built for $got, but $(basename "$inf") lists it for $arch"
      done < <(inf_images "$inf")
    done
  fi
  echo "add-to-ovmf: $name: the PEIM builds for the $pei_arch PEI core in FV.$pei_fv, the driver for X64 in FV.$dxe_fv"
}

if [ "${1:-}" = --check ]; then
  [ $# -ge 3 ] || fail "usage: add-to-ovmf.sh --check DSC FDF [PACKAGE-DIR]"
  check "$2" "$3" "${4:-}"
  exit 0
fi

[ $# -ge 1 ] || fail "usage: add-to-ovmf.sh EDK2-TREE [PLATFORM] [--peim-after LINE]"
tree=$1
shift
platform=OvmfPkgX64
peim_after="  OvmfPkg/PlatformPei/PlatformPei.inf"
while [ $# -gt 0 ]; do
  case "$1" in
    --peim-after) peim_after=$2; shift 2 ;;
    -*) fail "unknown option '$1'" ;;
    *) platform=$1; shift ;;
  esac
done
dsc="$tree/OvmfPkg/$platform.dsc"
fdf="$tree/OvmfPkg/$platform.fdf"

crlf() { sed 's/\r*$/\r/' "$1"; }

# Inserts FRAGMENT after the first line equal to ANCHOR (ignoring its CR), or at the end.
insert() {
  local file=$1 anchor=$2 fragment=$3
  awk -v anchor="$anchor" -v fragment="$fragment" -v marker="$marker" '
    function emit(  line) {
      printf "%s (%s)\r\n", marker, "edk2/add-to-ovmf.sh"
      while ((getline line < fragment) > 0) print line
      close(fragment)
      done = 1
    }
    { print; line = $0; sub(/\r$/, "", line) }
    !done && anchor != "" && line == anchor { emit() }
    END { if (!done) emit() }
  ' "$file" > "$file.new"
  mv "$file.new" "$file"
}

# Every anchor line must be there: a fragment appended at the end instead would land elsewhere.
has_line() { awk -v want="$2" '{ sub(/\r$/, "") } $0 == want { found = 1; exit } END { exit !found }' "$1"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "$dsc" "$fdf"; do
  [ -f "$f" ] || fail "$f not found"
  [ -f "$f.orig" ] || cp "$f" "$f.orig"
  cp "$f.orig" "$tmp/$(basename "$f")"
done
out_dsc="$tmp/$(basename "$dsc")"
out_fdf="$tmp/$(basename "$fdf")"

has_line "$out_dsc" "$peim_after" || fail "$(basename "$dsc") lacks the line '$peim_after'"
crlf "$here/CryptoService.pei.dsc.inc" > "$tmp/pei-components"
crlf "$here/CryptoService.dxe.dsc.inc" > "$tmp/dxe-components"
insert "$out_dsc" "$peim_after" "$tmp/pei-components"
insert "$out_dsc" "" "$tmp/dxe-components"

crlf "$here/CryptoService.peifv.fdf.inc" > "$tmp/peifv"
crlf "$here/CryptoService.dxefv.fdf.inc" > "$tmp/dxefv"
crlf "$here/CryptoService.rules.fdf.inc" > "$tmp/rules"
for line in "INF  OvmfPkg/PlatformPei/PlatformPei.inf" "INF  MdeModulePkg/Core/RuntimeDxe/RuntimeDxe.inf"; do
  has_line "$out_fdf" "$line" || fail "$(basename "$fdf") lacks the line '$line'"
done
insert "$out_fdf" "INF  OvmfPkg/PlatformPei/PlatformPei.inf" "$tmp/peifv"
insert "$out_fdf" "INF  MdeModulePkg/Core/RuntimeDxe/RuntimeDxe.inf" "$tmp/dxefv"
insert "$out_fdf" "" "$tmp/rules"

check "$out_dsc" "$out_fdf"

# Unchanged lines keep the file's time stamp, so the build's incremental run stays short.
for f in "$dsc" "$fdf"; do
  out="$tmp/$(basename "$f")"
  if cmp -s "$out" "$f"; then
    echo "add-to-ovmf: $(basename "$f") already holds our modules"
  else
    mv "$out" "$f"
    echo "add-to-ovmf: our modules added to $(basename "$f")"
  fi
done
