#!/usr/bin/env bash
# Runs every harness for SECONDS from its seed corpus and prints the
# executions each ran; exits 1 when any of them found something.
#   run_fuzzers.sh BUILDDIR SECONDS
# The harnesses run side by side, so the whole run takes about SECONDS.
# New corpus entries go to BUILDDIR/fuzz-corpus/<name>/ so the committed
# seeds stay as they are; a finding is kept as BUILDDIR/fuzz-findings/<name>-*.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
names=(picks constants stations velmod hypo71_print nll_obs)
# A harness that aborts on a finding leaves its scratch directory behind.
export TMPDIR="$build/fuzz-tmp"
mkdir -p "$TMPDIR"

run_one() {
  local name=$1
  local corpus="$build/fuzz-corpus/$name"
  local findings="$build/fuzz-findings"
  mkdir -p "$corpus" "$findings"
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
    "$corpus" "$here/corpus/$name" >"$build/fuzz-$name.log" 2>&1
  echo $? >"$build/fuzz-$name.status"
}

for name in "${names[@]}"; do
  run_one "$name" &
done
wait

failed=0
for name in "${names[@]}"; do
  log="$build/fuzz-$name.log"
  status=$(cat "$build/fuzz-$name.status" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "$name: ${runs:-?} executions, no finding"
  else
    failed=1
    echo "$name: ${runs:-?} executions, FINDING (status $status), see $log"
  fi
done
exit $failed
