#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in a build folder of their own and runs them side by side, each for a bounded time on its
# corpus, so the run takes SECONDS_PER_TARGET however many targets there are. Fails when
# any target crashes, leaks, hits undefined behaviour or fails one of its checks; the input
# that did it is left in <build>/artifacts/<target>/.
#
#   tests/fuzz/run_fuzzers.sh [SECONDS_PER_TARGET [TARGET...]]
#
# SECONDS_PER_TARGET defaults to 20; TARGET names such as sort_modes pick targets (default:
# all). FUZZ_BUILD_DIR overrides the build folder (default: build-fuzz). Inputs that reach
# new code are kept in <build>/corpus/<target>/, so a later run goes on from there; the seed
# corpus in tests/fuzz/corpus/ is only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-20}
shift || true
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for seeds in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run_target NAME: runs one target and writes its verdict to <build>/fuzz_NAME.verdict;
# fails when the target failed.
run_target() {
  local name=$1
  local program="$build/bin/fuzz_$name" corpus="$build/corpus/$name" artifacts="$build/artifacts/$name"
  local log="$build/fuzz_$name.log" verdict="$build/fuzz_$name.verdict"
  mkdir -p "$corpus" "$artifacts"
  local status=0
  "$program" -max_total_time="$seconds" -max_len=8192 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$status" -ne 0 ]; then
    {
      echo "FAILED fuzz_$name (exit $status) after ${runs:-?} runs; log $log, inputs in $artifacts:"
      grep -E 'ERROR|check failed|runtime error|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    } >"$verdict"
    return 1
  fi
  echo "ok fuzz_$name: ${runs:-?} runs in ${seconds}s, corpus $(ls "$corpus" | wc -l) inputs" >"$verdict"
}

# Every target as a background job; then each one's verdict in the order of the targets.
for name in "${targets[@]}"; do rm -f "$build/fuzz_$name.verdict"; done
pids=()
for name in "${targets[@]}"; do
  run_target "$name" &
  pids+=($!)
done
failed=()
for index in "${!targets[@]}"; do
  name=${targets[$index]}
  wait "${pids[$index]}" || failed+=("$name")
  cat "$build/fuzz_$name.verdict"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
