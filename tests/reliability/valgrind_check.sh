#!/usr/bin/env bash
# One small end-to-end run of each program under valgrind's memcheck; any error it finds,
# a definite leak included, fails the check.
#   valgrind_check.sh VALGRIND SORTER TIMER QUENLIT QUENLIT_SMALL
# QUENLIT_SMALL is the benchmark's driver built with a record count taken from its command
# line, so that a full run fits a small file.
set -euo pipefail
export LC_ALL=C  # byte order for the reference sorts
valgrind=$1 sorter=$2 timer=$3 quenlit=$4 quenlit_small=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
memcheck=("$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite)

# Lines with CR LF, TAB, NUL and bytes above 127, and repeats: 3,000 of them.
for i in $(seq 1 1000); do
  printf 'line %05d\tx\r\n' $((i * 7919 % 1000))
  printf '\x80\xff%d\000z\n' $((i % 37))
  printf 'same\n'
done > in.txt

# Each run must end as it does natively, and the output must hold every input byte.
expect() {
  local code=$1; shift
  local status=0
  "$@" > out.txt 2> err.txt || status=$?
  if [ "$status" != "$code" ]; then
    echo "FAILED (exit $status, wanted $code): $*"
    cat err.txt
    tail -5 out.txt
    exit 1
  fi
  echo "ok: $*"
}

for args in "/fast /ascend 1" "/slow /descend 1"; do
  # shellcheck disable=SC2086
  expect 0 "${memcheck[@]}" "$sorter" in.txt $args
  cmp -s <(sort in.txt | md5sum) <(sort Keltrum.txt | md5sum) || { echo "FAILED: Keltrum.txt is not a permutation of in.txt"; exit 1; }
done
# The timer under memcheck, its child natively; then the sorter under memcheck as the
# timer's child.
expect 0 "${memcheck[@]}" --trace-children=no "$timer" "$sorter" in.txt /slow /ascend 1
expect 3 "${memcheck[@]}" --trace-children=no "$timer" sh -c 'exit 3'
expect 0 "$timer" "${memcheck[@]}" "$sorter" in.txt /fast /descend 1

# The benchmark: 2,000 records of 130 bytes (a 129-byte line and its LF), keys repeated; a
# full run of the driver, and the program itself on a missing file.
for i in $(seq 1 2000); do printf '%-129s\n' "key $((i * 7919 % 500))"; done > records.dat
expect 0 "${memcheck[@]}" "$quenlit_small" 2000 records.dat
cmp -s <(sort records.dat) Quenlit_ResultantFile.txt || { echo "FAILED: Quenlit_ResultantFile.txt is not the sorted records"; exit 1; }
expect 13 "${memcheck[@]}" "$quenlit" missing.dat
