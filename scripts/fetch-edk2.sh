#!/usr/bin/env bash
# Fetches Debian's edk2 source package with apt and unpacks it, Debian patches applied, into
# build/edk2/src. The same private apt configuration as fetch-libtommath.sh: one deb-src entry and
# the system's Debian keyring, so apt checks every file against the signed index and the system's
# own sources stay untouched. Nothing of it is committed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dest="$top/build/edk2"
stamp="$dest/src/.unpacked"

if [ -f "$stamp" ]; then
  exit 0
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "fetch-edk2: $keyring not found" >&2; exit 1; }

work="$dest/apt"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
cat > "$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)

echo "fetch-edk2: downloading Debian's edk2 source package"
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only edk2)

dsc=$(ls "$work"/src/edk2_*.dsc)
rm -rf "$dest/src"
# dpkg-source checks the sizes and hashes listed in the .dsc and applies debian/patches/series.
if ! dpkg-source --no-copy -x "$dsc" "$dest/src" >"$work/dpkg-source.log" 2>&1; then
  cat "$work/dpkg-source.log" >&2
  exit 1
fi
cp "$dsc" "$dest/src/"
touch "$stamp"
echo "fetch-edk2: $(basename "$dsc" .dsc) unpacked into build/edk2/src"
