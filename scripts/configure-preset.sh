#!/usr/bin/env bash
# Configures one CMake preset (configure-preset.sh PRESET). A build tree configured for another
# checkout (the tree was copied or moved) cannot be reused, since CMake records absolute paths: it is
# removed and configured afresh instead of failing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=$1
tree="$top/build/$preset"
cache="$tree/CMakeCache.txt"
if [ -f "$cache" ]; then
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  if [ "$home" != "$top" ]; then
    echo "configure: build/$preset was configured for ${home:-another checkout}; configuring it afresh for $top"
    rm -rf "$tree"
  fi
fi
cd "$top"
cmake --preset "$preset" >/dev/null
