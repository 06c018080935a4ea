#!/usr/bin/env bash
# Times the sorter's all-internal run (/fast) against single-threaded GNU sort on three
# generated inputs, checks that both outputs are identical, and times an all-external run
# on 20 MB.
#
# Inputs (perf/sorter/make_lines.py, seeded, made once under BUILD_DIR/perf-sorter):
#   text    200 MB shaped like package lists and C headers, about 4.1 M lines
#   random  10 M random printable lines of 8 to 100 bytes, 550 MB
#   paths   10 M paths /usr/share/doc/PKG/SUB/RANDOM with long shared prefixes, 694 MB
# Each input gets ROUNDS interleaved rounds (the order of the two programs alternates from
# round to round); the medians of wall time and peak resident memory of both programs are
# compared in the same run, since the machine is shared. The sorter's own clock lines of
# its median run split its time into index + upload, sort and dump; the dump's clock is
# set against a plain gather-and-write of the same lines (GatherWritePeer, run once per
# round, median).
#
# Usage: perf/sorter/compare_gnu_sort.sh [BUILD_DIR] [ROUNDS] [INPUTS...]
# Needs /usr/bin/time (Debian package time) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(text random paths)
sorter=$build/bin/Velmar_Keltrum
cmake --build "$build" --target Velmar_Keltrum GatherWritePeer >/dev/null
peer=$build/bin/GatherWritePeer
work=$build/perf-sorter
mkdir -p "$work"
cd "$work"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in "${inputs[@]}"; do
  [ -f "$kind.txt" ] || python3 "$root/perf/sorter/make_lines.py" "$kind" "$kind.txt"
done

# measure LABEL ROUND COMMAND...: one run; appends "label round wall_s peak_kb" to runs.txt and
# keeps the sorter's report of each round.
measure() {
  local label=$1 round=$2
  shift 2
  /usr/bin/time -f '%e %M' -o time.txt "$@" > "report-$label-$round.txt"
  echo "$label $round $(tail -1 time.txt)" >> runs.txt
}

for kind in "${inputs[@]}"; do
  echo
  echo "input: $kind.txt, $(stat -c %s "$kind.txt") bytes, $(wc -l < "$kind.txt") lines"
  : > runs.txt
  : > peer.txt.ms
  for round in $(seq 1 "$rounds"); do
    if (( round % 2 )); then
      measure sorter "$round" "$sorter" "$kind.txt" /fast /ascend 1024
      measure gnu "$round" env LC_ALL=C sort --parallel=1 -S 50% "$kind.txt" -o gnu.txt
    else
      measure gnu "$round" env LC_ALL=C sort --parallel=1 -S 50% "$kind.txt" -o gnu.txt
      measure sorter "$round" "$sorter" "$kind.txt" /fast /ascend 1024
    fi
    "$peer" "$kind.txt" peer.txt | sed -n 's/.*: \([0-9]*\) ms$/\1/p' >> peer.txt.ms
  done
  rm -f peer.txt
  cmp Keltrum.txt gnu.txt && echo "outputs identical"
  KIND=$kind python3 - <<'PY'
import os, re, statistics
runs = {}
for line in open("runs.txt"):
    label, rnd, wall, peak = line.split()
    runs.setdefault(label, []).append((float(wall), int(peak), rnd))
targets = {"text": 0.70, "random": 0.45, "paths": 0.75}
median = {label: (statistics.median(w for w, _, _ in r), statistics.median(p for _, p, _ in r)) for label, r in runs.items()}
s, g = median["sorter"], median["gnu"]
walls = " ".join(f"{w:.2f}" for w, _, _ in runs["sorter"])
gnuWalls = " ".join(f"{w:.2f}" for w, _, _ in runs["gnu"])
print(f"wall s   sorter [{walls}]  gnu sort [{gnuWalls}]")
print(f"median   sorter {s[0]:.2f} s  gnu sort {g[0]:.2f} s  ratio {s[0] / g[0]:.2f} (target {targets.get(os.environ['KIND'], 0):.2f})")
print(f"peak RSS sorter {s[1] / 1024:.0f} MB  gnu sort {g[1] / 1024:.0f} MB  ratio {s[1] / g[1]:.2f} (target 0.65)")
# The sorter's own clocks, from its run of median wall time.
middle = sorted(runs["sorter"])[len(runs["sorter"]) // 2][2]
report = open(f"report-sorter-{middle}.txt", encoding="latin-1").read()
def clocks(pattern):
    found = re.search(pattern + r" ([\d,]+) clocks", report)
    return int(found.group(1).replace(",", "")) if found else 0
sort, dump, total = clocks("was"), clocks("Dump time:"), clocks("Total time:")
comparisons = int(re.search(r"NumberOfComparisons: ([\d,]+)", report).group(1).replace(",", ""))
print(f"sorter clocks (ms): index + upload {total - sort - dump}, sort {sort} ({sort * 1e6 / comparisons:.1f} ns per comparison), dump {dump}, total {total}")
dumps = []
for rnd in sorted({r for _, _, r in runs["sorter"]}):
    text = open(f"report-sorter-{rnd}.txt", encoding="latin-1").read()
    found = re.search(r"Dump time: ([\d,]+) clocks", text)
    if found:
        dumps.append(int(found.group(1).replace(",", "")))
peer = [int(x) for x in open("peer.txt.ms").read().split()]
if dumps and peer:
    d, p = statistics.median(dumps), statistics.median(peer)
    print(f"dump median {d:.0f} ms  gather-and-write peer median {p:.0f} ms  ratio {d / p:.2f} (target 1.20)")
PY
done
rm -f report-*.txt runs.txt time.txt peer.txt.ms

echo
[ -f text20.txt ] || python3 "$root/perf/sorter/make_text.py" text20.txt 20
start=$(date +%s.%N)
"$sorter" text20.txt /slow /ascend 1 | tr '\r' '\n' | grep -E 'NumberOfComparisons|clocks'
echo "all-external run on 20 MB: $(echo "$(date +%s.%N) - $start" | bc) s wall"
