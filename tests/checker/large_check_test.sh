#!/usr/bin/env bash
# Checks the sorter's /merge result of a text of more than 5 GiB: the whole result must pass
# with a peak resident memory far below the file's size, and the same result with one byte
# changed in its middle (changed back afterwards) must fail.
# Usage: large_check_test.sh CHECKER SORTER GENERATOR WORKDIR
set -euo pipefail
checker=$1 sorter=$2 generator=$3 work=$4
mkdir -p "$work"
cd "$work"
bytes=$(( (21 << 28) + 4321 ))   # 5.25 GiB and a bit
peak_limit_mb=64                 # resident memory the checker may use, whatever the file's size
[ "$(stat -c %s big.txt 2>/dev/null || echo 0)" -ge "$bytes" ] || "$generator" big.txt "$bytes"
if [ ! -f sorted.txt ] || [ sorted.txt -ot big.txt ]; then
  "$sorter" big.txt /merge /ascend 1024 | tr '\r' '\n' | grep -E '^(Size|Lines|Merging|Dumped|OK|Done)'
  mv Keltrum.txt sorted.txt
fi

/usr/bin/time -f '%M %e' -o peak.txt "$checker" big.txt sorted.txt /ascend | tee verdict.txt
read -r peak_kb seconds < peak.txt
echo "checked $(stat -c %s sorted.txt) bytes in $seconds s, peak resident memory $((peak_kb / 1024)) MB"
grep -q "^OK: 'sorted.txt' is in ascending order and holds the same lines as 'big.txt'" verdict.txt
[ "$peak_kb" -le $((peak_limit_mb * 1024)) ] || { echo "peak resident memory above $peak_limit_mb MB"; exit 1; }

# One byte of a line in the middle changed to another letter, then back.
middle=$(( bytes / 2 ))
while :; do
  original=$(dd if=sorted.txt bs=1 skip="$middle" count=1 status=none | od -An -c | tr -d ' ')
  case $original in [a-z]) break ;; esac
  middle=$(( middle + 1 ))   # a CR or LF: the next byte
done
replacement=a
[ "$original" = a ] && replacement=b
printf %s "$replacement" | dd of=sorted.txt bs=1 seek="$middle" conv=notrunc status=none
status=0
"$checker" big.txt sorted.txt /ascend > verdict.txt || status=$?
printf %s "$original" | dd of=sorted.txt bs=1 seek="$middle" conv=notrunc status=none
cat verdict.txt
[ "$status" -eq 1 ] || { echo "a changed byte at $middle was not caught (exit code $status)"; exit 1; }
echo "a changed byte at offset $middle: caught"
