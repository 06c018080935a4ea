#!/usr/bin/env bash
# Checks that every C++ source and header tracked by git is laid out as .clang-format says.
# Usage: check_format.sh CLANG_FORMAT SOURCE_DIR. Exit 77 (skipped) without clang-format or git.
set -u
clang_format=$1
source_dir=$2
if [ ! -x "$clang_format" ] || ! git -C "$source_dir" rev-parse >/dev/null 2>&1; then
  echo "clang-format or the git checkout not found: skipped"
  exit 77
fi
cd "$source_dir" || exit 1
git ls-files -z '*.cpp' '*.h' | xargs -0 "$clang_format" --dry-run --Werror
