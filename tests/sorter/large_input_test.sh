#!/usr/bin/env bash
# Sorts a text of more than 4 GiB in memory and compares the result with GNU sort's.
# Usage: large_input_test.sh SORTER GENERATOR WORKDIR
set -euo pipefail
sorter=$1 generator=$2 work=$3
mkdir -p "$work"
cd "$work"
bytes=$(( (9 << 29) + 12345 ))   # 4.5 GiB and a bit
[ "$(stat -c %s big.txt 2>/dev/null || echo 0)" -ge "$bytes" ] || "$generator" big.txt "$bytes"
"$sorter" big.txt /fast /ascend 64 | tr '\r' '\n' | grep -E '^(Size|Lines|Trying|Number|Dumped|OK|Done)'
LC_ALL=C sort -S 40% big.txt -o reference.txt
cmp Keltrum.txt reference.txt
echo "sorted $(stat -c %s big.txt) bytes, output identical to GNU sort"
rm -f Keltrum.txt reference.txt
