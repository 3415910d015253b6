#!/usr/bin/env bash
# Runs fuzz targets of a sanitizer build for longer than the test run does, and sums what they did.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS [WORKERS [TARGET...]]
#   WORKERS processes run each target at once (default 1); TARGETs are names such as cdx (default
#   all). Each target works in BUILD_DIR/tests/fuzz/run-NAME, where its logs and any crashing
#   input stay; the exit status is 1 if any target crashed, leaked or failed to run.
set -euo pipefail
build=$(cd "$1" && pwd); seconds=$2; workers=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/tests/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
  done
fi
status=0
for c in "${targets[@]}"; do
  bin=$build/tests/fuzz/fuzz_$c
  [ -x "$bin" ] || { echo "no fuzz target $bin" >&2; status=1; continue; }
  run=$build/tests/fuzz/run-$c
  mkdir -p "$run" "$build/tests/fuzz/corpus-$c"
  rm -f "$run"/fuzz-*.log
  echo "== fuzz_$c: ${workers} worker(s) for ${seconds}s"
  # Every worker writes fuzz-K.log in the run directory, with its final counts at the end.
  (cd "$run" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -jobs="$workers" -workers="$workers" \
      "$build/tests/fuzz/corpus-$c" "$src/corpus/$c" >"$run/main.log" 2>&1) || status=1
  units=$(cat "$run"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
          awk '{s += $1} END {print s + 0}')
  if grep -l -E '^==[0-9]+==ERROR|^SUMMARY: |deadly signal|ERROR: libFuzzer' "$run"/fuzz-*.log; then
    status=1
    echo "fuzz_$c: FAULT found, see the logs above and the crash-*/leak-*/timeout-* files in $run"
  fi
  echo "fuzz_$c: $units inputs run"
done
exit $status
