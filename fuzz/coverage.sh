#!/usr/bin/env bash
# Line and branch coverage of the driver's sources reached by the fuzz corpora: builds the targets
# with clang's source-based coverage in build/host-cov, replays build/host-fuzz/corpus/<target>/ (and
# the seeds) once through each, and prints llvm-cov's report over asn1/ digest/ driver/ pkcs7/ rsa/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cov=$top/build/host-cov
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$top" -B "$cov" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRYPTO_FUZZ=ON "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" > /dev/null
cmake --build "$cov" > /dev/null
rm -rf "$cov/profiles"
mkdir -p "$cov/profiles"
objects=()
for binary in "$cov"/fuzz/*_fuzzer; do
  t=$(basename "$binary" _fuzzer)
  dirs=()
  for d in "$top/build/host-fuzz/corpus/$t" "$top/build/host-fuzz/seeds/$t"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || continue
  LLVM_PROFILE_FILE="$cov/profiles/$t.profraw" "$binary" -runs=0 "${dirs[@]}" > /dev/null 2>&1
  objects+=(-object "$binary")
done
llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/profiles/all.profdata"
llvm-cov report "${objects[@]:1}" -instr-profile="$cov/profiles/all.profdata" \
  "$top/asn1" "$top/digest" "$top/driver" "$top/pkcs7" "$top/rsa" \
  -ignore-filename-regex='_test\.cpp$'
