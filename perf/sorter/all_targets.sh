#!/usr/bin/env bash
# Runs the merge mode's four measurement scripts one after the other with their defaults
# (compare_merge.sh, compare_duckdb.sh, cold_merge.sh, compare_unique.sh), each with its
# whole output in BUILD_DIR/perf-targets/NAME.log, and prints every "target" line of all of
# them in one table at the end; a script that fails is named there, and the others still run.
#
# Usage: perf/sorter/all_targets.sh [BUILD_DIR] [SCRIPT...]
#   SCRIPT  a subset of: compare_merge compare_duckdb cold_merge compare_unique (default all)
# Prints, per script, a "script NAME: ... exit code N, S s" line, then the targets' table and
# "summary met=... not_met=... skipped=... failed_scripts=...".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift $(($# > 0 ? 1 : 0))
scripts=("$@")
[ ${#scripts[@]} -gt 0 ] || scripts=(compare_merge compare_duckdb cold_merge compare_unique)
logs=$build/perf-targets
mkdir -p "$logs"
failed=()
for name in "${scripts[@]}"; do
  [ -f "$root/perf/sorter/$name.sh" ] || { echo "all_targets.sh: no script $name.sh" >&2; exit 2; }
  started=$SECONDS
  status=0
  bash "$root/perf/sorter/$name.sh" "$build" > "$logs/$name.log" 2>&1 || status=$?
  echo "script $name: log $logs/$name.log, exit code $status, $((SECONDS - started)) s"
  ((status == 0)) || failed+=("$name")
done
echo
echo "uptime: $(uptime)"
python3 - "$logs" "${failed[*]:-}" "${scripts[@]}" <<'PY'
import re, sys
logs, failed, scripts = sys.argv[1], sys.argv[2].split(), sys.argv[3:]
pattern = re.compile(r'target label="([^"]*)" figure=(\S+) limit="([^"]*)" result=(\S+)')
counts = {"met": 0, "not-met": 0, "skipped": 0}
print(f"{'script':15} {'target':78} {'figure':>8} {'limit':>8}  result")
for name in scripts:
    for line in open(f"{logs}/{name}.log", errors="replace"):
        found = pattern.match(line)
        if found:
            label, figure, limit, result = found.groups()
            counts[result] = counts.get(result, 0) + 1
            print(f"{name:15} {label:78} {figure:>8} {limit:>8}  {result.replace('-', ' ')}")
print(f"summary met={counts['met']} not_met={counts['not-met']} skipped={counts['skipped']}"
      f" failed_scripts={','.join(failed) or 'none'}")
PY
