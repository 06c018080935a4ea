# shellcheck shell=bash
# Shell helpers of the sorter's measurement scripts (sourced by them, not run).
# The sourcing script sets: root (the source tree), work (its work folder, the current
# directory of every timed run) and results (the file that measure() appends to).

# print_machine: the machine line of every script (cores, processor, memory, load).
print_machine() {
  echo "machine: $(nproc) usable cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
    "$(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg) at $(date +%H:%M:%S)"
}

# print_input FILE: one line with the file's size in bytes and its line count.
print_input() {
  echo "input: $1, $(stat -c %s "$1") bytes, $(wc -l < "$1") lines"
}

# make_text FILE MEGABYTES: make_text.py's seeded text, made once and kept for later runs.
make_text() {
  if [ ! -f "$1" ]; then
    python3 "$root/perf/sorter/make_text.py" "$1.part" "$2"
    mv "$1.part" "$1"
  fi
}

# measure CASE CMD ROUND COMMAND...: runs COMMAND in $work with its standard output and
# error to stdout.txt and stderr.txt there, prints and appends to $results the line
#   run case=CASE cmd=CMD round=ROUND wall_s=S peak_kb=K read_bytes=R written_bytes=W
# The wall time is taken in the wrapping shell around COMMAND alone; the peak resident
# memory is GNU time's (the largest of the processes it waited for); the bytes are the
# wrapping shell's rchar and wchar of /proc/PID/io before and after: a process's counters
# include those of the children it has reaped, so the difference is COMMAND's (and a few
# hundred bytes of the shell's own reads of the file). A failing COMMAND ends the script
# with its exit code and the ends of its standard output and error; with may_fail=1 it
# gives the line "run case=CASE cmd=CMD round=ROUND failed=CODE reason=..." instead and
# returns 1.
measure() {
  local case=$1 name=$2 round=$3
  shift 3
  local status=0
  /usr/bin/time -f '%M' -o "$work/time.txt" bash -c '
    io() { local k v; while read -r k v; do case $k in rchar:) r=$v;; wchar:) w=$v;; esac; done < /proc/$$/io; }
    io; r0=$r; w0=$w; t0=$EPOCHREALTIME
    "$@" > "'"$work"'/stdout.txt" 2> "'"$work"'/stderr.txt" || exit
    t1=$EPOCHREALTIME; io
    echo "$t0 $t1 $((r - r0)) $((w - w0))" > "'"$work"'/io.txt"' measure "$@" || status=$?
  if [ "$status" -ne 0 ] && [ "${may_fail:-0}" = 1 ]; then
    local reason
    reason=$(tail -1 "$work/stderr.txt" | tr -d '"' | cut -c1-160)
    echo "run case=$case cmd=$name round=$round failed=$status reason=\"$reason\"" | tee -a "$results"
    return 1
  fi
  if [ "$status" -ne 0 ]; then
    echo "FAILED: case=$case cmd=$name round=$round exit code $status: $*" >&2
    tail -c 2000 "$work/stdout.txt" | tr '\r' '\n' | tail -5 >&2
    tail -5 "$work/stderr.txt" >&2
    exit 1
  fi
  local t0 t1 rchar wchar
  read -r t0 t1 rchar wchar < "$work/io.txt"
  local line
  line="run case=$case cmd=$name round=$round wall_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')"
  line+=" peak_kb=$(tail -1 "$work/time.txt") read_bytes=$rchar written_bytes=$wchar"
  echo "$line"
  echo "$line" >> "$results"
}

# same_bytes WHAT FILE REFERENCE: prints "cmp WHAT: identical to REFERENCE" and returns 0, or
# "cmp WHAT: DIFFERENT from REFERENCE (first difference ...)" and returns 1.
same_bytes() {
  local what=$1 file=$2 reference=$3 difference
  if difference=$(cmp "$file" "$reference" 2>&1); then
    echo "cmp $what: identical to $reference"
  else
    echo "cmp $what: DIFFERENT from $reference ($difference)"
    return 1
  fi
}

# first_cores N: the first N processors of this process's affinity mask, as a taskset list.
first_cores() {
  python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1"
}
