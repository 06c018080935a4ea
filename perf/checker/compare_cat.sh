#!/usr/bin/env bash
# Times KeltrumCheck against `cat INPUT SORTED > /dev/null` on a generated text and its sorted
# copy, both warm in the page cache, with hyperfine: ROUNDS interleaved rounds (each round
# runs both commands RUNS times), the median of each command's round medians, and the ratio.
# Prints one machine-readable line at the end.
#
# Usage: perf/checker/compare_cat.sh [BUILD_DIR] [MEGABYTES] [ROUNDS] [RUNS]
#   MEGABYTES  size of the text (default 2048); the sorted copy has the same size
#   ROUNDS     interleaved rounds (default 5), RUNS runs of each command per round (default 3)
# The text is made with perf/sorter/make_text.py (no byte below TAB, so GNU sort's order is
# the sorter's) and sorted with the sorter's /merge mode (GNU sort when the sorter is not
# built); both are kept in BUILD_DIR/perf-checker for later runs. Needs python3 and hyperfine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
rounds=${3:-5}
runs=${4:-3}
limit=1.5   # the checker may take at most this many times as long as cat
checker=$build/bin/KeltrumCheck
sorter=$build/bin/Velmar_Keltrum
for tool in python3 hyperfine "$checker"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (build the KeltrumCheck target first)" >&2; exit 2; }
done
work=$build/perf-checker
mkdir -p "$work"
cd "$work"

input=text$megabytes.txt
sorted=sorted$megabytes.txt
[ -f "$input" ] || python3 "$root/perf/sorter/make_text.py" "$input" "$megabytes"
if [ ! -f "$sorted" ]; then
  if [ -x "$sorter" ]; then
    "$sorter" "$input" /merge /ascend 1024 > sort-report.txt
    mv Keltrum.txt "$sorted"
  else
    LC_ALL=C sort -S 25% -T . "$input" -o "$sorted"
  fi
fi
echo "machine: $(nproc) usable cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "input: $input, $(stat -c %s "$input") bytes; sorted: $sorted, $(stat -c %s "$sorted") bytes"

# The verdict must be for before its time means anything.
"$checker" "$input" "$sorted" /ascend
cat "$input" "$sorted" > /dev/null   # warm the page cache

# Each round: both commands in one hyperfine session (output to /dev/null), its medians kept.
: > rounds.txt
for ((round = 1; round <= rounds; round++)); do
  hyperfine --shell=none --warmup 1 --runs "$runs" --export-csv round.csv \
    --command-name checker "$checker $input $sorted /ascend" \
    --command-name cat "cat $input $sorted" > /dev/null
  awk -F, -v round="$round" '$1 == "checker" || $1 == "cat" { print round, $1, $4 }' round.csv >> rounds.txt
done
cat rounds.txt

# Median of each command's round medians, and their ratio.
awk -v limit="$limit" -v cpus="$(nproc)" -v megabytes="$megabytes" '
  function median(values, n,    i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (values[j] < values[i]) { t = values[i]; values[i] = values[j]; values[j] = t }
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
  }
  $2 == "checker" { c[++nc] = $3 }
  $2 == "cat" { k[++nk] = $3 }
  END {
    checker = median(c, nc); cat = median(k, nk); ratio = checker / cat
    printf "checker_vs_cat megabytes=%d checker_median_s=%.3f cat_median_s=%.3f ratio=%.2f limit=%.1f nproc=%d %s\n",
           megabytes, checker, cat, ratio, limit, cpus, (ratio <= limit ? "within" : "ABOVE")
  }' rounds.txt
