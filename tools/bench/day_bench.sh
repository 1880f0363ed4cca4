#!/usr/bin/env bash
# Day-scale benchmark: a generated day of picks for a 60-station network, and
# two hard cases on the shipped example (one station picking twice a second
# for three hours; a 3 km grid). Prints wall time, picks per second and peak
# resident memory of each run, then each case's median over its runs.
#   day_bench.sh BUILD_DIR EXAMPLE_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1") example=$(realpath "$2") runs=${3:-5}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "day_bench.sh: runs must be a whole number of at least 1, not '$runs'" >&2
  exit 2
fi
querl=$build/querl
make_day=$build/tools/day_generator/make_day
bench=$build/bench
rm -rf "$bench"
mkdir -p "$bench/day" "$bench/chatty" "$bench/fine"

"$make_day" "$bench/day"

cp "$example"/info.dat "$example"/velmod.hdr "$example"/params.txt "$bench/chatty/"
first=$(head -n 1 "$example/picks.txt" | cut -d' ' -f1)
awk -v t0="$first" 'BEGIN { for (i = 0; i < 21600; ++i) printf "%.3f QR01 AIC P 3 _\n", t0 + 0.5 * i }' |
  sort -s -n -k1,1 -m "$example/picks.txt" - > "$bench/chatty/picks.txt"

cp "$example"/info.dat "$example"/velmod.hdr "$example"/picks.txt "$bench/fine/"
sed 's/^stackSpacing: .*/stackSpacing: 3/' "$example/params.txt" > "$bench/fine/params.txt"

# Median of the numbers given; the mean of the middle two for an even count.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

printf '%-13s %8s %10s %12s %10s %7s\n' case picks "wall (s)" "picks/s" "peak (MB)" events
for name in day chatty fine; do
  dir=$bench/$name
  picks=$(wc -l < "$dir/picks.txt")
  walls=() rates=() rsss=() counts=()
  for ((run = 1; run <= runs; ++run)); do
    rm -f "$dir"/loc.debug
    (cd "$dir" && /usr/bin/time -f '%e %M' -o time.txt "$querl" picks.txt params.txt > stdout.txt 2> stderr.txt)
    read -r wall rss < "$dir/time.txt"
    events=$(grep -c '^writing an event' "$dir/stderr.txt" || true)
    awk -v n="$name" -v p="$picks" -v w="$wall" -v r="$rss" -v e="$events" \
      'BEGIN { printf "%-13s %8d %10.2f %12.0f %10.1f %7d\n", n, p, w, (w > 0 ? p / w : 0), r / 1024, e }'
    walls+=("$wall") rsss+=("$rss") counts+=("$events")
    rates+=("$(awk -v p="$picks" -v w="$wall" 'BEGIN { printf "%.6f", (w > 0 ? p / w : 0) }')")
  done
  # Runs that wrote different numbers of events say so rather than a median.
  events=${counts[0]}
  for e in "${counts[@]}"; do [ "$e" = "${counts[0]}" ] || events=differ; done
  awk -v n="median $name" -v p="$picks" -v w="$(median "${walls[@]}")" -v q="$(median "${rates[@]}")" \
    -v r="$(median "${rsss[@]}")" -v e="$events" \
    'BEGIN { printf "%-13s %8d %10.2f %12.0f %10.1f %7s\n", n, p, w, q, r / 1024, e }'
done
