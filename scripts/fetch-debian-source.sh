#!/usr/bin/env bash
# fetch-debian-source.sh PACKAGE DEST WORK: fetches Debian's source package PACKAGE with apt and
# unpacks it, Debian patches applied, into DEST (a folder of its own; DEST/.unpacked marks it done).
# A private apt configuration in WORK holds the deb-src entry, so the system's own sources stay
# untouched, while apt still checks every file against the signed index with the system's Debian
# keyring. The package lists it downloads are kept in build/third_party/apt-index for the next
# package, so that apt-get update there fetches only what changed. Nothing of it is committed.
set -euo pipefail

package=$1
dest=$2
work=$3
stamp="$dest/.unpacked"
name="fetch-$package"

if [ -f "$stamp" ]; then
  exit 0
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "$name: $keyring not found" >&2; exit 1; }

top=$(cd "$(dirname "$0")/.." && pwd)
index="$top/build/third_party/apt-index"
rm -rf "$work"
mkdir -p "$index/lists/partial" "$work/cache/archives/partial" "$work/src"
cat > "$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$index/lists"
  -o "Dir::Cache=$work/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)

echo "$name: downloading Debian's $package source package"
# apt's own lock is off, so this one keeps two fetches from writing the shared lists at once; it is
# outside the lists folder, where apt-get update would delete it.
exec 9>"$index/lock"
flock 9
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$package")
exec 9>&-

dsc=$(ls "$work"/src/"${package}"_*.dsc)
rm -rf "$dest"
# dpkg-source checks the sizes and hashes listed in the .dsc and applies debian/patches/series.
if ! dpkg-source --no-copy -x "$dsc" "$dest" >"$work/dpkg-source.log" 2>&1; then
  cat "$work/dpkg-source.log" >&2
  exit 1
fi
cp "$dsc" "$dest/"
touch "$stamp"
echo "$name: $(basename "$dsc" .dsc) unpacked into ${dest#"$(pwd)/"}"
