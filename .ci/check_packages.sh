#!/usr/bin/env bash
# Builds the suite's packages and checks them as a user would get them:
#   - the Debian package and the .tar.gz (preset package): the .deb unpacked with
#     `dpkg-deb -x` into a scratch root and the tarball into another, the programs run from
#     each, the metadata and man pages checked, and lintian with no errors;
#   - the Windows .zip (preset windows-package): unpacked, the programs run under wine, in
#     the wine tests' prefix when it exists (build-wine/), else in a scratch prefix.
# Usage: .ci/check_packages.sh     (from anywhere; needs dpkg-dev, file, lintian, unzip, wine64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "-- Debian package and .tar.gz"
cmake --workflow --preset package >"$scratch/package.log" 2>&1 || { cat "$scratch/package.log"; exit 1; }
debs=(build-package/*.deb)
tarballs=(build-package/*.tar.gz)
[ ${#debs[@]} -eq 1 ] && [ ${#tarballs[@]} -eq 1 ] || { echo "expected one .deb and one .tar.gz in build-package/"; exit 1; }
deb=${debs[0]}
dpkg-deb --field "$deb" Package Version Architecture Depends
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ]
dpkg-deb --field "$deb" Depends | grep -q libc6   # from dpkg-shlibdeps

dpkg-deb -x "$deb" "$scratch/deb-root"
for program in Velmar_Keltrum Quenlit timer MakeQuenlitRecords KeltrumCheck; do
  [ -f "$scratch/deb-root/usr/share/man/man1/$program.1.gz" ] || { echo "no man page for $program in the .deb"; exit 1; }
  gzip -dc "$scratch/deb-root/usr/share/man/man1/$program.1.gz" | mandoc -T lint -W warning
done
bash tests/packaging/run_installed_programs.sh "$scratch/deb-root/usr/bin"

mkdir "$scratch/tar-root"
tar -xzf "${tarballs[0]}" -C "$scratch/tar-root"
bash tests/packaging/run_installed_programs.sh "$(echo "$scratch"/tar-root/*/bin)"

# lintian fails on errors (E: lines) and on its own failure; warnings are shown but pass.
status=0
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$scratch/lintian.txt" || true
if [ "$status" -ne 0 ] || grep -q '^E:' "$scratch/lintian.txt"; then
  echo "lintian reports errors on $deb (exit code $status)"
  exit 1
fi
echo "ok $deb: lintian without errors"

echo "-- Windows .zip"
cmake --workflow --preset windows-package >"$scratch/windows-package.log" 2>&1 || { cat "$scratch/windows-package.log"; exit 1; }
zips=(build-windows/*.zip)
[ ${#zips[@]} -eq 1 ] || { echo "expected one .zip in build-windows/"; exit 1; }
unzip -q "${zips[0]}" -d "$scratch/zip-root"
windows_bin=$(echo "$scratch"/zip-root/*/bin)
for program in Velmar_Keltrum Quenlit timer MakeQuenlitRecords KeltrumCheck; do
  [ -f "$windows_bin/$program.exe" ] || { echo "no $program.exe in the .zip"; exit 1; }
done
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
export WINEDEBUG=-all
export WINEPREFIX=$root/build-wine/tests/windows/wineprefix
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  WINEPREFIX=$scratch/wineprefix
  "$wine" wineboot -i >"$scratch/wineboot.log" 2>&1
fi
mkdir "$scratch/zip-run"
cd "$scratch/zip-run"
printf 'pear\r\napple\r\nab\r\n' > words.txt
"$wine" "$windows_bin/Velmar_Keltrum.exe" words.txt /fast /ascend 1 >out.txt
printf 'ab\r\napple\r\npear\r\n' | cmp - Keltrum.txt
"$wine" "$windows_bin/KeltrumCheck.exe" words.txt Keltrum.txt /ascend >out.txt
grep -q "^OK: 'Keltrum.txt' is in ascending order" out.txt
"$wine" "$windows_bin/MakeQuenlitRecords.exe" records.dat 10 >out.txt
[ "$(stat -c %s records.dat)" -eq 1300 ]
status=0
"$wine" "$windows_bin/Quenlit.exe" >out.txt || status=$?
[ "$status" -eq 1 ] && grep -q "Usage: Quenlit recordfile" out.txt
"$wine" "$windows_bin/timer.exe" "$windows_bin/MakeQuenlitRecords.exe" r2.dat 5 >out.txt
grep -q "Global  Time =" out.txt
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver" -k 2>/dev/null || true
cd "$root"
echo "ok ${zips[0]}: the five programs ran under wine"
