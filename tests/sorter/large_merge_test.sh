#!/usr/bin/env bash
# Sorts a text of more than 6 GiB in the merge mode with a 512 MB block, under an address-space
# limit of 2 GiB (far below the file's size), in both directions; compares each result with
# GNU sort's, checks the peak resident memory against the block, and that no runs file is left.
# Usage: large_merge_test.sh SORTER GENERATOR WORKDIR
set -euo pipefail
sorter=$1 generator=$2 work=$3
mkdir -p "$work"
cd "$work"
bytes=$(( (25 << 28) + 12345 ))   # 6.25 GiB and a bit
block=512                         # megabytes
limit=$(( 2 << 30 ))              # address space of the sorter, bytes
slack=16                          # megabytes of resident memory allowed beyond the block
[ "$(stat -c %s big.txt 2>/dev/null || echo 0)" -eq "$bytes" ] || "$generator" big.txt "$bytes"
for direction in ascend descend; do
  /usr/bin/time -f '%M' -o peak.txt prlimit --as=$limit "$sorter" big.txt /merge /$direction $block > report.txt
  tr '\r' '\n' < report.txt | grep -E '^(Size|Allocating|Threads|Lines|Number|Merging|Dumped|OK|Done)'
  grep -q 'Done successfully.' report.txt
  peak_kb=$(cat peak.txt)
  echo "/$direction: peak resident memory $((peak_kb / 1024)) MB"
  if [ "$peak_kb" -gt $(( (block + slack) * 1024 )) ]; then
    echo "peak resident memory beyond the block and $slack MB"
    exit 1
  fi
  reverse=""
  [ $direction = descend ] && reverse=-r
  LC_ALL=C sort $reverse -S 40% -T . big.txt | cmp - Keltrum.txt
  echo "/$direction: output identical to GNU sort"
  left=$(ls -A | grep -v -x -e big.txt -e Keltrum.txt -e report.txt -e peak.txt || true)
  if [ -n "$left" ]; then
    echo "left behind: $left"
    exit 1
  fi
done
rm -f Keltrum.txt report.txt peak.txt
