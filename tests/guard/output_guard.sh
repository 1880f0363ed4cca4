#!/usr/bin/env bash
# Runs querl on the shipped example and on a generated mid-size span, and
# checks every output file against the recorded SHA-256 sums.
#   output_guard.sh check  QUERL MAKE_DAY EXAMPLE_DIR SUMS
#   output_guard.sh record QUERL MAKE_DAY EXAMPLE_DIR SUMS
# A change that alters the output on purpose records the sums again in the
# same commit. To see what changed against an earlier build, run both with
#   output_guard.sh outputs QUERL MAKE_DAY EXAMPLE_DIR OUTDIR
# and diff the two OUTDIRs.
set -euo pipefail
mode=$1
querl=$(realpath "$2") make_day=$(realpath "$3") example=$(realpath "$4") target=$(realpath -m "$5")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
outputs=(events.txt unusedpicks.txt latency_error.txt loc.debug stdout.txt stderr.txt)

run_case() {
  local name=$1
  local status=0
  (cd "$work/$name" && "$querl" picks.txt params.txt > stdout.txt 2> stderr.txt) || status=$?
  echo "exit status $status" >> "$work/$name/stderr.txt"
}

mkdir "$work/example" "$work/mid"
cp "$example"/info.dat "$example"/velmod.hdr "$example"/params.txt "$example"/picks.txt "$work/example/"
"$make_day" "$work/mid" --events 80 --hours 0.67 --seed 7
run_case example
run_case mid

sums() {
  (cd "$work" && for c in example mid; do
     sha256sum "$c/picks.txt"
     for f in "${outputs[@]}"; do sha256sum "$c/$f"; done
   done)
}

case $mode in
  record) sums > "$target"; echo "recorded $(wc -l < "$target") sums in $target" ;;
  check)
    if diff <(sums) "$target" > "$work/sums.diff"; then
      echo "all outputs identical to the recorded ones"
    else
      echo "outputs differ from the recorded ones:"
      grep '^<' "$work/sums.diff" | awk '{print "  " $3}'
      exit 1
    fi
    ;;
  outputs) rm -rf "$target"; mkdir -p "$target"; cp -r "$work/example" "$work/mid" "$target/"; echo "outputs in $target" ;;
  *) echo "unknown mode '$mode'" >&2; exit 2 ;;
esac
