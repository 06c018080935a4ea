#!/usr/bin/env bash
# Overhead of `timer` against its public peer /usr/bin/time, both running `true` in the
# same hyperfine session. Prints one machine-readable line with the ratio of the medians.
#
#   perf/timer/overhead.sh [path/to/timer] [runs]
#
# Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time). The raw
# results go to perf/out/timer/, which git ignores.
set -euo pipefail
cd "$(dirname "$0")/../.."

timer=${1:-build/bin/timer}
runs=${2:-500}
limit=1.5   # the timer may take at most this many times as long as its peer

for tool in hyperfine /usr/bin/time "$timer"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done

out=perf/out/timer
mkdir -p "$out"
hyperfine --shell=none --warmup 50 --runs "$runs" --export-csv "$out/overhead.csv" \
  --command-name timer "$timer true" \
  --command-name peer "/usr/bin/time true" >"$out/hyperfine.txt" 2>&1

# CSV columns: command,mean,stddev,median,user,system,min,max (seconds)
awk -F, -v limit="$limit" -v cpus="$(nproc)" '
  $1 == "timer" { timer = $4 }
  $1 == "peer"  { peer = $4 }
  END {
    ratio = timer / peer
    printf "timer_overhead timer_median_ms=%.3f peer_median_ms=%.3f ratio=%.3f limit=%.1f nproc=%d %s\n",
           timer * 1000, peer * 1000, ratio, limit, cpus, (ratio <= limit ? "within" : "ABOVE")
  }' "$out/overhead.csv"
