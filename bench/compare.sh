#!/usr/bin/env bash
# Two builds of bench_table_ops (an older engine and a newer one, on the same machine) measured on
# one generated table, one after the other, each on a fresh copy of it:
#   bench/compare.sh BEFORE_BINARY AFTER_BINARY [rows] [rounds]
# rows: 1000000 by default. rounds: 1 by default; with more, the two take turns that many times and
# each keeps its best rate, which evens out a machine that others share (the posts' rates are
# mostly the disk's waits, and move with what else writes to it). python3-dbf runs once,
# beside the newer build. The table is made by the newer build in a temporary folder, removed at
# the end.
#
# A build of the older engine: a worktree of its commit outside the repository's own folders, this
# file's bench/table_ops.cpp and bench/table_ops.cmake copied into its bench/, and only that target
# built:
#   git worktree add --detach ../before COMMIT && cp bench/table_ops.* ../before/bench/
#   cmake -S ../before -B ../before/build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build ../before/build --target bench_table_ops
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
    echo "usage: $0 BEFORE_BINARY AFTER_BINARY [rows] [rounds]" >&2
    exit 2
fi
before=$1
after=$2
rows=${3:-1000000}
rounds=${4:-1}
for b in "$before" "$after"; do
    [ -x "$b" ] || { echo "$0: $b is not an executable" >&2; exit 2; }
done
case $rounds in
'' | *[!0-9]* | 0) echo "$0: rounds must be a whole number above 0, not '$rounds'" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$after" --make "$work/table" "$rows"
run_before() { # round
    echo "round $1 of $rounds: before" >&2
    "$before" --on "$work/table" --tsv --no-python >"$work/before.$1"
}
run_after() { # round
    echo "round $1 of $rounds: after" >&2
    local python=--no-python
    [ "$1" = 1 ] && python=
    "$after" --on "$work/table" --tsv $python >"$work/after.$1"
}
# The order turns each round, so that a disk that grows busier or quieter favours neither.
for round in $(seq "$rounds"); do
    if [ $((round % 2)) = 1 ]; then
        run_before "$round"
        run_after "$round"
    else
        run_after "$round"
        run_before "$round"
    fi
done

echo "before: $before"
echo "after:  $after"
# Fields: key, label, count, unit, seconds, rate, reads/op, writes/op, syncs/op, sizes/op,
# python3-dbf seconds, python3-dbf rate, processor seconds. Steps are the first round's (they do
# not vary); processor time is the least of the rounds.
awk -F'\t' -v rounds="$rounds" '
    FNR == 1 {
        base = FILENAME; sub(/.*\//, "", base)
        side = base ~ /^before/ ? "b" : "a"
        round = base; sub(/.*\./, "", round)
    }
    /^#/ { if (!(($0) in told)) { told[$0] = 1; notes[++nnotes] = $0 } next }
    {
        k = $1
        if (!(k in label)) { order[++n] = k; label[k] = $2; count[k] = $3; unit[k] = $4 }
        if ($6 > best[side, k]) { best[side, k] = $6; took[side, k] = $5 }
        if (!((side, k) in cpu) || $13 < cpu[side, k]) cpu[side, k] = $13
        if (round == 1) {
            for (i = 7; i <= 10; ++i) steps[side, k, i] = $i
            if (side == "a" && $12 != "-") py[k] = $12
        }
    }
    function rate(r, u) { return sprintf(r < 100 ? "%.1f %s" : "%.0f %s", r, u) }
    function pair(k, i) { return steps["b", k, i] " -> " steps["a", k, i] }
    END {
        form = "%-36s %7s %16s %7s %16s %7s %8s %18s %13s %13s %13s %13s %16s %8s\n"
        printf form, "operation", "count", "before", "s", "after", "s", "speed-up", "cpu ms/op", "reads/op",
            "writes/op", "syncs/op", "sizes/op", "python3-dbf", "after/py"
        for (j = 1; j <= n; ++j) {
            k = order[j]
            b = best["b", k]; a = best["a", k]
            python = k in py ? rate(py[k], unit[k]) : "n/a"
            ratio = k in py ? sprintf("%.3g", a / py[k]) : ""
            printf form, label[k], count[k], rate(b, unit[k]), sprintf("%.2f", took["b", k]), rate(a, unit[k]),
                sprintf("%.2f", took["a", k]), sprintf("%.2fx", a / b),
                sprintf("%.4f -> %.4f", cpu["b", k] * 1000 / count[k], cpu["a", k] * 1000 / count[k]), pair(k, 7),
                pair(k, 8), pair(k, 9),
                pair(k, 10), python, ratio
        }
        printf "\nrates and seconds: the best of %d round(s); cpu: the least processor time (user + system)\n", rounds
        print "of the rounds, which the disk'"'"'s waits do not blur; steps: through the engine'"'"'s I/O seam"
        print "(\"-\": not counted by that engine); both per operation, before -> after."
        for (j = 1; j <= nnotes; ++j) print substr(notes[j], 3)
    }' "$work"/before.* "$work"/after.*
