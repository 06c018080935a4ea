#!/usr/bin/env bash
# Installs the build under a fresh prefix with `cmake --install`, checks the layout (each
# program in bin/, its man page in share/man/man1/, the README in share/doc/) and runs the
# installed programs from there.
# Usage: install_layout_test.sh CMAKE BUILD_DIR PREFIX SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 prefix=$3 source=$4
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for program in Velmar_Keltrum Quenlit timer MakeQuenlitRecords KeltrumCheck; do
  [ -x "$prefix/bin/$program" ] || { echo "missing program: bin/$program"; exit 1; }
  page="$prefix/share/man/man1/$program.1"
  if [ -f "$page.gz" ]; then
    gzip -dc "$page.gz" | cmp - "$source/doc/man/$program.1" || { echo "bin/$program: installed page differs"; exit 1; }
  else
    cmp "$page" "$source/doc/man/$program.1" || { echo "missing man page for $program"; exit 1; }
  fi
done
cmp "$prefix/share/doc/keltrum-suite/README.md" "$source/README.md"

bash "$source/tests/packaging/run_installed_programs.sh" "$prefix/bin"
