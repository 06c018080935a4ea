#!/usr/bin/env bash
# Times the sorter's merge mode on a cold page cache, on a file larger than the free RAM,
# against the I/O floor of the same disk measured in the same run, with GNU sort beside it.
#
# RAM is made less free for the run: hold_memory.py maps, writes and locks (mlock, where
# allowed) memory in steps until the kernel's MemAvailable is down to FREE_MB, and holds it
# until the timed runs are done, so that a file of a few GB is larger than what the page cache and the sort can use.
# The machine may be shared: when other processes take memory until less than a quarter of
# FREE_MB is available, the holder gives 64 MB steps back, and the script says how much at
# the end. Its oom_score_adj is 1000: if memory still runs out, the kernel ends the holder
# first, and this script then stops with a message (the figures would no longer be cold). Before each timed run the page cache is dropped
# (sync; echo 3 > /proc/sys/vm/drop_caches) where the script may, as root; otherwise it
# says so, runs without the drop and reads with iflag=direct for the floor.
#
# Each round times, each after a drop:
#   floor   read the input once       dd if=INPUT of=/dev/null bs=4M
#           write a runs-size file    yes ... | dd of=FILE bs=4M count=SIZE conv=fdatasync
#           read that file back       dd if=FILE of=/dev/null bs=4M
#           write an output-size file yes ... | dd of=FILE bs=4M count=SIZE conv=fdatasync
#   merge   Velmar_Keltrum INPUT /merge /ascend BLOCK_MB, then sync -d Keltrum.txt
#   sort    LC_ALL=C sort -S BLOCK_MB -T TMP INPUT -o OUT, then sync -d OUT
# The runs file of a single-pass merge has the input's size, the output too; the written
# files hold text lines (not zeros, which a disk might store as holes). The sort's figure
# includes writing its output to the disk, as the floor's fdatasync does; the sorter's own
# "Total time" line (without the flush and the process start) is printed beside it.
#
# Usage: perf/sorter/cold_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [FREE_MB]
#   MEGABYTES  size of make_text.py's text (default 4096)
#   RUNS       rounds (default 3; at least 3)
#   BLOCK_MB   the sorter's block and GNU sort's -S (default 1024)
#   FREE_MB    memory left available while the runs are timed (default 5/8 of MEGABYTES;
#              0 holds nothing, for a machine whose free RAM is already below the file)
# Prints "memory ..." and "cache ..." lines for the set-up, "run ..." per timed run,
# "clocks ..." per sorter run, "cmp ..." for the last round's outputs, "median ...",
# "floor ...", "ratio ...", "target ..." and a closing table:
#   merge wall time (with its output flushed) / I/O floor   <= 1.3
#   the merge's largest peak RSS (MB)                       <= BLOCK_MB + 16
# The input goes to BUILD_DIR/perf-data (made once, kept), everything else to
# BUILD_DIR/perf-cold, on the same file system. Needs python3, GNU time (/usr/bin/time),
# dd, cmp, and about 4 x MEGABYTES of free disk beside the input.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-4096}
runs=${3:-3}
block=${4:-1024}
free_mb=${5:-$((megabytes * 5 / 8))}
for number in "$megabytes" "$runs" "$block"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "usage: cold_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [FREE_MB]" >&2; exit 2; }
done
[[ "$free_mb" =~ ^[0-9]+$ ]] || { echo "usage: cold_merge.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [FREE_MB]" >&2; exit 2; }
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
sorter=$build/bin/Velmar_Keltrum
[ -x "$sorter" ] || { echo "no $sorter: build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
data=$build/perf-data
work=$build/perf-cold
results=$work/results.txt
mkdir -p "$data" "$work/tmp"
# shellcheck source=measure.sh
source "$root/perf/sorter/measure.sh"
cd "$work"
: > "$results"

input=$data/text$megabytes.txt
# Beside the input: the runs, Keltrum.txt, GNU sort's temporary files and its output.
needed_mb=$((megabytes * 4))
[ -f "$input" ] || needed_mb=$((needed_mb + megabytes))
free_disk_mb=$(df -m --output=avail "$work" | tail -1 | tr -d ' ')
((free_disk_mb >= needed_mb)) || { echo "cold_merge.sh: needs about $needed_mb MB of free disk in $work, has $free_disk_mb MB" >&2; exit 2; }
make_text "$input" "$megabytes"
size=$(stat -c %s "$input")
print_machine
print_input "$input"
[ "$(stat -c %d "$data")" = "$(stat -c %d "$work")" ] \
  || echo "note: $data and $work are on different file systems"
echo "disk: $(df -h --output=source,fstype,size,avail "$work" | tail -1)"

# ---- dropping the page cache ----------------------------------------------------------
if [ "$(id -u)" = 0 ] && sync && (echo 3 > /proc/sys/vm/drop_caches) 2> /dev/null; then
  can_drop=1
  direct=()
  echo "cache dropped before every timed run (sync; echo 3 > /proc/sys/vm/drop_caches)"
else
  can_drop=0
  direct=(iflag=direct)
  echo "cache NOT dropped: writing /proc/sys/vm/drop_caches needs root; the sorts may find some of their files cached, the floor reads use iflag=direct"
fi
drop() { if ((can_drop)); then sync; echo 3 > /proc/sys/vm/drop_caches; fi; }

# ---- less free RAM --------------------------------------------------------------------
available_mb() { awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo; }
drop
before=$(available_mb)
holder=""
held_mb=0
rm -f holder.log
if ((free_mb > 0 && before > free_mb)); then
  exec {held}< <(python3 "$root/perf/sorter/hold_memory.py" "$free_mb" 7200 2> "$work/holder.log")
  holder=$!
  trap 'kill "$holder" 2> /dev/null || true' EXIT
  read -r line <&"$held" || { echo "cold_merge.sh: the memory holder did not start" >&2; exit 1; }
  echo "memory $line"
  held_mb=$(awk '{ print $2 }' <<< "$line")
fi
during=$(available_mb)
echo "memory total_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo) available_before_mb=$before held_mb=$held_mb available_mb=$during input_mb=$((size / 1048576)) input_larger_than_available=$( ((size / 1048576 > during)) && echo yes || echo NO)"

# holder_alive: stops the script when the memory holder is gone.
holder_alive() {
  if [ -n "$holder" ] && ! kill -0 "$holder" 2> /dev/null; then
    echo "cold_merge.sh: the memory holder was ended (out of memory elsewhere on the machine?); the runs since are not cold, stopping" >&2
    exit 1
  fi
}

# ---- timed rounds ---------------------------------------------------------------------
pattern=$(printf '%0255d' 0)
write_file() { yes "$pattern" | dd of="$1" bs=4M iflag=fullblock,count_bytes count="$size" conv=fdatasync status=none; }
export pattern size
export -f write_file
# cold CASE NAME ROUND COMMAND...: drops the cache, then one timed run.
cold() { drop; measure "$@"; holder_alive; }

for ((i = 1; i <= runs; i++)); do
  rm -f floor-runs.bin floor-out.bin
  cold floor read-input "$i" dd if="$input" of=/dev/null bs=4M "${direct[@]}" status=none
  cold floor write-runs "$i" bash -c 'write_file floor-runs.bin'
  cold floor read-runs "$i" dd if=floor-runs.bin of=/dev/null bs=4M "${direct[@]}" status=none
  cold floor write-output "$i" bash -c 'write_file floor-out.bin'
  rm -f floor-runs.bin floor-out.bin
  steps=(merge sort)
  ((i % 2)) || steps=(sort merge)
  for step in "${steps[@]}"; do
    if [ "$step" = merge ]; then
      rm -f Keltrum.txt
      cold cold merge "$i" sh -c '"$@" && sync -d Keltrum.txt' merge "$sorter" "$input" /merge /ascend "$block"
      echo "clocks case=cold cmd=merge round=$i total_ms=$(tr '\r' '\n' < stdout.txt | sed -n 's/^Total time: \([0-9,]*\) clocks\.$/\1/p' | tr -d ,)"
    else
      rm -f gnu.txt
      cold cold sort "$i" sh -c '"$@" && sync -d gnu.txt' sort env LC_ALL=C sort -S "${block}M" -T "$work/tmp" "$input" -o gnu.txt
    fi
  done
done
if [ -n "$holder" ]; then
  kill "$holder"
  wait "$holder" 2> /dev/null || true
  exec {held}<&-
  holder=""
fi
if [ -s holder.log ]; then
  echo "memory released_mb=$(($(wc -l < holder.log) * 64)) (the holder gave memory back to other processes during the runs; lowest available: $(awk -F= '{ print $NF }' holder.log | sort -n | head -1) MB)"
elif [ "$held_mb" -gt 0 ]; then
  echo "memory released_mb=0"
fi
same_bytes "cold /merge, last round" Keltrum.txt gnu.txt || exit 1
rm -f Keltrum.txt gnu.txt
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- summary --------------------------------------------------------------------------
python3 - "$results" "$root/perf/sorter" "$size" "$block" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import figures
runs = figures.load(sys.argv[1])
size = int(sys.argv[3])
block = int(sys.argv[4])
figures.print_medians(runs, {"floor": size, "cold": size})
parts = ["read-input", "write-runs", "read-runs", "write-output"]
floor = sum(figures.median(runs, "floor", part) for part in parts)
print(f"floor wall_s={floor:.3f} parts=\"" + " + ".join(f"{part} {figures.median(runs, 'floor', part):.3f}" for part in parts) + '"')
merge = figures.median(runs, "cold", "merge")
print(f"ratio case=cold merge/floor={merge / floor:.3f} sort/floor={figures.median(runs, 'cold', 'sort') / floor:.3f}"
      f" merge/sort={figures.ratio(runs, 'cold', 'merge', 'cold', 'sort'):.3f}")
print()
targets = figures.Targets()
targets.check(f"{size // 1048576} MB cold, beyond free RAM: /merge wall / I/O floor", merge / floor, "<=", 1.3,
              "median wall time with the output flushed, over the sum of the floor's medians")
targets.check(f"{size // 1048576} MB cold: /merge peak memory, MB", figures.peak_mb(runs, "cold", "merge"), "<=",
              block + 16, "largest peak RSS, MB (block + 16)")
targets.summary()
PY
