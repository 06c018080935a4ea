#!/usr/bin/env bash
# Runs each installed program once from BIN_DIR, in a scratch folder, and checks what it
# did: the sorter on a small file (its output compared with a byte-order reference), the
# timer on `true`, Quenlit without a file (exit code 1 with its usage line) and the record
# generator on a few records, and the checker on the sorter's result and on a copy out of
# order. Used by the install test and by CI on the unpacked package.
# Usage: run_installed_programs.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# expect CODE COMMAND...: runs the command with its output in out.txt; fails unless it
# ends with exit code CODE.
expect() {
  local want=$1 status=0
  shift
  "$@" >out.txt 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAILED: $* ended with exit code $status, not $want:"
    cat out.txt
    exit 1
  fi
}

printf 'pear\nab\tx\napple\r\nab\n\001\nApple\n' > words.txt
printf '\001\nApple\nab\tx\nab\napple\r\npear\n' > expected.txt
expect 0 "$bin/Velmar_Keltrum" words.txt /fast /ascend 1
cmp Keltrum.txt expected.txt
grep -q "Done successfully." out.txt
echo "ok Velmar_Keltrum: sorted a small file"

expect 0 "$bin/KeltrumCheck" words.txt Keltrum.txt /ascend
grep -q "^OK: 'Keltrum.txt' is in ascending order and holds the same lines as 'words.txt': 6 lines" out.txt
expect 1 "$bin/KeltrumCheck" words.txt words.txt /ascend
grep -q "^NOT SORTED: 'words.txt' is out of ascending order at line 2:" out.txt
expect 2 "$bin/KeltrumCheck" words.txt
echo "ok KeltrumCheck: the sorter's result passes, an unsorted file fails, usage on a bad command line"

expect 0 "$bin/timer" true
grep -q "^Global  Time =" out.txt
expect 3 "$bin/timer" sh -c 'exit 3'
echo "ok timer: ran true and a child that exits with 3"

expect 1 "$bin/Quenlit"
grep -q "^Usage: Quenlit recordfile" out.txt
echo "ok Quenlit: usage without a file, exit code 1"

expect 0 "$bin/MakeQuenlitRecords" records.dat 10 3
[ "$(stat -c %s records.dat)" -eq 1300 ]
expect 1 "$bin/MakeQuenlitRecords"
echo "ok MakeQuenlitRecords: 10 records written, usage on a bad command line"
