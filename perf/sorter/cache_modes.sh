#!/usr/bin/env bash
# Whole-run times of the internal-external mode with Caches of 16, 64 and 256 MB, against the
# all-internal mode and the all-external mode, on one file that does not fit the
# address-space limit given to the internal-external runs.
#
# The all-external mode on the big file would take many minutes, so it runs on a 20 MB file
# of the same generator and is scaled by the big file's comparison count (the counts are the
# same in every mode): time per comparison on 20 MB x comparisons on the big file.
#
# Usage: perf/sorter/cache_modes.sh [BUILD_DIR] [MEGABYTES] [LIMIT_MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
megabytes=${2:-300}
limit_mb=${3:-320}
sorter=$build/bin/Velmar_Keltrum
work=$build/perf-sorter
mkdir -p "$work"
cd "$work"
[ -f "text$megabytes.txt" ] || python3 "$root/perf/sorter/make_text.py" "text$megabytes.txt" "$megabytes"
[ -f text20.txt ] || python3 "$root/perf/sorter/make_text.py" text20.txt 20
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "input: text$megabytes.txt, $(stat -c %s "text$megabytes.txt") bytes; address-space limit ${limit_mb} MB"

# run LABEL COMMAND...: prints the wall time and the sorter's mode, comparison and load lines.
run() {
  local label=$1
  shift
  /usr/bin/time -f '%e' -o time.txt "$@" > report.txt
  local mode
  mode=$(grep -aoE 'Get on with [a-z/ ]+accesses' report.txt | tail -1)
  printf '%-28s wall %7.2f s  %-40s %s %s\n' "$label" "$(cat time.txt)" "$mode" \
    "$(grep -a NumberOfComparisons report.txt)" "$(grep -a NumberOfCaches report.txt || true)"
}

run "all-internal" "$sorter" "text$megabytes.txt" /fast /ascend 1
comparisons=$(grep -a NumberOfComparisons report.txt | tr -dc 0-9)
for cache in 16 64 256; do
  run "internal-external ${cache} MB" prlimit --as=$((limit_mb << 20)) "$sorter" "text$megabytes.txt" /fast /ascend "$cache"
done
run "all-external, 20 MB file" "$sorter" text20.txt /slow /ascend 1
small=$(grep -a NumberOfComparisons report.txt | tr -dc 0-9)
echo "all-external on text$megabytes.txt, scaled: $(echo "scale=1; $(cat time.txt) * $comparisons / $small" | bc) s"
