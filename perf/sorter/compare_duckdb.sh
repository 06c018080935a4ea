#!/usr/bin/env bash
# Times the sorter's merge mode against a column store, DuckDB (npm @duckdb/node-api, whose
# package carries the prebuilt library), beyond memory and in memory, with its default
# threads and with one; medians of interleaved rounds, page cache warm. DuckDB loads the
# lines as one VARCHAR column and writes them back with ORDER BY l COLLATE "binary", under a
# memory_limit of the sorter's block, spilling to a folder on the same file system as the
# sorter's runs (perf/sorter/duckdb/sort_lines.mjs). Every output is compared with cmp
# against GNU sort's (LC_ALL=C); a DuckDB output that differs is reported and its figures are
# left out of the targets.
#
# DuckDB's VARCHAR holds UTF-8 alone, its CSV writer writes nothing else and its CSV reader
# takes a CR as a line break, so it cannot carry make_text.py's lines (bytes above 127 that
# are not UTF-8, CR LF endings) through unchanged. This script therefore sorts an ASCII copy
# of make_text.py's text: the same lines with every byte above 127 mapped onto printable
# ASCII (tr) and every CR removed, so no line is empty and none holds a TAB (DuckDB's column
# delimiter here). /merge and GNU sort sort the same copy.
#
# When DuckDB's default threads run out of memory at the block (each thread takes its own
# share of the limit), the all-cores row beyond memory uses the largest power of two of
# threads below it that completes two trial runs, and says so. A timed DuckDB run that still
# fails gives a "run ... failed=" line; its figure is then the median of the other runs.
#
# Usage: perf/sorter/compare_duckdb.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [INMEMORY_MB]
#   MEGABYTES    size of make_text.py's text beyond memory (default 2048)
#   RUNS         interleaved rounds of each case (default 3; at least 3)
#   BLOCK_MB     the sorter's block and DuckDB's memory_limit beyond memory (default 256)
#   INMEMORY_MB  size of the text sorted in memory (default 200), with a block and limit of
#                max(1024, 2 x INMEMORY_MB)
# Prints "run ..." per timed run, "cmp ..." per check, "median ...", "ratio ...", "target ..."
# per target and a closing table:
#   beyond memory (all cores, and one core):  /merge / DuckDB  <= 0.5
#   in memory (all cores, and one core):      /merge / DuckDB  <= 0.7
# Installs DuckDB once with `npm install --prefix BUILD_DIR/perf-duckdb @duckdb/node-api`
# (the package.json beside sort_lines.mjs fixes the major version); inputs go to
# BUILD_DIR/perf-data, outputs and temporary files to BUILD_DIR/perf-duckdb/work.
# Needs node and npm, python3, GNU time (/usr/bin/time), taskset and cmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
megabytes=${2:-2048}
runs=${3:-3}
block=${4:-256}
inmemory=${5:-200}
for number in "$megabytes" "$runs" "$block" "$inmemory"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "usage: compare_duckdb.sh [BUILD_DIR] [MEGABYTES] [RUNS] [BLOCK_MB] [INMEMORY_MB]" >&2; exit 2; }
done
[ "$runs" -ge 3 ] || { echo "RUNS must be at least 3" >&2; exit 2; }
sorter=$build/bin/Velmar_Keltrum
[ -x "$sorter" ] || { echo "no $sorter: build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
for tool in node npm; do
  command -v "$tool" > /dev/null || { echo "compare_duckdb.sh: needs $tool (Debian packages nodejs npm)" >&2; exit 2; }
done
data=$build/perf-data
prefix=$build/perf-duckdb
work=$prefix/work
results=$work/results.txt
mkdir -p "$data" "$work/tmp" "$work/duckdb-tmp"
# shellcheck source=measure.sh
source "$root/perf/sorter/measure.sh"

# ---- DuckDB ---------------------------------------------------------------------------
cp "$root/perf/sorter/duckdb/sort_lines.mjs" "$prefix/"
if [ ! -f "$prefix/node_modules/@duckdb/node-api/package.json" ]; then
  cp "$root/perf/sorter/duckdb/package.json" "$prefix/"
  npm install --prefix "$prefix" @duckdb/node-api > "$work/npm.log" 2>&1 \
    || { cat "$work/npm.log" >&2; echo "compare_duckdb.sh: npm could not install @duckdb/node-api" >&2; exit 1; }
fi
duckdb=(node "$prefix/sort_lines.mjs")
package_version() { node -p "require('$prefix/node_modules/$1/package.json').version"; }
cd "$work"
: > "$results"

# ---- inputs (made once, kept for later runs) ------------------------------------------
# ascii_copy SOURCE TARGET: SOURCE without CRs and with bytes above 127 mapped onto ASCII;
# refuses a copy that still holds an empty line or a byte outside the space to the tilde.
ascii_copy() {
  [ -f "$2" ] && return
  LC_ALL=C tr -d '\r' < "$1" | LC_ALL=C tr '\200-\377' '!-~!-~' > "$2.part"
  if LC_ALL=C grep -q -v '^[ -~][ -~]*$' "$2.part"; then
    echo "compare_duckdb.sh: $2 holds a line DuckDB would change" >&2
    exit 1
  fi
  mv "$2.part" "$2"
}
make_text "$data/text$megabytes.txt" "$megabytes"
make_text "$data/text$inmemory.txt" "$inmemory"
big=$data/ascii$megabytes.txt
small=$data/ascii$inmemory.txt
ascii_copy "$data/text$megabytes.txt" "$big"
ascii_copy "$data/text$inmemory.txt" "$small"
inblock=$((inmemory * 2 > 1024 ? inmemory * 2 : 1024))
cores=$(nproc)
one=$(first_cores 1)
print_machine
print_input "$big"
print_input "$small"
echo "peer: DuckDB $(package_version @duckdb/node-bindings) (@duckdb/node-api $(package_version @duckdb/node-api), node $(node --version))"
echo "one core: taskset -c $one, DuckDB threads=1; blocks and memory limits: $block MB beyond memory, $inblock MB in memory"

# The reference outputs, untimed.
env LC_ALL=C sort -S "${block}M" -T "$work/tmp" "$big" -o gnu-big.txt
env LC_ALL=C sort -S "${inblock}M" -T "$work/tmp" "$small" -o gnu-small.txt

# DuckDB's threads beyond memory: its default, or the largest power of two below it that
# completes two trial runs (untimed) at the block; a thread count that runs out of memory
# only now and then still fails some trials.
threads=-1
for candidate in 0 8 4 2 1; do
  ((candidate < cores)) || [ "$candidate" = 0 ] || continue
  shown=$([ "$candidate" = 0 ] && echo "default($cores)" || echo "$candidate")
  if "${duckdb[@]}" "$big" duck.txt "$block" "$candidate" "$work/duckdb-tmp" > trial.txt 2>&1 &&
    "${duckdb[@]}" "$big" duck.txt "$block" "$candidate" "$work/duckdb-tmp" > trial.txt 2>&1; then
    threads=$candidate
    break
  fi
  echo "duckdb trial threads=$shown memory_limit=${block}MiB: $(tail -1 trial.txt)"
done
[ "$threads" -ge 0 ] || { echo "compare_duckdb.sh: DuckDB runs out of memory at ${block} MB even on one thread" >&2; exit 1; }
beyond_threads=$([ "$threads" = 0 ] && echo "$cores" || echo "$threads")
echo "duckdb beyond memory, all cores: threads=$beyond_threads$([ "$threads" = 0 ] && echo " (its default)" || echo " (its default $cores ran out of memory)")"

# ---- timed cases ----------------------------------------------------------------------
# duckdb_run CASE ROUND INPUT REFERENCE BLOCK_MB THREADS PREFIX...: one timed DuckDB run
# (a failure gives its "run ... failed=" line and the rounds go on); the output of every
# run that completes is compared with the reference, a difference recorded in differs.txt.
duckdb_run() {
  local case=$1 round=$2 input=$3 reference=$4 mb=$5 t=$6
  shift 6
  rm -f duck.txt
  may_fail=1 measure "$case" duckdb "$round" "$@" "${duckdb[@]}" "$input" duck.txt "$mb" "$t" "$work/duckdb-tmp" || return 0
  same_bytes "$case DuckDB round $round" duck.txt "$reference" || echo "$case" >> differs.txt
}

# duckdb_case CASE INPUT REFERENCE BLOCK_MB THREADS PREFIX...: RUNS rounds of /merge and of
# DuckDB with THREADS (0: its default), the order alternating, both under PREFIX (nothing,
# or taskset); then the sorter's last output against the reference.
duckdb_case() {
  local case=$1 input=$2 reference=$3 mb=$4 t=$5 i
  shift 5
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      measure "$case" merge "$i" "$@" "$sorter" "$input" /merge /ascend "$mb"
      duckdb_run "$case" "$i" "$input" "$reference" "$mb" "$t" "$@"
    else
      duckdb_run "$case" "$i" "$input" "$reference" "$mb" "$t" "$@"
      measure "$case" merge "$i" "$@" "$sorter" "$input" /merge /ascend "$mb"
    fi
  done
  same_bytes "$case /merge" Keltrum.txt "$reference" || exit 1
}

: > differs.txt
duckdb_case "beyond-allcores-$(basename "$big" .txt)" "$big" gnu-big.txt "$block" "$threads"
duckdb_case "beyond-1core-$(basename "$big" .txt)" "$big" gnu-big.txt "$block" 1 taskset -c "$one"
duckdb_case "inmemory-allcores-$(basename "$small" .txt)" "$small" gnu-small.txt "$inblock" 0
duckdb_case "inmemory-1core-$(basename "$small" .txt)" "$small" gnu-small.txt "$inblock" 1 taskset -c "$one"
rm -f duck.txt Keltrum.txt trial.txt
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- summary --------------------------------------------------------------------------
python3 - "$results" "$root/perf/sorter" "$big" "$small" "$cores" "$beyond_threads" differs.txt <<'PY'
import os, sys
sys.path.insert(0, sys.argv[2])
import figures
runs = figures.load(sys.argv[1])
big, small = (os.path.splitext(os.path.basename(p))[0] for p in sys.argv[3:5])
cores, beyond_threads = int(sys.argv[5]), int(sys.argv[6])
differs = set(open(sys.argv[7]).read().split())
sizes = {case: os.path.getsize(sys.argv[3] if big in case else sys.argv[4]) for case, _ in runs}
figures.print_medians(runs, sizes)
for case, cmd in runs:
    if cmd == "duckdb":
        print(f"ratio case={case} merge/duckdb={figures.ratio(runs, case, 'merge', case, 'duckdb'):.3f}"
              + (" duckdb_output=DIFFERENT" if case in differs else " duckdb_output=identical"))
print()
targets = figures.Targets()
rows = [(f"beyond-allcores-{big}", f"{big} beyond memory, all cores: /merge / DuckDB", 0.5,
         "" if beyond_threads == cores else f" (DuckDB on {beyond_threads} threads)"),
        (f"beyond-1core-{big}", f"{big} beyond memory, one core: /merge / DuckDB", 0.5, ""),
        (f"inmemory-allcores-{small}", f"{small} in memory, all cores: /merge / DuckDB", 0.7, ""),
        (f"inmemory-1core-{small}", f"{small} in memory, one core: /merge / DuckDB", 0.7, "")]
failed = figures.failures(sys.argv[1])
for case, label, limit, note in rows:
    count = failed.get((case, "duckdb"), 0)
    what = "median wall ratio" + (f"; DuckDB failed {count} of its runs, the median is of the rest" if count else "")
    targets.check(label + note, figures.ratio(runs, case, "merge", case, "duckdb"), "<=", limit, what,
                  "DuckDB's output differs from GNU sort's" if case in differs else
                  "DuckDB failed every run" if (case, "duckdb") not in runs else "")
targets.summary()
PY
