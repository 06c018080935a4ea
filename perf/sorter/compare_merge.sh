#!/usr/bin/env bash
# Times the sorter's merge mode against GNU sort (LC_ALL=C) on files beyond the block and in
# memory, one thread and the default threads, with medians of interleaved runs; checks every
# output with cmp against GNU sort's in both directions; reports peak resident memory and the
# bytes each program read and wrote (rchar and wchar of /proc/PID/io), and the throughput
# against `cat FILE > /dev/null` and `cp FILE` on the same disk.
#
# Usage: perf/sorter/compare_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB]
#   MEGABYTES  size of the text beyond memory and of its shuffled copy (default 2048)
#   RUNS       interleaved runs of each command per case (default 3; at least 3)
#   BLOCK_MB   the block of the runs beyond memory, GNU sort's -S (default 256)
# The in-memory cases use a 200 MB text and 10 M random lines. Data and outputs go under
# BUILD_DIR/perf-merge (on the same file system as the runs and GNU sort's -T folder).
# Needs python3, /usr/bin/time (Debian package time), taskset, shuf and cmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
runs=${3:-3}
block=${4:-256}
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
sorter=$build/bin/Velmar_Keltrum
work=$build/perf-merge
mkdir -p "$work/tmp"
cd "$work"
results=$work/results.txt
: > "$results"

# ---- inputs (made once, kept for later runs) ------------------------------------------
text=text$megabytes.txt
shuffled=shuffled$megabytes.txt
[ -f "$text" ] || python3 "$root/perf/sorter/make_text.py" "$text" "$megabytes"
[ -f "$shuffled" ] || shuf --random-source=<(yes 2026) "$text" -o "$shuffled"
[ -f text200.txt ] || python3 "$root/perf/sorter/make_text.py" text200.txt 200
[ -f random10M.txt ] || python3 - <<'PY'
import random
rng = random.Random(10)
alphabet = bytes(range(33, 127))
with open("random10M.txt", "wb") as out:
    for _ in range(100):
        out.write(b"".join(bytes(rng.choices(alphabet, k=rng.randint(1, 30))) + b"\n" for _ in range(100000)))
PY
echo "machine: $(nproc) usable cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
for f in "$text" "$shuffled" text200.txt random10M.txt; do
  echo "input: $f, $(stat -c %s "$f") bytes, $(wc -l < "$f") lines"
done

# ---- one measured run -----------------------------------------------------------------
# measure CASE NAME CMD...: runs CMD with its output to /dev/null and appends to results
#   CASE NAME wall_s peak_rss_kb rchar wchar
# (the wall time is taken in the wrapping shell around CMD alone)
# The counters come from the wrapping shell's /proc/PID/io before and after: a process's
# counters include those of the children it has reaped, so the difference is CMD's (and a
# few hundred bytes of the shell's own reads of the file).
measure() {
  local case=$1 name=$2
  shift 2
  /usr/bin/time -f '%M' -o "$work/time.txt" bash -c '
    io() { local k v; while read -r k v; do case $k in rchar:) r=$v;; wchar:) w=$v;; esac; done < /proc/$$/io; }
    io; r0=$r; w0=$w; t0=$EPOCHREALTIME
    "$@" > /dev/null
    t1=$EPOCHREALTIME; io
    echo "$t0 $t1 $((r - r0)) $((w - w0))" > "'"$work"'/io.txt"' measure "$@"
  read -r t0 t1 rchar wchar < "$work/io.txt"
  echo "$case $name $(python3 -c "print(f'{$t1 - $t0:.3f}')") $(cat "$work/time.txt") $rchar $wchar" >> "$results"
}

# compare CASE INPUT BLOCK_MB SORTER_PREFIX PEER_NAME PEER_CMD...: interleaves RUNS runs of the
# sorter's /merge and of the peer, then checks both directions against GNU sort with cmp.
# SORTER_PREFIX is "taskset -c 0" for one thread, or "" for the default threads.
compare() {
  local case=$1 input=$2 mb=$3 prefix=$4 peer=$5
  shift 5
  for ((i = 1; i <= runs; i++)); do
    measure "$case" merge $prefix "$sorter" "$input" /merge /ascend "$mb"
    measure "$case" "$peer" "$@"
  done
}

# check INPUT BLOCK_MB: the merge mode's outputs in both directions against GNU sort's.
check() {
  local input=$1 mb=$2
  for direction in ascend descend; do
    local reverse=""
    [ $direction = descend ] && reverse=-r
    "$sorter" "$input" /merge /$direction "$mb" > /dev/null
    env LC_ALL=C sort $reverse -S "${block}M" -T "$work/tmp" "$input" -o gnu.txt
    if cmp -s Keltrum.txt gnu.txt; then echo "cmp $input /$direction: identical to GNU sort"
    else echo "cmp $input /$direction: DIFFERENT from GNU sort"; exit 1; fi
  done
}

gnu1() { echo taskset -c 0 env LC_ALL=C sort --parallel=1 "$@" -o gnu.txt; }
gnuN() { echo env LC_ALL=C sort "$@" -o gnu.txt; }

# ---- beyond memory: block BLOCK_MB, GNU sort -S BLOCK_MB ------------------------------
for input in "$text" "$shuffled"; do
  compare "beyond-1thread-$input" "$input" "$block" "taskset -c 0" sort-parallel1 \
    $(gnu1 -S "${block}M" -T "$work/tmp" "$input")
  compare "beyond-threads-$input" "$input" "$block" "" sort-default \
    $(gnuN -S "${block}M" -T "$work/tmp" "$input")
  check "$input" "$block"
done

# ---- in memory: a block larger than the file -----------------------------------------
compare inmemory-1thread-text200.txt text200.txt 1024 "taskset -c 0" fast-1thread \
  taskset -c 0 "$sorter" text200.txt /fast /ascend 1024
compare inmemory-threads-text200.txt text200.txt 1024 "" sort-default $(gnuN text200.txt)
compare inmemory-threads-random10M.txt random10M.txt 1024 "" sort-default $(gnuN random10M.txt)
check text200.txt 1024
check random10M.txt 1024

# ---- the disk's own speed on the file beyond memory -----------------------------------
for ((i = 1; i <= runs; i++)); do
  measure disk cat cat "$text"
  measure disk cp cp "$text" copy.txt
done
rm -f copy.txt

# ---- summary --------------------------------------------------------------------------
python3 - "$results" "$text" <<'PY'
import os, statistics, sys
from collections import defaultdict
rows = defaultdict(list)
order = []
for line in open(sys.argv[1]):
    case, name, wall, rss, rchar, wchar = line.split()
    if (case, name) not in rows:
        order.append((case, name))
    rows[(case, name)].append((float(wall), int(rss), int(rchar), int(wchar)))
def median(case, name, k):
    return statistics.median(r[k] for r in rows[(case, name)])
def size_of(case):
    name = case.split("-", 2)[2]
    return os.path.getsize(name)
print(f"{'case':44} {'command':15} {'median s':>9} {'MB/s':>7} {'peak RSS MB':>11} {'read MB':>8} {'written MB':>10}")
for case, name in order:
    n = len(rows[(case, name)])
    wall = median(case, name, 0)
    mb = (size_of(case) if case != "disk" else os.path.getsize(sys.argv[2])) / 1048576
    print(f"{case:44} {name:15} {wall:9.3f} {mb / wall:7.0f} {max(r[1] for r in rows[(case, name)]) / 1024:11.0f}"
          f" {median(case, name, 2) / 1048576:8.0f} {median(case, name, 3) / 1048576:10.0f}   ({n} runs)")
print()
for case, name in order:
    if name == "merge":
        peers = [p for c, p in order if c == case and p != "merge"]
        for peer in peers:
            print(f"ratio {case}: merge / {peer} = {median(case, 'merge', 0) / median(case, peer, 0):.2f}")
PY
