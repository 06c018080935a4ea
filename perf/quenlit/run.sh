#!/usr/bin/env bash
# Quenlit against its peers, in one run on one generated file of 10,000,000 records:
#   - Quenlit: its printed clocks (insertion, ordered copy-out and release of the tree), its
#     whole-run wall time and its peak resident memory (GNU time), against the input's size;
#   - the peers, on the same RecordSlots ordered by the same CompareRecords:
#     std::stable_sort, and std::multiset insertion with ordered copy-out and release;
#     each checks that its result is byte for byte Quenlit's result file;
#   - Quenlit again with jemalloc and with mimalloc preloaded, where they are installed.
# Every measurement is repeated REPEATS times; one line per run, then the medians and the
# ratios against Quenlit's clocks.
#
# Usage: perf/quenlit/run.sh [REPEATS]      (default 3)
# Needs: a release build (made here if missing), GNU time (/usr/bin/time).
# Files: $BUILD_DIR/perf/quenlit/ (BUILD_DIR defaults to build/): the 1.3 GB input, kept for
# the next run, and the 1.3 GB result file.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
repeats="${1:-3}"
records=10000000
record_length=130
peak_limit=2.3  # peak resident memory allowed, as a multiple of the input's size

# shellcheck source=records.sh
source "$root/perf/quenlit/records.sh"

# median VALUE...: the middle value (the lower middle one for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# run_timed NAME ALLOCATOR PRELOAD COMMAND...: one run under GNU time; prints its line and
# appends "NAME ALLOCATOR SPAN_MS WALL_S PEAK_KB" to results.txt.
run_timed() {
  local name=$1 allocator=$2 preload=$3
  shift 3
  local stdout
  if ! stdout=$(LD_PRELOAD="$preload" /usr/bin/time -f '%e %M' -o time.txt "$@"); then
    echo "$name ($allocator) failed: $stdout" >&2
    exit 1
  fi
  local wall peak span
  read -r wall peak < time.txt
  case "$name" in
    quenlit) span=$(sed -n 's/^Quenlit: sorted [0-9]* elements in \([0-9]*\) clocks\.$/\1/p' <<<"$stdout") ;;
    *) span=$(sed -n 's/.* ms=\([0-9]*\) check=.*/\1/p' <<<"$stdout") ;;
  esac
  if [ -z "$span" ]; then
    echo "unexpected output of $name: $stdout" >&2
    exit 1
  fi
  echo "run measure=$name allocator=$allocator span_ms=$span wall_s=$wall peak_kb=$peak${stdout:+ output=\"${stdout//$'\n'/ }\"}"
  echo "$name $allocator $span $wall $peak" >> results.txt
}

: > results.txt
: > medians.txt
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(free -g | awk '/^Mem:/ { print $2 }') GiB"
echo "input: $out/$input, $input_bytes bytes"
for ((r = 1; r <= repeats; r++)); do
  run_timed quenlit system "" "$quenlit" "$input"
  run_timed stable_sort system "" "$peers" stable_sort "$input"
  run_timed multiset system "" "$peers" multiset "$input"
done
for lib in libjemalloc.so.2 libmimalloc.so.2; do
  path="/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/$lib"
  [ -f "$path" ] || continue
  for ((r = 1; r <= repeats; r++)); do
    run_timed quenlit "${lib%%.so*}" "$path" "$quenlit" "$input"
  done
done

echo "== medians of $repeats runs (span: Quenlit's clocks, or the peer's own sort span, in ms)"
quenlit_span=""
while read -r name allocator; do
  spans=() walls=() peaks=()
  while read -r n a s w p; do
    [ "$n" = "$name" ] && [ "$a" = "$allocator" ] || continue
    spans+=("$s") walls+=("$w") peaks+=("$p")
  done < results.txt
  span=$(median "${spans[@]}")
  wall=$(median "${walls[@]}")
  peak=$(median "${peaks[@]}")
  [ "$name/$allocator" = "quenlit/system" ] && quenlit_span=$span
  ratio=$(awk -v p="$peak" -v b="$input_bytes" 'BEGIN { printf "%.2f", p * 1024 / b }')
  line="median measure=$name allocator=$allocator span_ms=$span wall_s=$wall peak_kb=$peak peak_per_input=$ratio"
  if [ "$name" = quenlit ]; then
    line+=" peak_within_${peak_limit}x=$(awk -v r="$ratio" -v l="$peak_limit" 'BEGIN { print (r <= l) ? "yes" : "NO" }')"
  fi
  echo "$line"
  echo "$name $allocator $span" >> medians.txt
done < <(awk '{ print $1, $2 }' results.txt | awk '!seen[$0]++')

echo "== ratios against Quenlit's clocks with the system allocator"
while read -r name allocator span; do
  [ "$name/$allocator" = "quenlit/system" ] && continue
  echo "ratio quenlit(system)/$name($allocator)=$(awk -v q="$quenlit_span" -v s="$span" 'BEGIN { printf "%.2f", q / s }')"
done < medians.txt
rm -f medians.txt time.txt
