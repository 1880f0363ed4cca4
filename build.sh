#!/usr/bin/env bash
# Set-up, build and run on a fresh Debian machine.
#   ./build.sh example   install what is missing, build querl in Release (in
#                        build-release/), run it on the shipped example
#   ./build.sh test      install what is missing, build with the invariant
#                        checks (in build/), run the whole test suite
#   ./build.sh bench [N] build in Release and run the day-scale benchmark N
#                        times (5 by default), printing each case's median
#   ./build.sh fuzz S    build the libFuzzer harnesses with clang (in build-fuzz/)
#                        and run each for S seconds; fails on a finding
# QUERL_SANITIZE=1 builds the suite with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-asan/); example and bench stay Release.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

packages=(cmake g++ make libgtest-dev libbenchmark-dev libtnt-dev libjama-dev)
[ "${1:-}" = bench ] && packages+=(time)
[ "${1:-}" = fuzz ] && packages+=(clang)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

builddir=build
cmake_flags=()
if [ "${QUERL_SANITIZE:-0}" = "1" ]; then
  builddir=build-asan
  cmake_flags+=(-DQUERL_SANITIZE=ON -DQUERL_BENCHMARKS=OFF)
fi
# The build a user runs on real data: no invariant checks, which would make it
# several times slower.
if [ "${1:-}" = example ] || [ "${1:-}" = bench ]; then
  builddir=build-release
  cmake_flags=(-DCMAKE_BUILD_TYPE=Release -DQUERL_BENCHMARKS=OFF)
fi
if [ "${1:-}" = fuzz ]; then
  builddir=build-fuzz
  cmake_flags=(-DQUERL_FUZZ=ON -DQUERL_BENCHMARKS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$builddir" "${cmake_flags[@]}" >/dev/null
if [ "${1:-}" = fuzz ]; then
  cmake --build "$builddir" -j "$jobs" --target fuzzers
elif [ "${1:-}" = example ]; then
  cmake --build "$builddir" -j "$jobs" --target querl
else
  cmake --build "$builddir" -j "$jobs"
fi

case "${1:-}" in
  example)
    run="$top/$builddir/example-run"
    rm -rf "$run"
    mkdir -p "$run"
    cp examples/* "$run/"
    cd "$run"
    # The locator's per-pick lines on standard output are kept in a file.
    "$top/$builddir/querl" picks.txt params.txt > querl.stdout
    echo "events: $run/events.txt"
    echo "unused picks: $run/unusedpicks.txt"
    echo "rejected repeats: $run/latency_error.txt"
    echo "true hypocentres of the example: $run/true_events.txt"
    ;;
  test)
    cd "$builddir"
    ctest --output-on-failure -j "$jobs" --timeout 600
    ;;
  bench)
    exec tools/bench/day_bench.sh "$builddir" examples "${2:-5}"
    ;;
  fuzz)
    exec tests/fuzz/run_fuzzers.sh "$builddir" "${2:-60}"
    ;;
  *)
    echo "usage: $0 example|test|bench [runs]|fuzz [seconds]" >&2
    exit 2
    ;;
esac
