#!/usr/bin/env bash
# Times the sorter's de-duplicating mode (/unique: /merge keeping one copy of every line)
# against /merge on the same file and block, and against `LC_ALL=C sort -u` beside plain GNU
# sort (-S the block, -T a folder on the same file system as the sorter's runs, default
# threads; the sorter on all cores), on a seeded word list in which about half of the lines
# repeat earlier ones (make_words.py); medians of interleaved rounds, page cache warm. Every
# timed output of the sorter is compared with cmp against GNU sort's (sort, or sort -u), and
# /unique once more in descending order against `sort -u -r`.
#
# A sorter without the mode refuses /unique; the script then says "the sorter has no
# /unique mode", skips the /unique rows and their targets, and times the rest.
#
# Usage: perf/sorter/compare_unique.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB]
#   MEGABYTES  size of the word list (default 2048)
#   RUNS       interleaved rounds (default 3; at least 3)
#   BLOCK_MB   the sorter's block and GNU sort's -S (default 256)
# Prints "run ..." per timed run, "cmp ..." per check, "median ...", "ratio ...", "target ..."
# per target and a closing table:
#   /unique / /merge                                  <= 0.9
#   /unique / sort -u  at most  /merge / sort          (the limit is measured in the same run)
#   /merge's and /unique's largest peak RSS (MB)       <= BLOCK_MB + 16
# The word list goes to BUILD_DIR/perf-data (made once, kept), outputs and GNU sort's
# temporary files to BUILD_DIR/perf-unique. Needs python3, GNU time (/usr/bin/time) and cmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
runs=${3:-3}
block=${4:-256}
for number in "$megabytes" "$runs" "$block"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "usage: compare_unique.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB]" >&2; exit 2; }
done
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
sorter=$build/bin/Velmar_Keltrum
[ -x "$sorter" ] || { echo "no $sorter: build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
data=$build/perf-data
work=$build/perf-unique
results=$work/results.txt
mkdir -p "$data" "$work/tmp" "$work/probe"
# shellcheck source=measure.sh
source "$root/perf/sorter/measure.sh"
cd "$work"
: > "$results"

words=$data/words$megabytes.txt
if [ ! -f "$words" ]; then
  python3 "$root/perf/sorter/make_words.py" "$words.part" "$megabytes"
  mv "$words.part" "$words"
fi
print_machine
print_input "$words"

# ---- does the sorter have the mode? ---------------------------------------------------
# A three-line file with one repeat, sorted with /unique in a folder of its own.
printf 'b\na\nb\n' > probe/probe.txt
status=0
(cd probe && rm -f Keltrum.txt && "$sorter" probe.txt /unique /ascend 1 > probe.log 2>&1) || status=$?
unique=1
if [ "$status" -ne 0 ]; then
  unique=0
  echo "the sorter has no /unique mode (it refused /unique with exit code $status); the /unique rows are skipped"
elif ! printf 'a\nb\n' | cmp -s - probe/Keltrum.txt; then
  echo "the sorter's /unique on the lines b, a, b did not write a, b; its runs are timed and checked all the same"
fi

# ---- reference outputs (untimed; they also warm the page cache) -----------------------
gnu=(env LC_ALL=C sort -S "${block}M" -T "$work/tmp")
"${gnu[@]}" "$words" -o sorted.txt
"${gnu[@]}" -u "$words" -o unique.txt
echo "lines: $(wc -l < "$words") in the word list, $(wc -l < unique.txt) distinct"

# sorter_run CASE CMD ROUND MODE REFERENCE: one timed run of the sorter with MODE, its output
# then compared with REFERENCE. Every timed run starts without an earlier output (here and
# for GNU sort): /merge and /unique write outputs of different sizes, and the freeing of a
# large old file would fall on whichever run replaced it.
sorter_run() {
  rm -f Keltrum.txt
  measure "$1" "$2" "$3" "$sorter" "$words" "$4" /ascend "$block"
  same_bytes "$2 round $3" Keltrum.txt "$5" || exit 1
}

case=words-allcores-$(basename "$words" .txt)
for ((i = 1; i <= runs; i++)); do
  steps=(merge sort unique sort-u)
  ((unique)) || steps=(merge sort sort-u)
  ((i % 2)) || mapfile -t steps < <(printf '%s\n' "${steps[@]}" | tac)
  for step in "${steps[@]}"; do
    case $step in
      merge) sorter_run "$case" merge "$i" /merge sorted.txt ;;
      unique) sorter_run "$case" unique "$i" /unique unique.txt ;;
      sort) rm -f gnu.txt && measure "$case" sort "$i" "${gnu[@]}" "$words" -o gnu.txt ;;
      sort-u) rm -f gnu.txt && measure "$case" sort-u "$i" "${gnu[@]}" -u "$words" -o gnu.txt ;;
    esac
  done
done
if ((unique)); then
  "$sorter" "$words" /unique /descend "$block" > /dev/null
  "${gnu[@]}" -u -r "$words" -o gnu.txt
  same_bytes "unique /descend" Keltrum.txt gnu.txt || exit 1
fi
rm -f gnu.txt Keltrum.txt sorted.txt unique.txt
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- summary --------------------------------------------------------------------------
python3 - "$results" "$root/perf/sorter" "$words" "$case" "$unique" "$block" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
import figures
runs = figures.load(sys.argv[1])
case, has_unique = sys.argv[4], sys.argv[5] == "1"
block = int(sys.argv[6])
figures.print_medians(runs, {case: os.path.getsize(sys.argv[3])})
merge_sort = figures.ratio(runs, case, "merge", case, "sort")
unique_merge = figures.ratio(runs, case, "unique", case, "merge")
unique_sort_u = figures.ratio(runs, case, "unique", case, "sort-u")
print(f"ratio case={case} merge/sort={merge_sort:.3f}")
print(f"ratio case={case} sort-u/sort={figures.ratio(runs, case, 'sort-u', case, 'sort'):.3f}")
if has_unique:
    print(f"ratio case={case} unique/merge={unique_merge:.3f}")
    print(f"ratio case={case} unique/sort-u={unique_sort_u:.3f}")
print()
skipped = "" if has_unique else "the sorter has no /unique mode"
name = case.split("-", 2)[2]
targets = figures.Targets()
targets.check(f"{name}, all cores: /unique / /merge", unique_merge, "<=", 0.9, "median wall ratio", skipped)
targets.check(f"{name}, all cores: /unique / sort -u (limit: /merge / sort of this run)", unique_sort_u, "<=",
              merge_sort, "median wall ratio", skipped)
targets.check(f"{name}, all cores: /merge peak memory, MB", figures.peak_mb(runs, case, "merge"), "<=", block + 16,
              "largest peak RSS, MB (block + 16)")
targets.check(f"{name}, all cores: /unique peak memory, MB", figures.peak_mb(runs, case, "unique"), "<=", block + 16,
              "largest peak RSS, MB (block + 16)", skipped)
targets.summary()
PY
