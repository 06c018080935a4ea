#!/usr/bin/env bash
# One small end-to-end run of each program under valgrind's memcheck; any error it finds,
# a definite leak included, fails the check.
#   valgrind_check.sh VALGRIND SORTER TIMER
set -euo pipefail
valgrind=$1 sorter=$2 timer=$3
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
