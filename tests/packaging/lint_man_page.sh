#!/usr/bin/env bash
# Checks one man page with mandoc's linter at the level of warnings: any message, or a
# failing mandoc, fails the test. Without mandoc the test is skipped (exit code 77).
# Usage: lint_man_page.sh MANDOC PAGE   (MANDOC empty when it was not found)
set -uo pipefail
mandoc=$1 page=$2
if [ -z "$mandoc" ]; then
  echo "skipped: mandoc not found (Debian package mandoc)"
  exit 77
fi
messages=$("$mandoc" -T lint -W warning "$page" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
  echo "mandoc -T lint -W warning $page: exit code $status"
  echo "$messages"
  exit 1
fi
echo "$page: no warnings"
