#!/usr/bin/env bash
# Adds our two modules to the unpacked tree's OvmfPkg/OvmfPkgX64.dsc and .fdf: the DSC fragment at
# the end of its [Components], the PEIM into FV.PEIFV after PlatformPei (which installs permanent
# memory), the driver into FV.DXEFV after RuntimeDxe, and the binary rules at the end of the FDF.
# The files use CRLF line endings, and so do the lines added. Each run starts again from the
# package's own copy (kept beside each file as .orig), so changed fragments replace the old lines.
#   edk2/add-to-ovmf.sh EDK2-TREE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$1
dsc="$tree/OvmfPkg/OvmfPkgX64.dsc"
fdf="$tree/OvmfPkg/OvmfPkgX64.fdf"
marker="# CryptoService modules"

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

for f in "$dsc" "$fdf"; do
  [ -f "$f" ] || { echo "add-to-ovmf: $f not found" >&2; exit 1; }
  [ -f "$f.orig" ] || cp "$f" "$f.orig"
  tmp=$(mktemp -d)
  out="$tmp/$(basename "$f")"
  cp "$f.orig" "$out"
  if [ "$f" = "$dsc" ]; then
    crlf "$here/CryptoService.dsc.inc" > "$tmp/components"
    insert "$out" "" "$tmp/components"
  else
    crlf "$here/CryptoService.peifv.fdf.inc" > "$tmp/peifv"
    crlf "$here/CryptoService.dxefv.fdf.inc" > "$tmp/dxefv"
    crlf "$here/CryptoService.rules.fdf.inc" > "$tmp/rules"
    grep -q "^INF  OvmfPkg/PlatformPei/PlatformPei.inf"$'\r'"\?$" "$out" &&
      grep -q "^INF  MdeModulePkg/Core/RuntimeDxe/RuntimeDxe.inf"$'\r'"\?$" "$out" ||
      { echo "add-to-ovmf: $f lacks the PlatformPei or RuntimeDxe line" >&2; exit 1; }
    insert "$out" "INF  OvmfPkg/PlatformPei/PlatformPei.inf" "$tmp/peifv"
    insert "$out" "INF  MdeModulePkg/Core/RuntimeDxe/RuntimeDxe.inf" "$tmp/dxefv"
    insert "$out" "" "$tmp/rules"
  fi
  # Unchanged lines keep the file's time stamp, so the build's incremental run stays short.
  if cmp -s "$out" "$f"; then
    echo "add-to-ovmf: $(basename "$f") already holds our modules"
  else
    mv "$out" "$f"
    echo "add-to-ovmf: our modules added to $(basename "$f")"
  fi
  rm -rf "$tmp"
done
