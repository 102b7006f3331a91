#!/usr/bin/env bash
# Builds the fuzz configuration in build-fuzz/ and runs every harness for a
# bounded time (seconds, default 30 each), from a scratch copy of its seed
# corpus in fuzz/corpus/<harness>/.  Exits non-zero on the first finding;
# the reproducer is left in the scratch folder (its path is printed).
#   fuzz/run.sh [seconds] [harness ...]
# KDIO_FUZZ_BUILD_JOBS sets the build's parallel jobs (default: all cores);
# KDIO_FUZZ_SEED fixes libFuzzer's random seed (default 0: a new one each run).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-30}
shift || true
jobs=${KDIO_FUZZ_BUILD_JOBS:-$(nproc)}

cmake -S . -B build-fuzz -G Ninja -DKDIO_FUZZ=ON -DKDIO_BENCHMARKS=OFF -DKDIO_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz -j"$jobs"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do harnesses+=("$(basename "$d")"); done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kdio-fuzz-run-XXXXXX")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for h in "${harnesses[@]}"; do
  work="$scratch/$h"
  mkdir -p "$work/corpus" "$work/findings"
  cp fuzz/corpus/"$h"/* "$work/corpus/"
  echo "fuzz_$h: ${secs} s"
  if ! build-fuzz/bin/fuzz_"$h" -max_total_time="$secs" -seed="${KDIO_FUZZ_SEED:-0}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1; then
    tail -n 40 "$work/log"
    echo "fuzz_$h: finding in $work/findings/ (log: $work/log)"
    echo "fuzz: 0 passed, 1 failed"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/log" | tail -n 2 || true
done
rm -rf "$scratch"
echo "fuzz: every harness ran ${secs} s without a finding"
echo "fuzz: ${#harnesses[@]} passed, 0 failed"
