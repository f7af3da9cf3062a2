#!/bin/bash
# The cost of a played message and of a loop iteration beside Csound and ChucK, on the
# same event lists (generate.sh): each round runs every command once, in turn, and
# prints each one's time and Corvala's time divided by each peer's; the last lines give
# the medians over the rounds. A peer that is not installed is skipped and said so.
#
#   bench/peers/run.sh [--host PATH] [--rounds N] [--events N] [--iterations N]
#
# PATH is a corvala-host of a Release build (by default build/rel of this checkout:
# cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release && cmake --build build/rel
# --target corvala-host). Times are CPU seconds (user + system) of the whole process, so
# that a busy machine lengthens them less than it does wall time; the wall time is shown
# beside them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
host="$here/../../build/rel/tools/corvala-host/corvala-host"
rounds=5
events=100000
iterations=1000000
while [ $# -gt 0 ]; do
    case $1 in
    --host) host=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    --iterations) iterations=$2; shift 2 ;;
    *) echo "run.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
if [ ! -x "$host" ]; then
    echo "run.sh: no corvala-host at $host (build the Release tree, or give --host)" >&2
    exit 2
fi
if [ ! -x /usr/bin/time ]; then
    echo "run.sh: /usr/bin/time is needed (Debian package time)" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/generate.sh" "$work" "$events" "$iterations"

have_csound=1
have_chuck=1
command -v csound >/dev/null || { have_csound=0; echo "csound is not installed: its rows are skipped"; }
command -v chuck >/dev/null || { have_chuck=0; echo "chuck is not installed: its rows are skipped"; }

# name|command, in the order each round runs them.
commands=("corvala-flat|$host play $work/flat.score --fast --receive synth")
[ $have_csound = 1 ] && commands+=("csound-flat|csound $work/flat.csd")
commands+=("corvala-loop|$host play $work/loop.score --fast --receive synth")
[ $have_csound = 1 ] && commands+=("csound-metro|csound $work/loop.csd")
[ $have_chuck = 1 ] && commands+=("chuck-silent|chuck --silent --srate:1000 $work/loop-silent.ck")
[ $have_chuck = 1 ] && commands+=("chuck-print|chuck --silent --srate:1000 $work/loop-print.ck")
# Corvala's row, then the peer's, for each ratio.
ratios=("corvala-flat csound-flat" "corvala-loop csound-metro" "corvala-loop chuck-silent"
        "corvala-loop chuck-print")

# Runs one command with its output (stdout and stderr) read through a pipe and dropped,
# as a reader of its output would take it; prints "CPU WALL".
measure() {
    local line
    # shellcheck disable=SC2086 # the command is words split as written above
    line=$( { /usr/bin/time -f "%U %S %e" -o "$work/time" $1 2>&1 | cat >/dev/null; } 2>&1 )
    [ -z "$line" ] || echo "$line" >&2
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' "$work/time"
}

declare -A cpu
for ((r = 1; r <= rounds; r++)); do
    row="round $r:"
    for entry in "${commands[@]}"; do
        name=${entry%%|*}
        read -r c w < <(measure "${entry#*|}")
        cpu[$name,$r]=$c
        row+=" $name ${c}s (wall ${w}s)"
    done
    for pair in "${ratios[@]}"; do
        read -r a b <<<"$pair"
        [ -n "${cpu[$b,$r]:-}" ] || continue
        row+=" | $a/$b $(awk -v a="${cpu[$a,$r]}" -v b="${cpu[$b,$r]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    done
    echo "$row"
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "medians over $rounds rounds ($events messages, $iterations iterations):"
for entry in "${commands[@]}"; do
    name=${entry%%|*}
    echo "  $name $(for ((r = 1; r <= rounds; r++)); do echo "${cpu[$name,$r]}"; done | median)s"
done
for pair in "${ratios[@]}"; do
    read -r a b <<<"$pair"
    [ -n "${cpu[$b,1]:-}" ] || continue
    echo "  $a/$b $(for ((r = 1; r <= rounds; r++)); do
        awk -v a="${cpu[$a,$r]}" -v b="${cpu[$b,$r]}" 'BEGIN { printf "%.3f\n", (b > 0 ? a / b : 0) }'
    done | median)"
done
