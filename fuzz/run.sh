#!/usr/bin/env bash
# Builds the fuzz configuration in build-fuzz/ and runs every harness for a
# bounded time (seconds, default 30 each), from a scratch copy of its seed
# corpus in fuzz/corpus/<harness>/.  Exits non-zero when any run found something;
# the reproducer is left in the scratch folder (its path is printed).
# The harnesses run side by side, as many at once as the build's jobs.
#   fuzz/run.sh [seconds] [harness ...]
# KDIO_FUZZ_BUILD_JOBS sets the build's parallel jobs (default: all cores);
# KDIO_FUZZ_SEED fixes libFuzzer's random seed (default 0: a new one each run);
# KDIO_FUZZ_BUDGET (seconds) gives the whole run one wall-time budget in place
# of the seconds per harness: the harnesses run in rounds of one a core, and
# each gets the budget divided by the number of rounds (at least 1 s).
set -euo pipefail
cd "$(dirname "$0")/.."

secs=${1:-30}
shift || true
jobs=${KDIO_FUZZ_BUILD_JOBS:-$(nproc)}

# -O1 with line tables, the usual level for fuzzing: it builds faster than
# -O2 -g and still reports findings with file and line.
cmake -S . -B build-fuzz -G Ninja -DKDIO_FUZZ=ON -DKDIO_BENCHMARKS=OFF -DKDIO_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
cmake --build build-fuzz --target fuzz -j"$jobs"

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do harnesses+=("$(basename "$d")"); done
fi
if [ -n "${KDIO_FUZZ_BUDGET:-}" ]; then
  rounds=$(((${#harnesses[@]} + jobs - 1) / jobs))
  secs=$((KDIO_FUZZ_BUDGET / rounds))
  if [ "$secs" -lt 1 ]; then secs=1; fi
  echo "fuzz: budget ${KDIO_FUZZ_BUDGET} s: ${#harnesses[@]} harnesses in ${rounds} rounds of ${jobs}, ${secs} s each"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kdio-fuzz-run-XXXXXX")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One harness a core: each libFuzzer run is single-threaded.
run_one() {
  local h=$1 work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/findings"
  cp fuzz/corpus/"$h"/* "$work/corpus/"
  if build-fuzz/bin/fuzz_"$h" -max_total_time="$secs" -seed="${KDIO_FUZZ_SEED:-0}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1; then
    touch "$work/passed"
  fi
}
running=0
for h in "${harnesses[@]}"; do
  echo "fuzz_$h: ${secs} s"
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
failed=0
for h in "${harnesses[@]}"; do
  work="$scratch/$h"
  if [ -e "$work/passed" ]; then
    echo "fuzz_$h: $(grep -E '^stat::number_of_executed_units' "$work/log" | tail -n 1 || true)"
  else
    tail -n 40 "$work/log" 2>/dev/null || true
    echo "fuzz_$h: finding in $work/findings/ (log: $work/log)"
    failed=$((failed + 1))
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: $((${#harnesses[@]} - failed)) passed, $failed failed"
  exit 1
fi
rm -rf "$scratch"
echo "fuzz: every harness ran ${secs} s without a finding"
echo "fuzz: ${#harnesses[@]} passed, 0 failed"
