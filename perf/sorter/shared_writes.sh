#!/usr/bin/env bash
# Threads that write their own slices of one span of bytes, as the merge mode writes a run or
# its output: into one file, into one file with each write's range asked for first, and into
# 16 files striped by 1 MB as the runs file is (SharedFileWrites.cpp). Medians of RUNS
# interleaved rounds on the file system of BUILD_DIR, and their ratios to one file's.
#
# Usage: perf/sorter/shared_writes.sh [BUILD_DIR] [MEGABYTES] [RUNS] [THREADS]
#   MEGABYTES  bytes written in all (default 2048)
#   RUNS       rounds (default 5)
#   THREADS    writing threads (default: the usable cores)
# Prints "run mode=... threads=... wall_s=..." per run, "median ..." per mode and "ratio ...".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
runs=${3:-5}
threads=${4:-$(nproc)}
for number in "$megabytes" "$runs" "$threads"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "usage: shared_writes.sh [BUILD_DIR] [MEGABYTES] [RUNS] [THREADS]" >&2; exit 2; }
done
cmake --build "$build" --target SharedFileWrites > /dev/null
work=$build/perf-writes
mkdir -p "$work"
results=$work/results.txt
: > "$results"
modes=(one one-asked striped)
for ((i = 1; i <= runs; i++)); do
  # The order turns each round, so that no mode always follows the same one.
  for ((k = 0; k < ${#modes[@]}; k++)); do
    mode=${modes[$(((k + i) % ${#modes[@]}))]}
    read -r _ _ seconds < <("$build/bin/SharedFileWrites" "$mode" "$threads" "$megabytes" "$work")
    echo "run mode=$mode threads=$threads wall_s=$seconds" | tee -a "$results"
  done
done
median() { grep "mode=$1 " "$results" | sed 's/.*wall_s=//' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
one=$(median one)
for mode in "${modes[@]}"; do
  m=$(median "$mode")
  echo "median mode=$mode wall_s=$m"
  [ "$mode" = one ] || echo "ratio $mode/one=$(awk -v a="$m" -v b="$one" 'BEGIN {printf "%.3f", a / b}')"
done
