#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs a campaign over each, one at a time.
# Run by hand, not in CI:
#   fuzz/run_campaign.sh [seconds per target] [target ...]
# Defaults: 180 seconds, every target. New inputs go to build/fuzz/corpus/<name>
# (the seed corpus in fuzz/corpus/<name> is only read); a crash or oracle
# failure leaves its input as build/fuzz/artifacts/<name>/crash-* and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-180}"
shift || true
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DLYRAX_FUZZ=ON -DLYRAX_TESTS=OFF >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp | sed 's/^fuzz_//')"); done
fi
cmake --build "$build" -j "${LYRAX_FUZZ_JOBS:-4}" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  echo "== $t: $secs s"
  "$build/fuzz/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 -max_len=8192 \
    -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "fuzz/corpus/$t" 2>&1 |
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::|==[0-9]+==ERROR|SUMMARY|oracle:|INFO: (seed|A corpus))' || true
  if ls "$build/artifacts/$t"/crash-* >/dev/null 2>&1; then
    echo "$t: failing input kept in $build/artifacts/$t/"
    exit 1
  fi
done
