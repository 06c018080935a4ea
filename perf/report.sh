#!/usr/bin/env bash
# Performance report of the suite on this machine: a Markdown table, data files and plots.
#
#   - Sorting: Velmar_Keltrum in each of its modes against GNU sort (`LC_ALL=C sort -S 50%`,
#     with --parallel=1 and with its default threads) over a range of text sizes; every
#     output is compared with `cmp` against GNU sort's output of the same file.
#   - Quenlit against std::stable_sort and std::multiset of the same records (QuenlitPeers),
#     on one record file of 10,000,000 records; each peer's result is compared with Quenlit's.
#   - timer against /usr/bin/time, both running `true`.
# Times are medians of several runs (hyperfine for the sorting and the timer, GNU time for
# Quenlit, whose own clocks are read from its output); each sorting point is first run once
# under GNU time for its peak resident memory and its output, which also warms the cache.
#
# Usage: perf/report.sh [--full] [--sizes "MB ..."] [--slow-sizes "MB ..."]
#                       [--merge-sizes "MB ..."] [--merge-block MB] [--runs N]
#                       [--quenlit-runs N] [--timer-runs N] [--build DIR] [--out DIR]
#   default (quick, a few minutes): sizes 8 16 32 64 MB, /slow 1 2 4 MB, /merge with a 16 MB
#     block on the sizes, 3 runs, Quenlit once, timer 200 runs;
#   --full: sizes 25 50 100 200 400 MB, /slow 2 4 8 16 MB, /merge with a 64 MB block on 25 to
#     800 MB, 5 runs, Quenlit 3 times, timer 500 runs.
#   --quenlit-runs 0 leaves Quenlit out.
# Writes OUT (default BUILD/perf-report; BUILD defaults to build/): report.md, sorting.dat
# and one series-*.dat per program and mode, quenlit.dat, timer.dat, sorting.svg,
# sorting.png, and raw/ with the hyperfine JSON files; texts and records are kept in
# OUT/data/ for the next run. Fails when any output differs from GNU sort's, or a peer's
# result from Quenlit's.
# Needs: a release build (made here if missing), python3, hyperfine, gnuplot, GNU time and
# GNU sort (Debian packages hyperfine, gnuplot-nox or gnuplot, time, coreutils).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: perf/report.sh [--full] [--sizes \"MB ...\"] [--slow-sizes \"MB ...\"] [--merge-sizes \"MB ...\"] [--merge-block MB] [--runs N] [--quenlit-runs N] [--timer-runs N] [--build DIR] [--out DIR]" >&2
  exit 2
}

sizes="8 16 32 64"
slow_sizes="1 2 4"
merge_sizes=""
merge_block=16
runs=3
quenlit_runs=1
timer_runs=200
build=$root/build
out=""
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || [ "$1" = --full ] || usage
  case "$1" in
    --full)
      sizes="25 50 100 200 400" slow_sizes="2 4 8 16" merge_sizes="25 50 100 200 400 800"
      merge_block=64 runs=5 quenlit_runs=3 timer_runs=500
      shift ;;
    --sizes) sizes=$2; shift 2 ;;
    --slow-sizes) slow_sizes=$2; shift 2 ;;
    --merge-sizes) merge_sizes=$2; shift 2 ;;
    --merge-block) merge_block=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --quenlit-runs) quenlit_runs=$2; shift 2 ;;
    --timer-runs) timer_runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) usage ;;
  esac
done
merge_sizes=${merge_sizes:-$sizes}
for number in $sizes $slow_sizes $merge_sizes $merge_block $runs $quenlit_runs $timer_runs; do
  [[ "$number" =~ ^[0-9]+$ ]] || usage
done
[ "$runs" -ge 1 ] && [ "$timer_runs" -ge 1 ] || usage
for tool in python3 hyperfine gnuplot /usr/bin/time sort cmp; do
  command -v "$tool" >/dev/null || { echo "perf/report.sh: missing $tool" >&2; exit 2; }
done

build=$(mkdir -p "$build" && cd "$build" && pwd)
out=${out:-$build/perf-report}
mkdir -p "$out/raw" "$out/data" "$out/work"
out=$(cd "$out" && pwd)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(Velmar_Keltrum timer MakeQuenlitRecords Quenlit)
[ "$quenlit_runs" -gt 0 ] && targets+=(QuenlitPeers)
cmake --build "$build" --target "${targets[@]}" >/dev/null
sorter=$build/bin/Velmar_Keltrum
timer=$build/bin/timer

cores=$(nproc)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
memory=$(free -g | awk '/^Mem:/ { print $2 }')
machine="${cpu:-unknown CPU}, $cores cores, $memory GiB"
gnu_threads=$((cores < 8 ? cores : 8))  # GNU sort's default: the processors, at most 8
echo "machine: $machine"
# The load when the report starts and ends: other work on the machine shows here.
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Sorting: one row per program and mode.
# label | plot title | sizes (main, slow or merge) | command after the input path, or
#   "gnu" and the options of GNU sort. A mode that this build of the sorter does not
#   support is left out.
modes=(
  "keltrum-fast|Velmar_Keltrum /fast|main|/fast /ascend 1024"
  "keltrum-merge|Velmar_Keltrum /merge ($merge_block MB block)|merge|/merge /ascend $merge_block"
  "keltrum-slow|Velmar_Keltrum /slow|slow|/slow /ascend 1"
  "gnu-sort-1|GNU sort --parallel=1|all|gnu --parallel=1 -S 50%"
  "gnu-sort|GNU sort ($gnu_threads threads)|all|gnu -S 50%"
)

# supports_mode OPTIONS: true when the sorter sorts a two-line file with these options.
supports_mode() {
  local probe=$out/work/probe
  rm -rf "$probe" && mkdir -p "$probe"
  printf 'b\na\n' > "$probe/in.txt"
  (cd "$probe" && "$sorter" in.txt $1 >/dev/null 2>&1) && [ "$(cat "$probe/Keltrum.txt")" = $'a\nb' ]
}

active=()
styles=()  # each mode keeps its line style, so a skipped mode changes no other's colour
style=0
for row in "${modes[@]}"; do
  style=$((style + 1))
  IFS='|' read -r label title set command <<<"$row"
  if [[ "$command" != gnu* ]] && ! supports_mode "$command"; then
    echo "skipped: $title (this build has no such mode)"
    continue
  fi
  active+=("$row")
  styles+=("$style")
done

# Sizes of a set: main, slow, merge, or all (every size some mode runs on).
sizes_of() {
  case "$1" in
    main) echo "$sizes" ;;
    slow) echo "$slow_sizes" ;;
    merge) echo "$merge_sizes" ;;
    all)
      local wanted="$sizes" row label title set command
      for row in "${active[@]}"; do
        IFS='|' read -r label title set command <<<"$row"
        [ "$set" = slow ] && wanted+=" $slow_sizes"
        [ "$set" = merge ] && wanted+=" $merge_sizes"
      done
      printf '%s\n' $wanted | sort -n -u | tr '\n' ' ' ;;
  esac
}
all_sizes=$(sizes_of all)
largest=$(printf '%s\n' $all_sizes | sort -n | tail -1)

# Texts: the largest is generated once (seeded, kept for the next run); each smaller size
# is its first lines up to that many megabytes.
text_of() { echo "$out/data/text-$1MB.txt"; }
if [ ! -s "$(text_of "$largest")" ]; then
  echo "making $(text_of "$largest") (make_text.py, seed 2026)"
  python3 "$root/perf/sorter/make_text.py" "$(text_of "$largest")" "$largest" 2026
fi
for size in $all_sizes; do
  [ "$size" = "$largest" ] || [ -s "$(text_of "$size")" ] ||
    python3 - "$(text_of "$largest")" "$(text_of "$size")" "$size" <<'PY'
import sys
source, target, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(source, "rb") as f:
    head = f.read(megabytes << 20)
open(target, "wb").write(head[: head.rfind(b"\n") + 1])
PY
done

# hyperfine_stats JSON: one line per command of a hyperfine export: its name, then the
# median, minimum and maximum in seconds.
hyperfine_stats() {
  python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    name = r.get("command", "").replace(" ", "_")
    print(name, "%.6f %.6f %.6f" % (r["median"], r["min"], r["max"]))
PY
}

# run_point LABEL COMMAND SIZE: one check run under GNU time (peak memory, output kept in
# the point's folder), then hyperfine; appends a line to sorting.dat.
: > "$out/sorting.dat"
echo "# label size_mb bytes lines median_s min_s max_s peak_kb check" >> "$out/sorting.dat"
failures=0
run_point() {
  local label=$1 command=$2 size=$3
  local input dir output
  input=$(text_of "$size")
  dir=$out/work/$label
  rm -rf "$dir" && mkdir -p "$dir"
  local argv=()
  if [[ "$command" == gnu* ]]; then
    read -r -a options <<<"${command#gnu }"
    argv=(env LC_ALL=C sort "${options[@]}" "$input" -o "$dir/sorted.txt")
    output=$dir/sorted.txt
  else
    read -r -a options <<<"$command"
    argv=("$sorter" "$input" "${options[@]}")
    output=$dir/Keltrum.txt
  fi
  (cd "$dir" && /usr/bin/time -f '%e %M' -o "$dir/time.txt" "${argv[@]}" >"$dir/stdout.txt") || {
    echo "FAILED: ${argv[*]} (see $dir/stdout.txt)"
    failures=$((failures + 1))
    return
  }
  local peak
  peak=$(awk 'END { print $2 }' "$dir/time.txt")
  local reference=$out/work/reference-$size.txt
  [ -f "$reference" ] || LC_ALL=C sort --parallel=1 -S 50% "$input" -o "$reference"
  local check=identical
  cmp -s "$output" "$reference" || { check=DIFFERS; failures=$((failures + 1)); }
  (cd "$dir" && hyperfine -N --runs "$runs" --warmup 0 --export-json "$out/raw/$label-$size.json" \
     --style none "${argv[*]}" >/dev/null)
  local stats
  stats=$(hyperfine_stats "$out/raw/$label-$size.json")
  stats=${stats#* }  # the name of the command
  echo "$label $size $(stat -c %s "$input") $(wc -l < "$input") $stats $peak $check" >> "$out/sorting.dat"
  printf '%-16s %5s MB  median %8s s  peak %8s KB  %s\n' "$label" "$size" "${stats%% *}" "$peak" "$check"
  rm -f "$output"
}

for size in $all_sizes; do
  for row in "${active[@]}"; do
    IFS='|' read -r label title set command <<<"$row"
    [[ " $(sizes_of "$set") " == *" $size "* ]] || continue
    run_point "$label" "$command" "$size"
  done
  rm -f "$out/work/reference-$size.txt"
done
for row in "${active[@]}"; do
  IFS='|' read -r label title set command <<<"$row"
  awk -v l="$label" '$1 == l' "$out/sorting.dat" > "$out/series-$label.dat"
done

# ---- Plot: time against size, log axes, one line per program and mode.
plot_lines=()
for index in "${!active[@]}"; do
  IFS='|' read -r label title set command <<<"${active[$index]}"
  [ -s "$out/series-$label.dat" ] || continue
  plot_lines+=("'$out/series-$label.dat' using 2:5 with linespoints linestyle ${styles[$index]} title '$title' noenhanced")
done
plot_command=$(IFS=,; echo "${plot_lines[*]}")
# Tics: the measured sizes on x; 1, 2, 5 times the powers of ten on y, over the data.
xtics=$(printf '%s\n' $all_sizes | sort -n -u | paste -sd, -)
read -r ymin ymax < <(awk '!/^#/ { if (min == "" || $5 < min) min = $5; if ($5 > max) max = $5 } END { print min, max }' "$out/sorting.dat")
ytics=$(awk -v lo="$ymin" -v hi="$ymax" 'BEGIN {
  for (p = 1e-4; p <= 1e5; p *= 10) for (m = 1; m <= 5; m += (m == 1 ? 1 : 3)) {
    v = m * p; if (v >= lo / 2.5 && v <= hi * 2.5) printf "%s%g", (n++ ? "," : ""), v } }')
xmin=$(printf '%s\n' $all_sizes | sort -n | head -1)
for terminal in "svg size 1000,700 dynamic font 'sans,13'|sorting.svg" "pngcairo size 1000,700 font 'sans,12'|sorting.png"; do
  gnuplot <<GP
set terminal ${terminal%|*}
set output '$out/${terminal#*|}'
set title "Sorting a text file: median wall time of $runs runs\n{/*0.85 $machine; 1-minute load average ${load_at_start%% *} at the start}"
set xlabel 'input size (MB, log scale)'
set ylabel 'wall time (s, log scale)'
set logscale xy
set xrange [$xmin / 1.25 : $largest * 1.25]
set yrange [$ymin / 1.6 : $ymax * 1.6]
set xtics ($xtics)
set ytics ($ytics)
set format x '%g'
set format y '%g'
set grid xtics ytics lc rgb '#d8d8d8'
set key below maxrows 3 width 2
set style line 1 lc rgb '#1f77b4' lw 2 pt 7 ps 1.1
set style line 2 lc rgb '#2ca02c' lw 2 pt 5 ps 1.1
set style line 3 lc rgb '#9467bd' lw 2 pt 9 ps 1.3
set style line 4 lc rgb '#d62728' lw 2 pt 13 ps 1.3 dt 2
set style line 5 lc rgb '#ff7f0e' lw 2 pt 11 ps 1.3 dt 2
plot $plot_command
GP
done

# ---- Quenlit against its peers.
: > "$out/quenlit.dat"
if [ "$quenlit_runs" -gt 0 ]; then
  qdir=$out/work/quenlit
  rm -rf "$qdir" && mkdir -p "$qdir"
  records=$out/data/records-10000000.dat
  if [ "$(stat -c %s "$records" 2>/dev/null || echo 0)" != 1300000000 ]; then
    "$build/bin/MakeQuenlitRecords" "$records" 10000000 1
  fi
  echo "# measure run span_ms wall_s peak_kb check" >> "$out/quenlit.dat"
  # quenlit_run NAME COMMAND...: one run under GNU time in the Quenlit folder.
  quenlit_run() {
    local name=$1 run=$2
    shift 2
    local stdout span check=ok
    stdout=$(cd "$qdir" && /usr/bin/time -f '%e %M' -o "$qdir/time.txt" "$@") || { echo "FAILED: $* : $stdout"; failures=$((failures + 1)); return; }
    case "$name" in
      Quenlit) span=$(sed -n 's/^Quenlit: sorted [0-9]* elements in \([0-9]*\) clocks\.$/\1/p' <<<"$stdout") ;;
      *) span=$(sed -n 's/.* ms=\([0-9]*\) check=.*/\1/p' <<<"$stdout")
         check=$(sed -n 's/.* check=\(.*\)$/\1/p' <<<"$stdout")
         [ "$check" = same ] || failures=$((failures + 1)) ;;
    esac
    echo "$name $run ${span:-?} $(cat "$qdir/time.txt") $check" >> "$out/quenlit.dat"
    echo "quenlit: $name run $run span ${span:-?} ms, wall and peak $(cat "$qdir/time.txt"), $check"
  }
  for ((r = 1; r <= quenlit_runs; r++)); do
    quenlit_run Quenlit "$r" "$build/bin/Quenlit" "$records"
    quenlit_run std::stable_sort "$r" "$build/bin/QuenlitPeers" stable_sort "$records"
    quenlit_run std::multiset "$r" "$build/bin/QuenlitPeers" multiset "$records"
  done
  rm -f "$qdir/Quenlit_ResultantFile.txt"
fi

# ---- timer against /usr/bin/time.
(cd "$out/work" && hyperfine -N --warmup 20 --runs "$timer_runs" --style none \
   --export-json "$out/raw/timer.json" -n timer "$timer true" -n /usr/bin/time "/usr/bin/time true" >/dev/null 2>&1)
hyperfine_stats "$out/raw/timer.json" > "$out/timer.dat"

# ---- The Markdown report.
load="load average (1, 5, 15 min) $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$out" "$machine" "$runs" "$quenlit_runs" "$timer_runs" "$load" "${active[@]}" <<'PY' > "$out/report.md"
import statistics, sys
out, machine, runs, quenlit_runs, timer_runs, load = sys.argv[1:7]
modes = [row.split("|") for row in sys.argv[7:]]

points = {}
for line in open(f"{out}/sorting.dat"):
    if line.startswith("#") or not line.strip():
        continue
    label, size, size_bytes, lines, median, low, high, peak, check = line.split()
    points[(label, int(size))] = (int(size_bytes), int(lines), float(median), int(peak), check)

print(f"Machine: {machine}. Sorting: median wall time of {runs} runs (hyperfine) and peak")
print("resident memory (GNU time), every output compared with `cmp` against GNU sort's;")
print(f"{load}.")
print()
print("| size | lines | " + " | ".join(title for _, title, _, _ in modes) + " | outputs |")
print("|---:|---:|" + "---:|" * len(modes) + "---|")
for size in sorted({s for _, s in points}):
    row = [l for l in (points.get((label, size)) for label, *_ in modes) if l]
    cells = []
    for label, *_ in modes:
        p = points.get((label, size))
        cells.append(f"{p[2]:.3f} s, {p[3] // 1024} MB" if p else "")
    checks = {p[4] for p in row}
    print(f"| {size} MB | {row[0][1]:,} | " + " | ".join(cells) +
          f" | {'identical' if checks == {'identical'} else 'DIFFER'} |")

gnu = {s: p for (label, s), p in points.items() if label == "gnu-sort-1"}
ratios = []
for label, title, *_ in modes:
    if label == "gnu-sort-1":
        continue
    shared = [points[(label, s)][2] / gnu[s][2] for (l, s) in points if l == label and s in gnu]
    if shared:
        ratios.append(f"{title} {statistics.median(shared):.2f}")
if ratios:
    print()
    print("Median ratio of wall times against GNU sort --parallel=1 over the sizes: " + "; ".join(ratios) + ".")

rows = [line.split() for line in open(f"{out}/quenlit.dat") if line.strip() and not line.startswith("#")]
if rows:
    print()
    print(f"Quenlit against its peers on 10,000,000 records of 130 bytes (1.3 GB), median of {quenlit_runs}")
    print("run(s): the span is the sort alone (Quenlit's clocks: insertion, ordered copy-out and")
    print("release of the tree; the peers time the same work), wall and peak for the whole process.")
    print()
    print("| program | span (ms) | span / Quenlit's | wall (s) | peak (MB) | result |")
    print("|---|---:|---:|---:|---:|---|")
    names = list(dict.fromkeys(r[0] for r in rows))
    medians = {}
    for name in names:
        mine = [r for r in rows if r[0] == name]
        medians[name] = (statistics.median_low(int(r[2]) for r in mine),
                         statistics.median_low(float(r[3]) for r in mine),
                         statistics.median_low(int(r[4]) for r in mine),
                         "checked" if name == "Quenlit" else
                         ("same as Quenlit's" if all(r[5] == "same" for r in mine) else "DIFFERS"))
    for name in names:
        span, wall, peak, result = medians[name]
        print(f"| {name} | {span:,} | {span / medians['Quenlit'][0]:.2f} | {wall:.1f} | {peak // 1024:,} | {result} |")

timer = {line.split()[0]: line.split()[1:] for line in open(f"{out}/timer.dat") if line.strip()}
if "timer" in timer and "/usr/bin/time" in timer:
    t, g = float(timer["timer"][0]) * 1000, float(timer["/usr/bin/time"][0]) * 1000
    print()
    print(f"timer against GNU time, both running `true`, median of {timer_runs} runs (hyperfine):")
    print(f"`timer true` {t:.3f} ms, `/usr/bin/time true` {g:.3f} ms, ratio {t / g:.2f}.")
PY
cat "$out/report.md"
echo
echo "report: $out/report.md; plots: $out/sorting.png, $out/sorting.svg"
if [ "$failures" -ne 0 ]; then
  echo "perf/report.sh: $failures check(s) failed" >&2
  exit 1
fi
