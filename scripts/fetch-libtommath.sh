#!/usr/bin/env bash
# Fetches Debian's libtommath source package with apt and unpacks it, Debian patches applied,
# into build/third_party/libtommath. A private apt configuration holds the deb-src entry, so the
# system's own sources stay untouched, while apt still checks every file against the signed index
# with the system's Debian keyring.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
dest="$top/build/third_party"
stamp="$dest/libtommath/.unpacked"

if [ -f "$stamp" ]; then
  exit 0
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "fetch-libtommath: $keyring not found" >&2; exit 1; }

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

echo "fetch-libtommath: downloading Debian's libtommath source package"
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only libtommath)

dsc=$(ls "$work"/src/libtommath_*.dsc)
rm -rf "$dest/libtommath"
# dpkg-source checks the sizes and hashes listed in the .dsc and applies debian/patches/series.
if ! dpkg-source --no-copy -x "$dsc" "$dest/libtommath" >"$work/dpkg-source.log" 2>&1; then
  cat "$work/dpkg-source.log" >&2
  exit 1
fi
cp "$dsc" "$dest/libtommath/"
touch "$stamp"
echo "fetch-libtommath: $(basename "$dsc" .dsc) unpacked into build/third_party/libtommath"
