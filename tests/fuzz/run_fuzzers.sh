#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in a build folder of their own and runs each for a bounded time on its corpus. Fails when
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
failed=()
for name in "${targets[@]}"; do
  program="$build/bin/fuzz_$name"
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  log="$build/fuzz_$name.log"
  mkdir -p "$corpus" "$artifacts"
  status=0
  "$program" -max_total_time="$seconds" -max_len=8192 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if [ "$status" -ne 0 ]; then
    echo "FAILED fuzz_$name (exit $status) after ${runs:-?} runs; log $log, inputs in $artifacts:"
    grep -E 'ERROR|check failed|runtime error|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    failed+=("$name")
  else
    echo "ok fuzz_$name: ${runs:-?} runs in ${seconds}s, corpus $(ls "$corpus" | wc -l) inputs"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
