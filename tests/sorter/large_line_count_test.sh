#!/usr/bin/env bash
# Sorts a text of more lines than 2^32 in both merge modes with a 1 GB block: 4,294,968,296
# empty lines (one LF each) and three short lines after them. Checks that every count of the
# report is exact beyond 32 bits, and each output by streaming it through KeltrumCheck against
# the input (no second sort), /unique with its three distinct lines.
# Usage: large_line_count_test.sh SORTER CHECKER WORKDIR
set -euo pipefail
sorter=$1 checker=$2 work=$3
mkdir -p "$work"
cd "$work"
empty=${EMPTY_LINES:-4294968296}     # 2^32 + 1000; fewer for a try of the script itself
lines=$((empty + 3))
bytes=$((empty + 6))
block=1024                        # megabytes
if [ "$(stat -c %s many.txt 2>/dev/null || echo 0)" -ne "$bytes" ]; then
  { head -c "$empty" /dev/zero | tr '\0' '\n'; printf 'b\na\nb\n'; } > many.txt.part
  mv many.txt.part many.txt
fi
grouped() { echo "$1" | sed -E ':a;s/^([0-9]+)([0-9]{3})/\1,\2/;ta'; }  # 1234567 -> 1,234,567
expect() {  # expect PATTERN: the report holds the line
  grep -qx -- "$1" report.txt || { echo "missing in the report: $1"; tr '\r' '\n' < report.txt | tail -30; exit 1; }
}
for mode in merge unique; do
  start=$(date +%s)
  "$sorter" many.txt /$mode /ascend $block > report.txt
  end=$(date +%s)
  tr '\r' '\n' < report.txt | grep -E '^(Size|Allocating|Threads|Lines|Number|Merging|Distinct|Duplicate|Dumped|OK|Done)'
  echo "/$mode: $((end - start)) s"
  expect "Lines encountered: $(grouped $lines)"
  expect "Done successfully."
  if [ $mode = merge ]; then
    expect "Dumped $(grouped $lines) lines."
    "$checker" many.txt Keltrum.txt /ascend
  else
    expect "Distinct lines: 3"
    # Every empty line but one, and the second "b".
    expect "Duplicate lines dropped: $(grouped $empty) ($(grouped $((empty + 1))) bytes)"
    expect "Dumped 3 lines."
    [ "$(od -An -c Keltrum.txt | tr -s ' ')" = " \n a \n b \n" ] || { echo "unexpected /unique output"; od -c Keltrum.txt; exit 1; }
    "$checker" many.txt Keltrum.txt /ascend /unique
  fi
  left=$(ls -A | grep -v -x -e many.txt -e Keltrum.txt -e report.txt || true)
  [ -z "$left" ] || { echo "left behind: $left"; exit 1; }
done
rm -f Keltrum.txt report.txt
