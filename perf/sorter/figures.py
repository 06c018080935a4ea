"""Medians and target lines of the sorter's measurement scripts (imported by them).

A results file holds one line per timed run, as measure() in measure.sh writes it:
    run case=CASE cmd=NAME round=N wall_s=S peak_kb=K read_bytes=R written_bytes=W
or, for a run that failed, run case=CASE cmd=NAME round=N failed=CODE reason="...".
Cases and commands are names without blanks. Every printed line starts with a word that
says what it is (median, ratio, target), followed by key=value fields, so that other tools
can pick the lines they need; the closing table repeats the targets for a person.
"""
import statistics
from collections import OrderedDict


def load(path):
    """OrderedDict (case, cmd) -> list of run records (dicts of str -> float or str)."""
    runs = OrderedDict()
    with open(path) as results:
        for line in results:
            words = line.split()
            if not words or words[0] != "run" or any(word.startswith("failed=") for word in words):
                continue
            record = {}
            for word in words[1:]:
                key, _, value = word.partition("=")
                try:
                    record[key] = float(value)
                except ValueError:
                    record[key] = value
            runs.setdefault((record["case"], record["cmd"]), []).append(record)
    return runs


def failures(path):
    """dict (case, cmd) -> the number of runs that failed (lines with failed=CODE)."""
    counts = {}
    with open(path) as results:
        for line in results:
            words = line.split()
            if words and words[0] == "run" and any(word.startswith("failed=") for word in words):
                fields = dict(word.partition("=")[::2] for word in words[1:4])
                key = (fields["case"], fields["cmd"])
                counts[key] = counts.get(key, 0) + 1
    return counts


def median(runs, case, cmd, key="wall_s"):
    """The median of key over the runs of (case, cmd), or None when there are none."""
    records = runs.get((case, cmd))
    if not records:
        return None
    return statistics.median(record[key] for record in records)


def print_medians(runs, sizes=None):
    """One "median" line per (case, cmd): wall time, peak RSS, bytes read and written.

    sizes maps a case to its input's bytes; a case found there also gets its MB/s."""
    for (case, cmd), records in runs.items():
        wall = median(runs, case, cmd)
        fields = [f"case={case}", f"cmd={cmd}", f"wall_s={wall:.3f}",
                  f"peak_mb={max(r['peak_kb'] for r in records) / 1024:.0f}",
                  f"read_mb={median(runs, case, cmd, 'read_bytes') / 1048576:.0f}",
                  f"written_mb={median(runs, case, cmd, 'written_bytes') / 1048576:.0f}"]
        if sizes and case in sizes and wall > 0:
            fields.append(f"mb_per_s={sizes[case] / 1048576 / wall:.0f}")
        fields.append(f"runs={len(records)}")
        print("median " + " ".join(fields))


def peak_mb(runs, case, cmd):
    """The largest peak RSS of the runs of (case, cmd) in megabytes, or None when there are none."""
    records = runs.get((case, cmd))
    if not records:
        return None
    return max(record["peak_kb"] for record in records) / 1024


def ratio(runs, case, cmd, peer_case, peer_cmd):
    """Median wall time of (case, cmd) over that of (peer_case, peer_cmd), or None."""
    mine = median(runs, case, cmd)
    theirs = median(runs, peer_case, peer_cmd)
    if mine is None or not theirs:
        return None
    return mine / theirs


class Targets:
    """Collects the targets of one script and prints each one and the closing summary."""

    def __init__(self):
        self.rows = []

    def check(self, label, figure, op, limit, what="", skipped=""):
        """Prints one "target" line; figure None (or skipped given) marks it as skipped."""
        if skipped or figure is None:
            result = "skipped"
        elif op == "<=":
            result = "met" if figure <= limit else "not-met"
        else:
            result = "met" if figure >= limit else "not-met"
        shown = "none" if figure is None or skipped else f"{figure:.3f}"
        bound = f"{limit:.0f}" if float(limit).is_integer() else f"{limit:.3g}"
        line = f'target label="{label}" figure={shown} limit="{op} {bound}" result={result}'
        if what:
            line += f' figure_is="{what}"'
        if skipped:
            line += f' reason="{skipped}"'
        print(line)
        self.rows.append((label, shown, f"{op} {bound}", result, skipped))

    def summary(self):
        """The targets again as a table, with counts of met, not met and skipped."""
        print()
        print(f"{'target':78} {'figure':>8} {'limit':>8}  result")
        for label, shown, limit, result, skipped in self.rows:
            note = f" ({skipped})" if skipped else ""
            print(f"{label:78} {shown:>8} {limit:>8}  {result.replace('-', ' ')}{note}")
        counts = {kind: sum(1 for row in self.rows if row[3] == kind) for kind in ("met", "not-met", "skipped")}
        print(f"summary met={counts['met']} not_met={counts['not-met']} skipped={counts['skipped']}")
