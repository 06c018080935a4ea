#!/usr/bin/env bash
# Times the sorter's merge mode against GNU sort (LC_ALL=C, -S the block, -T a folder on the
# same file system as the sorter's runs) beyond the block and in memory, on one core and on
# all cores, and the merge mode's thread scaling; medians of interleaved rounds (the order of
# the commands is reversed every other round), page cache warm. Every output is checked
# with cmp against GNU sort's in both directions. Each run's line gives its wall time, peak
# resident memory and the bytes it read and wrote (rchar and wchar of /proc/PID/io); the
# disk's own speed is set beside them with `cat FILE > /dev/null` and `cp FILE`.
#
# Usage: perf/sorter/compare_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [INMEMORY_MB]
#   MEGABYTES    size of the text beyond memory and of its shuffled copy (default 2048)
#   RUNS         interleaved rounds of each case (default 3; at least 3)
#   BLOCK_MB     the block beyond memory, GNU sort's -S the same (default 256)
#   INMEMORY_MB  size of the text sorted in memory (default 200); the in-memory cases also
#                sort 10 M random lines, both with a block of max(1024, 2 x INMEMORY_MB)
# Cases (one core is `taskset -c` the first processor of the affinity mask, GNU sort there
# with --parallel=1; all cores is the whole mask, GNU sort with its default threads):
#   beyond-1core-*, beyond-allcores-*   the text and its shuffled copy, block BLOCK_MB
#   beyond-fresh-allcores-*             the same on all cores with no earlier output: each
#                                       tool's output is removed and the removal synced
#                                       before the timing starts (every other case writes
#                                       over the output of the run before, and both tools
#                                       then pay the file system's freeing of the file
#                                       they replace)
#   scaling-*                           /merge on the text on 1, 2, 4, 8 and all cores
#   inmemory-1core-*                    the small text: /merge against /fast and sort
#   inmemory-allcores-*                 the small text and the random lines against sort
# Prints "run ..." per timed run, "cmp ..." per check, "median ...", "ratio ...", "curve ..."
# per point of the scaling, "target ..." per target and a closing table of the targets:
#   beyond memory, all cores:  /merge / sort                   <= 0.15
#   scaling:                   /merge 1 core / all cores        >= 6 (the target is for 15 cores)
#   in memory, all cores:      /merge / sort                   <= 0.25
#   one core, beyond memory:   /merge / sort --parallel=1      <= 0.53
#   beyond memory, all cores:  /merge's largest peak RSS (MB)  <= BLOCK_MB + 16
# In memory GNU sort runs without -S: it then sizes its buffer for the whole file, where -S
# the block makes it spill 10 M lines to temporary files (its line records take 32 bytes
# each beside the bytes).
# Inputs go to BUILD_DIR/perf-data (made once, kept), outputs and GNU sort's temporary files
# to BUILD_DIR/perf-merge. Needs python3, GNU time (/usr/bin/time), taskset, shuf and cmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
runs=${3:-3}
block=${4:-256}
inmemory=${5:-200}
for number in "$megabytes" "$runs" "$block" "$inmemory"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "usage: compare_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [INMEMORY_MB]" >&2; exit 2; }
done
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
sorter=$build/bin/Velmar_Keltrum
[ -x "$sorter" ] || { echo "no $sorter: build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
data=$build/perf-data
work=$build/perf-merge
results=$work/results.txt
mkdir -p "$data" "$work/tmp"
# shellcheck source=measure.sh
source "$root/perf/sorter/measure.sh"
cd "$work"
: > "$results"

# ---- inputs (made once, kept for later runs) ------------------------------------------
text=$data/text$megabytes.txt
shuffled=$data/shuffled$megabytes.txt
small=$data/text$inmemory.txt
random=$data/random10M.txt
make_text "$text" "$megabytes"
[ -f "$shuffled" ] || shuf --random-source=<(yes 2026) "$text" -o "$shuffled"
make_text "$small" "$inmemory"
[ -f "$random" ] || python3 - "$random" <<'PY'
import random, sys
rng = random.Random(10)
alphabet = bytes(range(33, 127))
with open(sys.argv[1], "wb") as out:
    for _ in range(100):
        out.write(b"".join(bytes(rng.choices(alphabet, k=rng.randint(1, 30))) + b"\n" for _ in range(100000)))
PY
inblock=$((inmemory * 2 > 1024 ? inmemory * 2 : 1024))
cores=$(nproc)
one=$(first_cores 1)
print_machine
for f in "$text" "$shuffled" "$small" "$random"; do print_input "$f"; done
echo "one core: taskset -c $one; all cores: $cores; GNU sort's default threads: $((cores < 8 ? cores : 8))"
echo "blocks: $block MB beyond memory, $inblock MB in memory"

# ---- timed cases ----------------------------------------------------------------------
# interleave CASE NAME CMD... [-- NAME CMD...]...: RUNS rounds of every command of CASE,
# in the order given in odd rounds and the reverse order in even ones; with prepare set,
# the command it names runs before each timed one.
interleave() {
  local case=$1
  shift
  local names=() commands=() command=() i k order
  while [ $# -gt 0 ]; do
    names+=("$1")
    shift
    command=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do command+=("$1"); shift; done
    [ $# -eq 0 ] || shift
    commands+=("$(printf '%q ' "${command[@]}")")
  done
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      mapfile -t order < <(seq 0 $((${#names[@]} - 1)))
    else
      mapfile -t order < <(seq $((${#names[@]} - 1)) -1 0)
    fi
    for k in "${order[@]}"; do
      [ -z "${prepare:-}" ] || "$prepare"
      eval "measure \"\$case\" \"\${names[k]}\" \"\$i\" ${commands[k]}"
    done
  done
}

# check INPUT BLOCK_MB: the merge mode's outputs in both directions against GNU sort's.
check() {
  local input=$1 mb=$2 direction reverse
  for direction in ascend descend; do
    reverse=""
    [ $direction = descend ] && reverse=-r
    "$sorter" "$input" /merge /$direction "$mb" > /dev/null
    env LC_ALL=C sort $reverse -S "${block}M" -T "$work/tmp" "$input" -o gnu.txt
    same_bytes "$(basename "$input") /merge /$direction" Keltrum.txt gnu.txt || exit 1
  done
}

# no_earlier_output: neither tool's output is there, and the file system has freed it.
no_earlier_output() {
  rm -f Keltrum.txt gnu.txt
  sync
}

sort1=(taskset -c "$one" env LC_ALL=C sort --parallel=1 -T "$work/tmp" -o gnu.txt)
sortN=(env LC_ALL=C sort -T "$work/tmp" -o gnu.txt)

for input in "$text" "$shuffled"; do
  name=$(basename "$input" .txt)
  interleave "beyond-1core-$name" merge taskset -c "$one" "$sorter" "$input" /merge /ascend "$block" \
    -- sort-parallel1 "${sort1[@]}" -S "${block}M" "$input"
  interleave "beyond-allcores-$name" merge "$sorter" "$input" /merge /ascend "$block" \
    -- sort "${sortN[@]}" -S "${block}M" "$input"
  prepare=no_earlier_output interleave "beyond-fresh-allcores-$name" merge "$sorter" "$input" /merge /ascend "$block" \
    -- sort "${sortN[@]}" -S "${block}M" "$input"
  check "$input" "$block"
done

# The scaling curve: 1, 2, 4, 8 and all usable cores.
points=()
for k in 1 2 4 8; do ((k < cores)) && points+=("$k"); done
points+=("$cores")
curve=()
for k in "${points[@]}"; do
  curve+=("cores$k" taskset -c "$(first_cores "$k")" "$sorter" "$text" /merge /ascend "$block" --)
done
unset 'curve[${#curve[@]}-1]'
interleave "scaling-$(basename "$text" .txt)" "${curve[@]}"

name=$(basename "$small" .txt)
interleave "inmemory-1core-$name" merge taskset -c "$one" "$sorter" "$small" /merge /ascend "$inblock" \
  -- fast taskset -c "$one" "$sorter" "$small" /fast /ascend "$inblock" \
  -- sort-parallel1 "${sort1[@]}" "$small"
for input in "$small" "$random"; do
  interleave "inmemory-allcores-$(basename "$input" .txt)" merge "$sorter" "$input" /merge /ascend "$inblock" \
    -- sort "${sortN[@]}" "$input"
  check "$input" "$inblock"
done

# ---- the disk's own speed on the file beyond memory -----------------------------------
for ((i = 1; i <= runs; i++)); do
  measure disk cat "$i" cat "$text"
  measure disk cp "$i" cp "$text" copy.txt
done
rm -f copy.txt gnu.txt Keltrum.txt
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- summary --------------------------------------------------------------------------
python3 - "$results" "$root/perf/sorter" "$text" "$shuffled" "$small" "$random" "$cores" "${points[*]}" "$block" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
import figures
runs = figures.load(sys.argv[1])
text, shuffled, small, random_lines = (os.path.splitext(os.path.basename(p))[0] for p in sys.argv[3:7])
cores = int(sys.argv[7])
points = [int(k) for k in sys.argv[8].split()]
block = int(sys.argv[9])
sizes = {}
for path in sys.argv[3:7]:
    name = os.path.splitext(os.path.basename(path))[0]
    for case, _ in runs:
        if case.endswith("-" + name):
            sizes[case] = os.path.getsize(path)
sizes["disk"] = os.path.getsize(sys.argv[3])
figures.print_medians(runs, sizes)
for (case, cmd) in runs:
    if cmd != "merge":
        value = figures.ratio(runs, case, "merge", case, cmd)
        if value is not None:
            print(f"ratio case={case} merge/{cmd}={value:.3f}")
scaling = "scaling-" + text
base = figures.median(runs, scaling, "cores1")
for k in points:
    wall = figures.median(runs, scaling, f"cores{k}")
    print(f"curve case={scaling} cores={k} wall_s={wall:.3f} speedup={base / wall:.2f} efficiency={base / wall / k:.2f}")
print()
targets = figures.Targets()
for name in (text, shuffled):
    targets.check(f"{name} beyond memory, all cores: /merge / sort", figures.ratio(
        runs, f"beyond-allcores-{name}", "merge", f"beyond-allcores-{name}", "sort"), "<=", 0.15, "median wall ratio")
speedup = base / figures.median(runs, scaling, f"cores{cores}")
note = "" if cores == 15 else f" (on {cores} cores, the target is for 15)"
targets.check(f"{text} scaling: /merge 1 core / {cores} cores{note}", speedup, ">=", 6, "speedup")
for name in (small, random_lines):
    targets.check(f"{name} in memory, all cores: /merge / sort", figures.ratio(
        runs, f"inmemory-allcores-{name}", "merge", f"inmemory-allcores-{name}", "sort"), "<=", 0.25, "median wall ratio")
for name in (text, shuffled):
    targets.check(f"{name} beyond memory, one core: /merge / sort --parallel=1", figures.ratio(
        runs, f"beyond-1core-{name}", "merge", f"beyond-1core-{name}", "sort-parallel1"), "<=", 0.53, "median wall ratio")
for name in (text, shuffled):
    targets.check(f"{name} beyond memory, all cores: /merge peak memory, MB", figures.peak_mb(
        runs, f"beyond-allcores-{name}", "merge"), "<=", block + 16, "largest peak RSS, MB (block + 16)")
targets.summary()
PY
