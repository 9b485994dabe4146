#!/usr/bin/env bash
# Runs the fuzz targets of build/host-fuzz: run.sh [--seconds N] [--jobs J] [TARGET...]
# Each target starts from its seed corpus (fuzz/make-seeds.sh) and keeps what it finds in
# build/host-fuzz/corpus/<target>/; a crash, leak, sanitizer report or broken call invariant stops it
# and fails the run, leaving the reproducer in build/host-fuzz/findings/<target>/. Without targets,
# all of them, J at a time (default: as many as there are processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/host-fuzz
seconds=60
jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$top"/fuzz/*_fuzzer.cpp; do
    f=${f##*/}
    targets+=("${f%_fuzzer.cpp}")
  done
fi
[ -d "$build/seeds" ] || bash "$top/fuzz/make-seeds.sh" "$build/seeds" >/dev/null

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -dict="$top/fuzz/der.dict" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$build/corpus/$t" "$build/seeds/$t" > "$build/logs/$t.log" 2>&1
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$build/logs/$t.log")
  cov=$(awk '{ for (i = 1; i < NF; i++) if ($i == "cov:") c = $(i + 1) } END { print c }' "$build/logs/$t.log")
  printf '%-24s %-7s %12s runs  cov %s\n' "$t" "$status" "${runs:-?}" "${cov:-?}"
  [ "$status" = ok ] || tail -n 30 "$build/logs/$t.log"
done
exit $failed
