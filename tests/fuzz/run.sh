#!/usr/bin/env bash
# Runs every fuzz target of a sanitizer build for longer than the test run does.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1; seconds=$2
src=$(cd "$(dirname "$0")" && pwd)
status=0
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  n=$(basename "$bin"); c=${n#fuzz_}
  mkdir -p "$build/tests/fuzz/corpus-$c"
  echo "== $n for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$build/tests/fuzz/corpus-$c" "$src/corpus/$c" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' || status=1
done
exit $status
