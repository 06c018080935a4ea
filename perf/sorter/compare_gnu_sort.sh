#!/usr/bin/env bash
# Times the sorter's all-internal run against single-threaded GNU sort on the same 200 MB
# file, checks that both outputs are identical, and times an all-external run on 20 MB.
#
# Usage: perf/sorter/compare_gnu_sort.sh [BUILD_DIR] [MEGABYTES]
# Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
megabytes=${2:-200}
sorter=$build/bin/Velmar_Keltrum
work=$build/perf-sorter
mkdir -p "$work"
cd "$work"

[ -f "text$megabytes.txt" ] || python3 "$root/perf/sorter/make_text.py" "text$megabytes.txt" "$megabytes"
[ -f text20.txt ] || python3 "$root/perf/sorter/make_text.py" text20.txt 20
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "input: text$megabytes.txt, $(stat -c %s "text$megabytes.txt") bytes, $(wc -l < "text$megabytes.txt") lines"

hyperfine --warmup 1 --runs 5 --export-json times.json \
  -n sorter "$sorter text$megabytes.txt /fast /ascend 1024" \
  -n gnu-sort "env LC_ALL=C sort --parallel=1 -S 50% text$megabytes.txt -o gnu.txt"
cmp Keltrum.txt gnu.txt && echo "outputs identical"
python3 - <<'PY'
import json
runs = {r["command"]: r for r in json.load(open("times.json"))["results"]}
ratio = runs["sorter"]["median"] / runs["gnu-sort"]["median"]
print(f"median wall: sorter {runs['sorter']['median']:.3f} s, gnu sort {runs['gnu-sort']['median']:.3f} s, ratio {ratio:.2f}")
PY

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "peak resident KB: sorter $(peak "$sorter" "text$megabytes.txt" /fast /ascend 1024)," \
     "gnu sort $(peak env LC_ALL=C sort --parallel=1 -S 50% "text$megabytes.txt" -o gnu.txt)"

start=$(date +%s.%N)
"$sorter" text20.txt /slow /ascend 1 | tr '\r' '\n' | grep -E 'NumberOfComparisons|clocks'
echo "all-external run on 20 MB: $(echo "$(date +%s.%N) - $start" | bc) s wall"
